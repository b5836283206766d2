#include <gtest/gtest.h>

#include "tests/store/SubscriptionStoreFixture.h"

namespace quillmoor::testing {
namespace {

class SubtitleStoreTest : public SubscriptionStoreTest {
protected:
    static SubtitleCacheObjectRecord subtitleObject(const std::string& digest, const std::string& path = "objects/a") {
        SubtitleCacheObjectRecord object;
        object.contentSHA256 = digest;
        object.byteRelativePath = path;
        object.byteCount = 120;
        object.detectedFormat = "srt";
        object.detectedEncoding = "utf-8";
        object.parsedRelativePath = "parsed/" + digest + ".json";
        object.parserSchemaVersion = 1;
        object.cueCount = 3;
        object.parsedByteCount = 400;
        object.createdAt = 100.5;
        return object;
    }

    static SubtitleCacheObjectRecord archiveObject(const std::string& digest) {
        SubtitleCacheObjectRecord object;
        object.contentSHA256 = digest;
        object.objectKind = SubtitleCacheObjectKind::archive;
        object.byteRelativePath = "objects/" + digest + ".zip";
        object.byteCount = 999;
        object.detectedFormat = "zip";
        object.createdAt = 50;
        return object;
    }

    static SubtitleRemoteAssetRecord remoteAsset(const std::string& fileID, const std::string& payload,
                                                 const std::string& content) {
        SubtitleRemoteAssetRecord asset;
        asset.providerType = "subdl";
        asset.providerRemoteSubtitleID = "sub-1";
        asset.providerRemoteFileID = fileID;
        asset.providerDownloadID = "dl-1";
        asset.downloadedPayloadSHA256 = payload;
        asset.subtitleContentSHA256 = content;
        asset.language = "en";
        asset.firstDownloadedAt = 7;
        return asset;
    }

    static SubtitleLocalAssetRecord localAsset(const std::string& digest) {
        return {"loc", "movies/film.en.srt", "rev-1", digest, 9};
    }
};

TEST_F(SubtitleStoreTest, FingerprintsRoundTripAndReplaceWhole) {
    EXPECT_FALSE(store_->getSubtitleFingerprint("missing"));
    SubtitleFileFingerprint full{"key", 4, "loc", "a.mkv", "rev", 1000, 12.25, "etag", "hash", 2, 99.5};
    store_->upsertSubtitleFingerprint(full);
    EXPECT_EQ(store_->getSubtitleFingerprint("key"), full);
    SubtitleFileFingerprint sparse{"key", std::nullopt, "loc", "a.mkv", "rev2", std::nullopt, std::nullopt,
                                   std::nullopt, std::nullopt, std::nullopt, 100};
    store_->upsertSubtitleFingerprint(sparse);
    EXPECT_EQ(store_->getSubtitleFingerprint("key"), sparse);
}

TEST_F(SubtitleStoreTest, SearchCacheFailuresOnlyAnnotateStoredSuccesses) {
    EXPECT_FALSE(store_->getSubtitleSearchEntry("q"));
    EXPECT_FALSE(store_->recordSubtitleSearchFailure("q", 5, "timeout", "slow"));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM subtitle_search_cache"), 0);

    SubtitleSearchCacheEntry entry{"q", "subdl", std::nullopt, 3, "movie:1", "en", 2, {'[', ']'}, 10, 20, 10,
                                   "stale", "ignored"};
    store_->upsertSubtitleSearchSuccess(entry);
    auto stored = store_->getSubtitleSearchEntry("q");
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->lastErrorCode);
    EXPECT_FALSE(stored->lastErrorMessage);
    EXPECT_EQ(stored->normalizedResultsJSON, entry.normalizedResultsJSON);

    EXPECT_TRUE(store_->recordSubtitleSearchFailure("q", 30.5, "http_500", "server error"));
    auto failed = store_->getSubtitleSearchEntry("q");
    EXPECT_EQ(failed->lastAttemptAt, 30.5);
    EXPECT_EQ(failed->lastErrorCode, "http_500");
    EXPECT_EQ(failed->refreshAfter, 20);
    EXPECT_EQ(failed->resultCount, 2);
    EXPECT_EQ(failed->normalizedResultsJSON, entry.normalizedResultsJSON);

    store_->upsertSubtitleSearchSuccess(entry);
    EXPECT_FALSE(store_->getSubtitleSearchEntry("q")->lastErrorCode);

