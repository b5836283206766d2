#include "MetadataServiceStandIn.h"
#include "library/LRCLibProvider.h"
#include "library/MetadataRecords.h"
#include "library/ProviderManager.h"
#include "support/TestDirectories.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

TEST(LRCParsing, TimesTagsOrderAndText) {
    const std::string lrc =
        "[ar: Artist]\r\n[offset:+500]\n  [00:12.50]  Second\n[00:01.250]First\xE2\x80\xA8"
        "[01:75.00]Late [00:00.00] tag\nplain line\n[00:12.50]Tie\n[00:03.00]";
    const auto lines = LRCLibProvider::parseSyncedLyrics(lrc);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].text, "First");
    EXPECT_DOUBLE_EQ(lines[0].time, 1.25);
    EXPECT_EQ(lines[1].text, "");
    EXPECT_DOUBLE_EQ(lines[1].time, 3.0);
    EXPECT_EQ(lines[2].text, "Second");
    EXPECT_EQ(lines[3].text, "Tie");  // equal times keep their order
    EXPECT_EQ(lines[4].text, "Late [00:00.00] tag");
    EXPECT_DOUBLE_EQ(lines[4].time, 135.0);
    EXPECT_EQ(lines[4].id, 4);
    EXPECT_TRUE(LRCLibProvider::parseSyncedLyrics("no tags at all").empty());
}

class LyricsTest : public ::testing::Test {
  protected:
    void configureLRCLib() { providers_.configure(ProviderType::lrclib, ""); }

    test::MetadataServiceStandIn standIn_;
    test::TestProviderManager providers_;
    ProviderManager& manager_ = providers_.manager;
    LRCLibProvider lrclib_{std::make_shared<const HttpClient>()};
};

TEST_F(LyricsTest, ExactLookupSendsItemsInOrderWithHeaders) {
    standIn_.json("/api/get", 200, R"({"trackName":"Song","syncedLyrics":"[00:01.00]x","plainLyrics":null})");
    const auto result = lrclib_.searchExact("Song & Dance", "Artist", std::string(), 215.9);
    const auto request = standIn_.lastRequest();
    EXPECT_EQ(request.target, "/api/get?artist_name=Artist&track_name=Song%20%26%20Dance&duration=215");
    EXPECT_EQ(request.headers.at("user-agent"), kMetadataUserAgent);
    EXPECT_EQ(request.headers.at("accept"), "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->syncedLyrics, "[00:01.00]x");
    EXPECT_FALSE(result->plainLyrics);
    EXPECT_EQ(result->source, "lrclib");

    standIn_.json("/api/get", 404, "{}");
    EXPECT_FALSE(lrclib_.searchExact("Song", "Artist", "Album", std::nullopt));
    EXPECT_EQ(standIn_.lastRequest().target, "/api/get?artist_name=Artist&track_name=Song&album_name=Album");
    standIn_.json("/api/get", 200, R"({"syncedLyrics":5})");
    EXPECT_FALSE(lrclib_.searchExact("Song", "Artist", std::nullopt, -1.0));

    struct Case {
        int status;
        const char* text;
    };
    for (const Case& c : {Case{400, "Parse error: Bad request"}, Case{429, "Rate limit exceeded"},
                          Case{503, "Rate limit exceeded"}, Case{500, "Service unavailable: HTTP 500"}}) {
        standIn_.json("/api/get", c.status, "{}");
        try {
            lrclib_.searchExact("Song", "Artist", std::nullopt, std::nullopt);
            ADD_FAILURE() << c.status;
        } catch (const MetadataProviderError& error) {
            EXPECT_STREQ(error.what(), c.text);
        }
    }
}

TEST_F(LyricsTest, SearchPrefersSyncedLyrics) {
    standIn_.json(
        "/api/search", 200,
        R"([{"plainLyrics":"p1"},{"syncedLyrics":""},{"syncedLyrics":"[00:02.00]s","plainLyrics":"p3"}])");
    const auto result = lrclib_.searchFallback("Song", "Artist");
    EXPECT_EQ(standIn_.lastRequest().target, "/api/search?track_name=Song&artist_name=Artist");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->plainLyrics, "p3");
    standIn_.json("/api/search", 200, "[]");
    EXPECT_FALSE(lrclib_.searchFallback("Song", "Artist"));
    standIn_.json("/api/search", 404, "[]");
    EXPECT_THROW(lrclib_.searchFallback("Song", "Artist"), MetadataProviderError);
    standIn_.json("/api/search", 200, "not json");
    EXPECT_THROW(lrclib_.searchFallback("Song", "Artist"), nlohmann::json::exception);
}

TEST_F(LyricsTest, HybridSearchFallsBackCachesAndServesFromCache) {
    EXPECT_FALSE(manager_.searchLyricsHybrid("Song", "Artist", std::nullopt, std::nullopt));
    EXPECT_TRUE(standIn_.server().requests().empty());

    configureLRCLib();
    standIn_.json("/api/get", 404, "{}");
    standIn_.json("/api/search", 200, R"([{"plainLyrics":"words"}])");
    const auto found = manager_.searchLyricsHybrid("Song", "Artist", "Album", 200.0);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->plainLyrics, "words");
    EXPECT_TRUE(std::filesystem::exists(manager_.metadataCache().fileURL("lyrics-artist-song-album")));

    EXPECT_EQ(manager_.searchLyricsHybrid("SONG", "ARTIST", "ALBUM", std::nullopt), found);
    EXPECT_EQ(standIn_.server().requestCount("/api/search"), 1);

    standIn_.json("/api/get", 500, "{}");
    EXPECT_THROW(manager_.searchLyricsHybrid("Other", "Artist", std::nullopt, std::nullopt),
                 MetadataProviderError);
    EXPECT_EQ(standIn_.server().requestCount("/api/search"), 1);  // a failed exact lookup ends the search
    standIn_.json("/api/get", 404, "{}");
    standIn_.json("/api/search", 200, "[]");
    EXPECT_FALSE(manager_.searchLyricsHybrid("Other", "Artist", std::nullopt, std::nullopt));
    EXPECT_FALSE(std::filesystem::exists(manager_.metadataCache().fileURL("lyrics-artist-other-")));
}

}  // namespace
}  // namespace quillmoor
