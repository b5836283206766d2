#include <gtest/gtest.h>

#include "library/scanner/TVEpisodeIndexer.h"
#include "library/scanner/TitleMatching.h"
#include "library/scanner/YouTubeFileNames.h"
#include "library/scanner/YouTubeVideoLookup.h"

namespace quillmoor {
namespace {

using Date = std::optional<YouTubeDateParseResult>;

TEST(YouTubeNameRulesTests, FileNamesGiveDateVideoIdAndTitle) {
    struct Case {
        const char* name;
        Date date;
        std::optional<std::string> videoId;
        const char* title;
    };
    const Case cases[] = {
        {"20230115 - My Video Title [Xy7_Qw3-Zp9].mp4", YouTubeDateParseResult{2023, 1, 15}, "Xy7_Qw3-Zp9",
         "My Video Title"},
        {"My Video [abcdefghijk].webm", std::nullopt, "abcdefghijk", "My Video"},
        {"Clip [short] [abcdefghijk] [ABCDEFGHIJK].mp4", std::nullopt, "ABCDEFGHIJK",
         "Clip [short] [abcdefghijk]"},
        {"NoExtension [abcdefghijk]", std::nullopt, "abcdefghijk", "NoExtension"},
        {"Channel - 2023-01-15 - Title.mkv", YouTubeDateParseResult{2023, 1, 15}, std::nullopt,
         "Channel - - Title"},
        {"Title 01-15-2023.mp4", YouTubeDateParseResult{2023, 1, 15}, std::nullopt, "Title"},
        {"Title 15-01-2023.mp4", YouTubeDateParseResult{2023, 1, 15}, std::nullopt, "Title"},
        {"Movie 3-4-2020.mp4", YouTubeDateParseResult{2020, 3, 4}, std::nullopt, "Movie"},
        {"Title 13-13-2023.mp4", std::nullopt, std::nullopt, "Title 13-13-2023"},
        {"Title 02-30-2024.mp4", std::nullopt, std::nullopt, "Title 02-30-2024"},
        {"Video_20240229_clip.mp4", YouTubeDateParseResult{2024, 2, 29}, std::nullopt, "Video__clip"},
        {"Video 20230229.mp4", std::nullopt, std::nullopt, "Video 20230229"},
        {"Video 21000229.mp4", std::nullopt, std::nullopt, "Video 21000229"},
        {"Video 20000229.mp4", YouTubeDateParseResult{2000, 2, 29}, std::nullopt, "Video"},
        {"Title 1899-01-01.mp4", std::nullopt, std::nullopt, "Title 1899-01-01"},
        {"Title 2023.1.5.mp4", YouTubeDateParseResult{2023, 1, 5}, std::nullopt, "Title"},
        {"Title 12345678901.mp4", std::nullopt, std::nullopt, "Title 12345678901"},
        {"__Title__.mp4", std::nullopt, std::nullopt, "Title"},
        {"a  b   c.mp4", std::nullopt, std::nullopt, "a b c"},
    };
    for (const auto& c : cases) {
        const auto parsed = DirectoryParser::parseYouTubeFilename(c.name);
        EXPECT_EQ(parsed.date, c.date) << c.name;
        EXPECT_EQ(parsed.videoId, c.videoId) << c.name;
        EXPECT_EQ(parsed.title, c.title) << c.name;
    }
}

TEST(YouTubeNameRulesTests, TitleNormalFormAndWordSimilarity) {
    EXPECT_EQ(normalizeTitleForMatching("The Quick-Brown_Fox!!  Jumps"), "the quick brown fox jumps");
    EXPECT_EQ(normalizeTitleForMatching("H\xC3\xA9llo\xE2\x80\x94World"), "h\xC3\xA9lloworld");
    EXPECT_EQ(normalizeTitleForMatching("\xC3\x89T\xC3\x89\t2\xC2\xBD"),
              "\xC3\xA9t\xC3\xA9"
              "2\xC2\xBD");
    EXPECT_EQ(normalizeTitleForMatching(" -- !! "), "");

    struct Case {
        const char* a;
        const char* b;
        double score;
    };
    for (const Case& c : {Case{"the quick brown fox", "quick brown dog", 0.4}, Case{"", "", 0},
                          Case{"", "word", 0}, Case{"a a b", "b a", 1}, Case{"A", "a", 0}}) {
        EXPECT_DOUBLE_EQ(titleWordSimilarity(c.a, c.b), c.score) << c.a << " | " << c.b;
    }
}

TEST(YouTubeNameRulesTests, UploadDatesAndBestTitleMatch) {
    EXPECT_EQ(YouTubeVideoLookup::youtubeUploadDate("2024-03-05T14:00:00Z"),
              (YouTubeDateParseResult{2024, 3, 5}));
    EXPECT_FALSE(YouTubeVideoLookup::youtubeUploadDate("2024-03-0"));
    EXPECT_FALSE(YouTubeVideoLookup::youtubeUploadDate("2024/03/05T"));
    EXPECT_FALSE(YouTubeVideoLookup::youtubeUploadDate("2024-xx-05T"));

    const auto video = [](const char* id, const char* title, const char* published) {
        YouTubeVideoDetails details;
        details.videoId = id;
        details.title = title;
        details.publishedAt = published;
        return details;
    };
    // "one two three four" against "one two three five six": 3 shared of 6 in all = 0.5 (out);
    // against "one two three four five": 4 of 5 = 0.8.
    const std::vector<YouTubeVideoDetails> videos{
        video("A", "one two three five six", "2024-03-05T00:00:00Z"),
        video("B", "One two three (four) five", "2024-01-01T00:00:00Z"),
        video("C", "one two three four five", "2024-03-05T00:00:00Z"),
        video("D", "one two three", "2024-03-05T00:00:00Z"),
    };
    const Date march5 = YouTubeDateParseResult{2024, 3, 5};
    // Without a date B and C tie at 0.8 and the first wins; the date lifts C; D scores 0.75 + 0.1.
    EXPECT_EQ(YouTubeVideoLookup::bestTitleMatch("one two three four", std::nullopt, videos)->videoId, "B");
    EXPECT_EQ(YouTubeVideoLookup::bestTitleMatch("one two three four", march5, videos)->videoId, "C");
    // Exactly 0.6 (3 of 5) qualifies; the date bonus never rescues a lower score.
    EXPECT_EQ(YouTubeVideoLookup::bestTitleMatch("one two three x y", std::nullopt, videos)->videoId, "D");
    EXPECT_FALSE(YouTubeVideoLookup::bestTitleMatch("one x y z", march5, videos));
    EXPECT_FALSE(YouTubeVideoLookup::bestTitleMatch("?!", std::nullopt, videos));
    EXPECT_FALSE(YouTubeVideoLookup::bestTitleMatch("one two three", std::nullopt, {}));
}

TEST(YouTubeNameRulesTests, ShowNamesWithTrailingArticles) {
    struct Case {
        const char* in;
        const char* out;
    };
    for (const Case& c :
         {Case{"Office, The", "The Office"}, Case{"Simpsons, the", "the Simpsons"},
          Case{"Name, With, Comma, The", "The Name, With, Comma"}, Case{"Show,The", "Show,The"},
          Case{"The Office", "The Office"}, Case{"Wonder Years,  An", "An Wonder Years"},
          Case{"Office, Theory", "Office, Theory"}}) {
        EXPECT_EQ(TVEpisodeIndexer::normalizedShowName(c.in), c.out) << c.in;
    }
}

}  // namespace
}  // namespace quillmoor