    exec("UPDATE subtitle_search_cache SET normalized_results_json = '[1]'");
    EXPECT_TRUE(store_->getSubtitleSearchEntry("q")->normalizedResultsJSON.empty());
}

TEST_F(SubtitleStoreTest, FileLinksComeInAscendingOrder) {
    auto f = file("loc", "film.mkv");
    EXPECT_TRUE(store_->getMovieIds(*f.id).empty());
    for (int64_t id : {12, 7}) {
        rows("INSERT INTO movies (id, title, created_at, updated_at) VALUES (?, 'M', 1, 1)", {id});
        rows("INSERT INTO movie_files (movie_id, file_id) VALUES (?, ?)", {id, *f.id});
    }
    EXPECT_EQ(store_->getMovieIds(*f.id), (std::vector<int64_t>{7, 12}));
    auto s = show("S");
    auto e = episode(*s.id, 1, 1);
    rows("INSERT INTO episode_files (episode_id, file_id) VALUES (?, ?)", {*e.id, *f.id});
    EXPECT_EQ(store_->getEpisodeIds(*f.id), std::vector<int64_t>{*e.id});
}

TEST_F(SubtitleStoreTest, CommitsKeepStoredRowsAndAreAllOrNothing) {
    store_->commitSubtitleLocalRecords({}, {});
    EXPECT_TRUE(store_->listSubtitleObjects().empty());

    auto original = subtitleObject("d1");
    store_->commitSubtitleLocalRecords({original}, {localAsset("d1")});
    auto again = subtitleObject("d1", "objects/elsewhere");
    again.integrityState = SubtitleObjectIntegrityState::quarantined;
    auto secondAsset = localAsset("d2");
    secondAsset.sourceRevisionKey = "rev-2";
    store_->commitSubtitleLocalRecords({again, subtitleObject("d2")}, {secondAsset, localAsset("d2")});
    EXPECT_EQ(store_->getSubtitleObject("d1"), original);
    EXPECT_EQ(store_->getSubtitleLocalAsset("loc", "movies/film.en.srt", "rev-1")->contentSHA256, "d1");
    EXPECT_EQ(store_->getSubtitleLocalAsset("loc", "movies/film.en.srt", "rev-2")->contentSHA256, "d2");

    // An asset naming an unknown digest rolls back the objects of the same call.
    expectStoreError(
        [&] {
            store_->commitSubtitleDownloadRecords({archiveObject("zip1")}, {remoteAsset("f1", "zip1", "unknown")});
        },
        DataStoreError::Kind::queryFailed, "Failed to commit subtitle download records: ");
    EXPECT_FALSE(store_->getSubtitleObject("zip1"));

    store_->commitSubtitleDownloadRecords({archiveObject("zip1")}, {remoteAsset("f1", "zip1", "d1")});
    auto member = remoteAsset("f2", "zip1", "d2");
    member.archiveMemberPath = "en/film.srt";
    member.providerConfigurationID = "cfg";
    store_->commitSubtitleDownloadRecords({}, {member});
    EXPECT_EQ(store_->getSubtitleRemoteAsset("subdl", "f2", ""), member);
    EXPECT_EQ(store_->findSubtitleRemoteAssets("subdl", "dl-1", "").size(), 2u);
    EXPECT_TRUE(store_->findSubtitleRemoteAssets("subdl", "dl-2", "").empty());
    auto listed = store_->listSubtitleObjects();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed.front().contentSHA256, "zip1");  // oldest created_at first
}

TEST_F(SubtitleStoreTest, ARowThatBreaksATableCheckFailsTheCommit) {
    auto broken = subtitleObject("bad");
    broken.parsedRelativePath.reset();  // a subtitle object needs its parsed document
    expectStoreError([&] { store_->commitSubtitleLocalRecords({subtitleObject("good"), broken}, {}); },
                     DataStoreError::Kind::queryFailed, "Failed to commit subtitle local records: ");
    EXPECT_FALSE(store_->getSubtitleObject("good"));
    EXPECT_FALSE(store_->getSubtitleObject("bad"));

    auto archive = archiveObject("zip");
    archive.cueCount = 4;  // an archive has no parsed columns
    expectStoreError([&] { store_->commitSubtitleDownloadRecords({archive}, {}); }, DataStoreError::Kind::queryFailed,
                     "Failed to commit subtitle download records: ");
    EXPECT_TRUE(store_->listSubtitleObjects().empty());
}

TEST_F(SubtitleStoreTest, IntegrityAndParsedRepresentationUpdates) {
    store_->commitSubtitleDownloadRecords({subtitleObject("d1"), archiveObject("zip")}, {});
    store_->updateSubtitleObjectIntegrity("d1", SubtitleObjectIntegrityState::corrupt, 55.5, std::nullopt);
    auto corrupt = store_->getSubtitleObject("d1");
    EXPECT_EQ(corrupt->integrityState, SubtitleObjectIntegrityState::corrupt);
    EXPECT_EQ(corrupt->lastVerifiedAt, 55.5);
    EXPECT_EQ(corrupt->byteRelativePath, "objects/a");
    store_->updateSubtitleObjectIntegrity("d1", SubtitleObjectIntegrityState::valid, std::nullopt,
                                          std::string("objects/b"));
    EXPECT_FALSE(store_->getSubtitleObject("d1")->lastVerifiedAt);
    EXPECT_EQ(store_->getSubtitleObject("d1")->byteRelativePath, "objects/b");
    store_->updateSubtitleObjectIntegrity("nothing", SubtitleObjectIntegrityState::missing, 1, std::nullopt);

    store_->updateSubtitleObjectParsedRepresentation("d1", "parsed/new.json", 2, 10, 800, "latin1");
    auto reparsed = store_->getSubtitleObject("d1");
    EXPECT_EQ(reparsed->parsedRelativePath, "parsed/new.json");
    EXPECT_EQ(reparsed->cueCount, 10);
    EXPECT_EQ(reparsed->detectedEncoding, "latin1");
    store_->updateSubtitleObjectParsedRepresentation("zip", "parsed/zip.json", 2, 10, 800, "latin1");
    EXPECT_FALSE(store_->getSubtitleObject("zip")->parsedRelativePath);

    exec("PRAGMA ignore_check_constraints = ON");
    exec("UPDATE subtitle_cache_objects SET integrity_state = 'odd', object_kind = 'other' WHERE content_sha256 = 'd1'");
    auto odd = store_->getSubtitleObject("d1");
    EXPECT_EQ(odd->integrityState, SubtitleObjectIntegrityState::valid);
    EXPECT_EQ(odd->objectKind, SubtitleCacheObjectKind::subtitle);
}

