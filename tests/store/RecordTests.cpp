#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "foundation/Base64.h"
#include "store/RecordCoding.h"
#include "store/Records.h"

namespace quillmoor {
namespace {

using nlohmann::json;

TEST(RecordTests, CertificationNormalisers) {
    EXPECT_EQ(movieRatingNormalizing(" pg-13 \n"), MovieRating::pg13);
    EXPECT_EQ(movieRatingNormalizing("nc-17"), MovieRating::nc17);
    EXPECT_EQ(movieRatingNormalizing("g"), MovieRating::g);
    EXPECT_EQ(movieRatingNormalizing("unrated"), MovieRating::unrated);
    for (const char* text : {"Not Rated", "NR", "N/A", "TV-MA", "", "PG13", "PG 13"})
        EXPECT_EQ(movieRatingNormalizing(text), MovieRating::nr) << text;
    EXPECT_EQ(movieRatingFromRawValue("PG-13"), MovieRating::pg13);
    EXPECT_EQ(movieRatingFromRawValue("pg-13"), std::nullopt);
    EXPECT_EQ(movieRatingFromRawValue("Unrated"), MovieRating::unrated);
    EXPECT_EQ(movieRatingFromRawValue("UNRATED"), std::nullopt);

    EXPECT_EQ(tvRatingNormalizing("tv-ma"), TVRating::tvMA);
    EXPECT_EQ(tvRatingNormalizing("  TV-14  "), TVRating::tv14);
    EXPECT_EQ(tvRatingNormalizing(" tv-pg\n"), TVRating::tvPG);
    for (const char* text : {"", "Not Rated", "PG-13", "TV-Y7-FV", "TVPG", "UNRATED"})
        EXPECT_EQ(tvRatingNormalizing(text), TVRating::nr) << text;
    EXPECT_EQ(tvRatingFromRawValue("tv-ma"), std::nullopt);
    EXPECT_EQ(tvRatingFromRawValue("NR"), TVRating::nr);
}

TEST(RecordTests, ExactRawValueConstructions) {
    EXPECT_EQ(fileMetadataProbeStatusFromRawValue("sidecar_only"), FileMetadataProbeStatus::sidecarOnly);
    EXPECT_EQ(fileMetadataProbeStatusFromRawValue("sidecarOnly"), std::nullopt);
    EXPECT_EQ(fileSearchSortKeyFromRawValue("mtime"), FileSearchSortKey::mtime);
    EXPECT_EQ(fileSearchSortKeyFromRawValue("MTIME"), std::nullopt);
    EXPECT_EQ(podcastEpisodeNumberingSourceFromRawValue("published_date"), PodcastEpisodeNumberingSource::publishedDate);
    EXPECT_EQ(podcastEpisodeNumberingSourceFromRawValue("publishedDate"), std::nullopt);
    EXPECT_EQ(podcastEpisodeNumberingStrategyFromRawValue("ITUNES"), std::nullopt);
    EXPECT_EQ(profileFolderRuleModeFromRawValue("Default_Allow"), std::nullopt);
    EXPECT_EQ(profileFolderRuleEffectFromRawValue("DENY"), std::nullopt);
    EXPECT_EQ(profileFolderRuleEffectFromRawValue("deny"), ProfileFolderRuleEffect::deny);
    EXPECT_EQ(youTubeSubscriptionKindFromRawValue("collection"), YouTubeSubscriptionKind::collection);
    EXPECT_EQ(normalizedYouTubeMediaType(std::string(" Short ")), "short");
    EXPECT_EQ(normalizedYouTubeMediaType(std::string("VIDEO")), "video");
    EXPECT_EQ(normalizedYouTubeMediaType(std::string("shorts")), std::nullopt);
    EXPECT_EQ(normalizedYouTubeMediaType(std::nullopt), std::nullopt);
}

TEST(RecordTests, MovieJSONLeavesOutAbsentFieldsAndReadsRawRatingsOnly) {
    Movie movie;
    movie.title = "Alien";
    movie.createdAt = 1700000000.25;
    movie.updatedAt = 1700000001;
    const json written = movie;
    for (const char* key : {"id", "year", "rating"}) EXPECT_FALSE(written.contains(key)) << key;
    EXPECT_EQ(written.get<Movie>(), movie);

    json withRating = written;
    withRating["rating"] = "PG13";
    EXPECT_THROW((void)withRating.get<Movie>(), json::exception);
    withRating["rating"] = "PG-13";
    EXPECT_EQ(withRating.get<Movie>().rating, MovieRating::pg13);
    json untitled = written;
    untitled.erase("title");
    EXPECT_THROW((void)untitled.get<Movie>(), json::exception);

    Episode a;
    Episode b = a;
    b.updatedAt = 1;
    EXPECT_NE(a, b);
}

TEST(RecordTests, ShowJSONAndCanonicalEquality) {
    Show show;
    show.title = "Caf\xC3\xA9";  // precomposed é
    show.rating = TVRating::tvY7;
    const json written = show;
    EXPECT_EQ(written.at("rating"), "TV-Y7");
    EXPECT_EQ(written.get<Show>(), show);
    json bad = written;
    bad["rating"] = "tv-pg";
    EXPECT_THROW((void)bad.get<Show>(), json::exception);
    bad["rating"] = "TV-Y7-FV";
    EXPECT_THROW((void)bad.get<Show>(), json::exception);
    bad.erase("rating");
    EXPECT_EQ(bad.get<Show>().rating, std::nullopt);

    Show decomposed = show;
    decomposed.title = "Cafe\xCC\x81";  // e + combining acute
    EXPECT_EQ(show, decomposed);

    Song song;
    song.durationSeconds = std::nan("");
    EXPECT_NE(song, song);

    YouTubeSubscriptionRecord first;
    YouTubeSubscriptionRecord second = first;
    second.lastRefreshedAt = 5;
    EXPECT_NE(first, second);
}

TEST(RecordTests, ProfileJSON) {
    const json minimal = {{"id", "p"}, {"name", "Kid"}, {"iconName", "star"}, {"createdAt", 1}, {"updatedAt", 2}};
    const auto profile = minimal.get<Profile>();
    EXPECT_FALSE(profile.isPasswordProtected);
    EXPECT_FALSE(profile.hasContentRestrictions);
    json nullFlag = minimal;
    nullFlag["isPasswordProtected"] = nullptr;
    EXPECT_FALSE(nullFlag.get<Profile>().isPasswordProtected);
    nullFlag["isPasswordProtected"] = "yes";
    EXPECT_THROW((void)nullFlag.get<Profile>(), json::exception);
    const json full = profile;
    EXPECT_TRUE(full.contains("isPasswordProtected"));
    EXPECT_TRUE(full.contains("hasContentRestrictions"));

    StoredProfileAccessPolicy policy;
    policy.profileID = "p";
    policy.allowedMovieRatings = {"G", "PG"};
    const json policyJSON = policy;
    EXPECT_EQ(policyJSON.size(), 18u);
    EXPECT_EQ(policyJSON.get<StoredProfileAccessPolicy>(), policy);
    json missing = policyJSON;
    missing.erase("allowCameras");
    EXPECT_THROW((void)missing.get<StoredProfileAccessPolicy>(), json::exception);

    Profile later = profile;
    later.updatedAt = 3;
    EXPECT_NE(profile, later);
    std::unordered_set<Profile, ProfileHash> set{profile, later, profile};
    EXPECT_EQ(set.size(), 2u);
}

TEST(RecordTests, FingerprintMatching) {
    const FileScanFingerprint full{1, 100, 1000.0, true};
    EXPECT_TRUE(full.matches(100, 1000.0005));
    EXPECT_TRUE(full.matches(100, std::nullopt));
    EXPECT_FALSE(full.matches(101, 1000.0));
    EXPECT_FALSE(full.matches(100, 1000.002));
    EXPECT_FALSE(full.matches(std::nullopt, std::nullopt));
    const FileScanFingerprint noSize{1, std::nullopt, 1000.0, true};
    EXPECT_FALSE(noSize.matches(100, 1000.0));
    EXPECT_TRUE(noSize.matches(std::nullopt, 1000.0));
    const FileScanFingerprint noTime{1, 100, std::nullopt, true};
    EXPECT_TRUE(noTime.matches(100, std::nullopt));
    EXPECT_FALSE(noTime.matches(100, 5.0));
}

TEST(RecordTests, FileSearchCursorRoundTripsAndRejectsMalformedText) {
    for (const FileSearchCursor& cursor :
         {FileSearchCursor{1500.0, 42}, FileSearchCursor{std::string("films/\xC3\x85ngstr\xC3\xB6m.mkv"), 7}}) {
        const auto text = cursor.encoded();
        ASSERT_TRUE(text);
        EXPECT_EQ(FileSearchCursor::decode(*text), cursor);
    }
    EXPECT_EQ(*base64DecodeText(*FileSearchCursor{2.5, 9}.encoded()),
              R"({"file_id":9,"type":"number","value":2.5,"version":1})");
    auto encode = [](const std::string& text) { return base64Encode(text); };
    EXPECT_EQ(FileSearchCursor::decode(encode(R"({"version":1,"type":"number","value":7,"file_id":3})")).sortValue,
              FileSearchCursorValue{7.0});
    EXPECT_EQ(FileSearchCursor::decode(encode(R"({"version":1,"type":"number","value":7,"file_id":3.9})")).fileID, 3);
    for (const std::string& text :
         {encode(R"({"version":2,"type":"text","value":"a","file_id":1})"),
          encode(R"({"version":1,"value":"a","file_id":1})"),
          encode(R"({"version":1,"type":"text","value":"a","file_id":"1"})"),
          encode(R"({"version":1,"type":"text","value":5,"file_id":1})"),
          encode(R"({"version":1,"type":"date","value":5,"file_id":1})"), encode("[1,2]"), std::string("not base64!"),
          std::string("e30")}) {
        try {
            (void)FileSearchCursor::decode(text);
            ADD_FAILURE() << text;
        } catch (const FileSearchRequestError& error) {
            EXPECT_STREQ(error.what(), "Malformed file search cursor");
        }
    }
}

TEST(RecordTests, FileKeyIdentity) {
    const FileKey precomposed{"loc", "Caf\xC3\xA9.mkv"};
    const FileKey decomposed{"loc", "Cafe\xCC\x81.mkv"};
    EXPECT_EQ(precomposed, decomposed);
    EXPECT_EQ(std::hash<FileKey>{}(precomposed), std::hash<FileKey>{}(decomposed));
    EXPECT_TRUE((FileKey{"loc", ""}.isIncomplete()));
    EXPECT_FALSE(precomposed.isIncomplete());
    EXPECT_THROW((void)json({{"path", "a"}}).get<FileKey>(), json::exception);
}

TEST(RecordTests, CatalogueResultForms) {
    LibraryImageCacheReference reference{LibraryImageCacheReference::ExternalImage{"http://x/p.jpg"},
                                         {LibraryImageCacheReference::Source::Kind::remoteURL, "http://x/p.jpg"},
                                         "Up",
                                         "   "};
    EXPECT_EQ(reference.label(), "Artwork: Up");
    auto other = reference;
    other.artworkKind = "Movie backdrop";
    std::unordered_set<LibraryImageCacheReference> set{reference, other, reference};
    EXPECT_EQ(set.size(), 2u);

    EXPECT_EQ(LibraryPageCursor::decode(R"({"id":42,"sortTitle":"Matrix, The"})"), (LibraryPageCursor{"Matrix, The", 42}));
    EXPECT_EQ(LibraryPageCursor::decode(LibraryPageCursor{"Up", 1}.encoded()), (LibraryPageCursor{"Up", 1}));
    EXPECT_EQ(LibraryPageCursor::decode(R"({"sortTitle":"X"})"), std::nullopt);
    EXPECT_EQ(LibraryPageCursor::decode(""), std::nullopt);

    UnmatchedMovie movie{1, "Blob", std::nullopt, {"a.mkv"}, {FileKey{"loc", "a.mkv"}}};
    const json written = movie;
    EXPECT_FALSE(written.contains("year"));
    EXPECT_EQ(written.get<UnmatchedMovie>(), movie);
    EXPECT_TRUE(ShowDetailResult{}.castMemberNames().empty());
}

TEST(RecordTests, PodcastCandidatesKeepTheFirstOfEachIdentifier) {
    auto candidate = [](std::string guid, std::string title) {
        PodcastSubscriptionEpisodeCandidate c;
        c.guid = std::move(guid);
        c.title = std::move(title);
        return c;
    };
    const auto result = deduplicatedPodcastCandidates(
        {candidate("a", "1"), candidate("b", "2"), candidate("a", "3"), candidate("c", "4"), candidate("b", "5"),
         candidate("A", "6"), candidate(" a", "7")});
    std::vector<std::string> titles;
    for (const auto& c : result) titles.push_back(c.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"1", "2", "4", "6", "7"}));
}

TEST(RecordTests, FeedURLConflictDescriptionHidesThePath) {
    const auto error = PodcastSubscriptionFeedURLError::conflictingSubscription(
        "https://user:secret@feeds.example.com/private/token123.xml", "Daily News");
    const std::string description = error.what();
    EXPECT_EQ(description.rfind("Cannot update the feed URL to https://feeds.example.com", 0), 0u) << description;
    EXPECT_TRUE(description.ends_with(": the subscription \"Daily News\" already uses it")) << description;
    EXPECT_EQ(description.find("token123"), std::string::npos);
    EXPECT_EQ(description.find("secret"), std::string::npos);
}

}  // namespace
}  // namespace quillmoor