TEST_F(SubtitleStoreTest, PreferencesKeepTheirLanguageOrderAndFirstCreationTime) {
    EXPECT_FALSE(store_->getSubtitlePreferences("p1"));
    SubtitleProfilePreferences preferences{"p1", {"en", "fr"}, SubtitleHearingImpairedPolicy::prefer, true, 10, 10};
    store_->upsertSubtitlePreferences(preferences);
    EXPECT_EQ(store_->getSubtitlePreferences("p1"), preferences);
    auto bytes = rows("SELECT preferred_languages_json, typeof(preferred_languages_json) FROM "
                      "profile_subtitle_preferences");
    EXPECT_EQ(readText(bytes[0][1]), "blob");
    auto blob = readBytes(bytes[0][0]).value_or(std::vector<uint8_t>{});
    EXPECT_EQ(std::string(blob.begin(), blob.end()), "[\"en\",\"fr\"]");

    SubtitleProfilePreferences second{"p1", {}, SubtitleHearingImpairedPolicy::avoid, false, 50, 60};
    store_->upsertSubtitlePreferences(second);
    auto stored = store_->getSubtitlePreferences("p1");
    EXPECT_EQ(stored->createdAt, 10);
    EXPECT_EQ(stored->updatedAt, 60);
    EXPECT_TRUE(stored->preferredLanguages.empty());
    EXPECT_EQ(stored->hearingImpairedPolicy, SubtitleHearingImpairedPolicy::avoid);

    exec("UPDATE profile_subtitle_preferences SET preferred_languages_json = '[\"en\"]', "
         "include_machine_translated = 2, hearing_impaired_policy = 'Prefer'");
    stored = store_->getSubtitlePreferences("p1");
    EXPECT_TRUE(stored->preferredLanguages.empty());
    EXPECT_TRUE(stored->includeMachineTranslated);
    EXPECT_EQ(stored->hearingImpairedPolicy, SubtitleHearingImpairedPolicy::include);

    expectStoreError([&] { store_->upsertSubtitlePreferences({"nobody", {}, {}, false, 1, 1}); },
                     DataStoreError::Kind::queryFailed, "Failed to upsert subtitle preferences: ");
}

TEST_F(SubtitleStoreTest, SelectionsPerRevisionAndTheLatestAcrossRevisions) {
    store_->commitSubtitleLocalRecords({subtitleObject("d1")}, {});
    SubtitleProfileSelection a{"p1", "loc", "film.mkv", "A", SubtitleSelectionKind::embedded, 2, std::nullopt, 100};
    SubtitleProfileSelection b{"p1", "loc", "film.mkv", "B", SubtitleSelectionKind::external, std::nullopt, "d1", 200};
    store_->upsertSubtitleSelection(a);
    store_->upsertSubtitleSelection(b);
    EXPECT_EQ(store_->getSubtitleSelection("p1", "loc", "film.mkv", "A"), a);
    EXPECT_FALSE(store_->getSubtitleSelection("p1", "loc", "film.mkv", "C"));
    EXPECT_EQ(store_->getLatestSubtitleSelection("p1", "loc", "film.mkv"), b);
    EXPECT_FALSE(store_->getLatestSubtitleSelection("p1", "loc", "other.mkv"));

    SubtitleProfileSelection off{"p1", "loc", "film.mkv", "A", SubtitleSelectionKind::off, std::nullopt, std::nullopt,
                                 300};
    store_->upsertSubtitleSelection(off);
    EXPECT_EQ(store_->getSubtitleSelection("p1", "loc", "film.mkv", "A"), off);

    auto unknown = b;
    unknown.externalContentSHA256 = "no-such-object";
    auto mismatched = a;
    mismatched.embeddedTrackIndex.reset();
    for (const auto& bad : {unknown, mismatched}) {
        expectStoreError([&] { store_->upsertSubtitleSelection(bad); }, DataStoreError::Kind::queryFailed,
                         "Failed to upsert subtitle selection: ");
    }
    EXPECT_EQ(store_->getLatestSubtitleSelection("p1", "loc", "film.mkv"), off);
}

}  // namespace
}  // namespace quillmoor::testing
