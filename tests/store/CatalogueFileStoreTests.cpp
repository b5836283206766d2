#include <gtest/gtest.h>

#include <atomic>

#include "CatalogueStoreFixture.h"

namespace quillmoor::testing {
namespace {

class FileStoreTests : public CatalogueStoreTest {
protected:
    void SetUp() override {
        CatalogueStoreTest::SetUp();
        store_->setFileFacetSeedsInvalidator([this] { ++invalidations_; });
    }

    FileMetadataRecord probed(int64_t fileID) {
        FileMetadataRecord record;
        record.fileID = fileID;
        record.probedAt = 1700000000.75;
        record.status = FileMetadataProbeStatus::ok;
        record.metadataProbeVersion = 6;
        record.container = "mkv";
        record.videoCodec = "hevc";
        record.audioCodec = "aac";
        record.videoWidth = 3840;
        record.videoHeight = 2160;
        record.isHDR = true;
        return record;
    }

    std::atomic<int> invalidations_{0};
};

TEST_F(FileStoreTests, CreateOrGetFileKeepsUnchangedRowsAndRefreshesChangedOnes) {
    MediaFile created = file("loc", "Movies/a.mkv", std::nullopt, 100, 5000.0);
    ASSERT_TRUE(created.id);
    EXPECT_EQ(created.createdAt, 1000);
    store_->upsertFileMetadata(probed(*created.id));

    // Same size, modification time within a millisecond: unchanged, nothing written.
    MediaFile same = file("loc", "Movies/a.mkv", std::nullopt, 100, 5000.0005);
    EXPECT_EQ(same.id, created.id);
    EXPECT_EQ(same.updatedAt, created.updatedAt);
    EXPECT_EQ(same.fileModificationDate, created.fileModificationDate);
    EXPECT_EQ(invalidations_, 0);

    // A record without size and time never counts as changed; it may fill a missing duration.
    MediaFile filled = file("loc", "Movies/a.mkv", 42.0);
    EXPECT_EQ(filled.durationSeconds, 42.0);
    EXPECT_EQ(filled.fileSizeBytes, 100);
    EXPECT_EQ(store_->getFileMetadata(*created.id)->status, FileMetadataProbeStatus::ok);
    EXPECT_EQ(invalidations_, 0);

    // 2 ms later: a fingerprint change clears the probed metadata and empties the facet cache.
    MediaFile changed = file("loc", "Movies/a.mkv", std::nullopt, 100, 5000.002);
    EXPECT_EQ(changed.fileModificationDate, 5000.002);
    EXPECT_EQ(changed.durationSeconds, 42.0);  // kept
    EXPECT_GT(changed.updatedAt, 1000000.0);
    auto metadata = rows("SELECT metadata_probed_at, metadata_probe_version, metadata_probe_status, video_codec, is_hdr "
                         "FROM file_metadata WHERE file_id = ?",
                         {*created.id});
    ASSERT_EQ(metadata.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(metadata[0][0]));
    EXPECT_EQ(std::get<int64_t>(metadata[0][1]), 0);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(metadata[0][2]));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(metadata[0][3]));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(metadata[0][4]));
    EXPECT_EQ(invalidations_, 1);
    EXPECT_EQ(store_->countFileMetadataProbeCandidates(), 1);
}

TEST_F(FileStoreTests, FingerprintAndMetadataResetAreOneTransaction) {
    MediaFile created = file("loc", "b.mkv", std::nullopt, 100, 1.0);
    store_->upsertFileMetadata(probed(*created.id));
    // Make the metadata reset fail: the size update must not stay behind.
    exec("CREATE TRIGGER block_reset BEFORE UPDATE ON file_metadata BEGIN SELECT RAISE(ABORT, 'blocked'); END");
    EXPECT_ANY_THROW(file("loc", "b.mkv", std::nullopt, 200, 1.0));
    EXPECT_EQ(store_->getFile(FileKey{"loc", "b.mkv"})->fileSizeBytes, 100);
    exec("DROP TRIGGER block_reset");
    EXPECT_EQ(file("loc", "b.mkv", std::nullopt, 200, 1.0).fileSizeBytes, 200);
}

TEST_F(FileStoreTests, LookupsLinksAndCounts) {
    MediaFile a = file("loc", "x/a.mkv");
    MediaFile b = file("loc", "x/b.mkv");
    EXPECT_FALSE(store_->getFile(FileKey{"loc", "X/a.mkv"}));
    EXPECT_FALSE(store_->getFile(FileKey{"loc", "x/a.mkv/"}));
    Movie m = movie("M");
    store_->linkMovieToFile(*m.id, *a.id);
    store_->linkMovieToFile(*m.id, *a.id);
    EXPECT_EQ(store_->getFileCountForMovie(*m.id), 1);
    EXPECT_EQ(store_->getMovieId(*a.id), m.id);
    EXPECT_FALSE(store_->getMovieId(*b.id));
    EXPECT_THROW(store_->linkMovieToFile(4242, *b.id), DataStoreError);  // foreign key
    store_->unlinkAllMoviesFromFile(*a.id);
    EXPECT_EQ(store_->getFileCountForMovie(*m.id), 0);
    EXPECT_EQ(store_->getAllFiles().size(), 2u);

    MediaFile noId;
    EXPECT_THROW(store_->updateFile(noId), DataStoreError);
    MediaFile moved = a;
    moved.blurayPlaylist = 800;
    store_->updateFile(moved);
    EXPECT_EQ(store_->getFile(FileKey{"loc", "x/a.mkv"})->blurayPlaylist, 800);
    EXPECT_EQ(file("loc", "x/a.mkv", 1.0, 5).blurayPlaylist, 800);  // the scan path never changes it
    store_->deleteFile(*b.id);
    EXPECT_FALSE(store_->getFile(FileKey{"loc", "x/b.mkv"}));
    EXPECT_EQ(invalidations_, 2);  // the size change above and the deletion
}

TEST_F(FileStoreTests, OrphanSweepsRespectAgeLinksAndSubscriptions) {
    MediaFile fresh;
    fresh.locationId = "loc";
    fresh.path = "fresh.mkv";
    fresh.createdAt = now();
    store_->createOrGetFile(fresh);
    MediaFile stale;
    stale.locationId = "loc";
    stale.path = "stale.mkv";
    stale.createdAt = now() - 301;
    store_->createOrGetFile(stale);
    MediaFile linked;
    linked.locationId = "loc";
    linked.path = "linked.mkv";
    linked.createdAt = now() - 301;
    linked = store_->createOrGetFile(linked);
    Movie keep = movie("Keep");
    store_->linkMovieToFile(*keep.id, *linked.id);
    movie("Orphan");
    EXPECT_EQ(store_->deleteOrphanedFiles(), 1);
    EXPECT_EQ(invalidations_, 1);
    EXPECT_EQ(store_->deleteOrphanedMovies(), 1);

    Show tube = show("Tube");
    addYouTubeSubscription(7, tube.id);
    Episode video = episode(*tube.id, 2024, 1);
    exec("UPDATE episodes SET youtube_video_id = 'v', youtube_subscription_id = 7 WHERE id = " +
         std::to_string(*video.id));
    Show pod = show("Pod");
    addPodcastSubscription(3, std::nullopt);
    Episode podEpisode = episode(*pod.id, 0, 1);
    exec("UPDATE episodes SET podcast_subscription_id = 3, podcast_guid = 'g' WHERE id = " +
         std::to_string(*podEpisode.id));
    Show empty = show("Empty");
    episode(*empty.id, 1, 1);
    EXPECT_EQ(store_->deleteOrphanedEpisodes(), 1);
    exec("DELETE FROM podcast_subscriptions");
    EXPECT_EQ(store_->deleteOrphanedEpisodes(), 1);
    EXPECT_EQ(store_->deleteOrphanedShows(), 2);  // "Pod" and "Empty"; "Tube" has a subscription
    EXPECT_TRUE(store_->getShow(*tube.id));
}

TEST_F(FileStoreTests, MetadataUpsertReadAndProbeWorkLists) {
    MediaFile a = file("loc", "a.mkv");
    MediaFile b = file("loc", "b.mkv");
    MediaFile c = file("loc", "c.r3d");
    EXPECT_FALSE(store_->getFileMetadata(*a.id));
    EXPECT_EQ(store_->countFileMetadataProbeCandidates(), 3);

    store_->upsertFileMetadata(probed(*a.id));
    auto read = store_->getFileMetadata(*a.id);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->probedAt, 1700000000.0);  // whole seconds
    EXPECT_EQ(read->videoWidth, 3840);
    FileMetadataRecord sparse;
    sparse.fileID = *a.id;
    sparse.probedAt = 1;
    sparse.metadataProbeVersion = 5;
    store_->upsertFileMetadata(sparse);
    EXPECT_FALSE(store_->getFileMetadata(*a.id)->videoCodec);  // the whole row is replaced
    EXPECT_EQ(store_->countFileMetadataProbeCandidates(), 3);   // ok at version 5 is a candidate again

    store_->upsertFileMetadataProbeStatus(*b.id, 2.9, 6, FileMetadataProbeStatus::timeout, std::string("mp4"));
    FileMetadataRecord raw;
    raw.fileID = *c.id;
    raw.probedAt = 3;
    raw.status = FileMetadataProbeStatus::sidecarOnly;
    raw.metadataProbeVersion = 5;
    raw.container = "R3D";
    store_->upsertFileMetadata(raw);
    EXPECT_EQ(store_->countFileMetadataProbeCandidates(), 2);  // a (version 5) and c (R3D below 6)
    EXPECT_EQ(store_->countFileMetadataRows(FileMetadataSelection::failedProbes), 1);
    auto failed = store_->getFileMetadataProbeCandidates(FileMetadataSelection::failedProbes, 0);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].path, "b.mkv");
    EXPECT_EQ(store_->clearFailedFileMetadataProbesForRetry(), 1);
    EXPECT_EQ(store_->getFileMetadata(*b.id)->container, "mp4");
    EXPECT_EQ(store_->countFileMetadataProbeCandidates(), 3);

    exec("UPDATE file_metadata SET metadata_probe_version = 'x', "
         "is_hdr = 2, video_width = 99999999999 WHERE file_id = " + std::to_string(*a.id));
    read = store_->getFileMetadata(*a.id);
    EXPECT_EQ(read->metadataProbeVersion, 6);
    EXPECT_EQ(read->isHDR, true);
    EXPECT_EQ(read->videoWidth, std::numeric_limits<int32_t>::max());
}

TEST_F(FileStoreTests, FingerprintsAndAudioCodecs) {
    MediaFile a = file("loc", "a.mkv", 0.0, 10, 5.5);
    MediaFile b = file("loc", "b.mkv");
    auto key = [](const char* path) { return FileKey{"loc", path}; };
    auto fingerprints = store_->getAllFileScanFingerprints();
    ASSERT_EQ(fingerprints.size(), 2u);
    EXPECT_TRUE(fingerprints[key("a.mkv")].hasDuration);
    EXPECT_EQ(fingerprints[key("a.mkv")].fileModificationDate, 5.5);
    EXPECT_FALSE(fingerprints[key("b.mkv")].hasDuration);

    store_->upsertFileMetadata(probed(*a.id));
    FileMetadataRecord empty = probed(*b.id);
    empty.audioCodec = "";
    store_->upsertFileMetadata(empty);
    std::vector<FileKey> keys{{"loc", "a.mkv"}, {"loc", "a.mkv"}, {"loc", "b.mkv"}, {"loc", "none"}};
    for (int i = 0; i < 401; ++i) keys.push_back(FileKey{"other", std::to_string(i)});
    auto codecs = store_->getAudioCodecs(keys);
    EXPECT_EQ(codecs.size(), 1u);
    EXPECT_EQ(codecs[key("a.mkv")], "aac");
    EXPECT_TRUE(store_->getAudioCodecs({}).empty());
}

TEST_F(FileStoreTests, FolderCandidatesUseExactPathPrefixes) {
    file("loc", "Movies/a.mkv");
    file("loc", "Movies/sub/b.mkv");
    file("loc", "movies/c.mkv");
    file("loc", "Movies2/d.mkv");
    file("loc", "100%_~/e.mkv");
    file("loc", "100ab~/f.mkv");
    file("other", "Movies/g.mkv");
    auto paths = [&](const std::string& folder, int64_t limit = 100) {
        std::set<std::string> out;
        for (const auto& c : store_->indexedFileCandidates(FileKey{"loc", folder}, limit)) out.insert(c.fileKey.path);
        return out;
    };
    EXPECT_EQ(paths("Movies"), (std::set<std::string>{"Movies/a.mkv", "Movies/sub/b.mkv"}));
    EXPECT_EQ(paths("/Movies/"), paths("Movies"));
    EXPECT_EQ(paths("100%_~"), (std::set<std::string>{"100%_~/e.mkv"}));
    EXPECT_EQ(paths("").size(), 6u);
    EXPECT_EQ(paths("/").size(), 6u);
    EXPECT_EQ(paths(".").size(), 6u);
    EXPECT_TRUE(paths("Movies//sub").empty());
    EXPECT_TRUE(paths("Movies/../x").empty());
    EXPECT_TRUE(paths(std::string("Mov\0ies", 7)).empty());
    EXPECT_TRUE(store_->indexedFileCandidates(FileKey{"   ", "Movies"}, 10).empty());
    EXPECT_TRUE(paths("Movies", 0).empty());
    EXPECT_EQ(paths("Movies", 1).size(), 1u);
}

TEST_F(FileStoreTests, FolderCandidatesCarryLinksAndRatings) {
    MediaFile f = file("loc", "Movies/a.mkv");
    Movie m = movie("M");
    m.rating = MovieRating::pg13;
    store_->updateMovie(m);
    Movie m2 = movie("M2");
    store_->linkMovieToFile(*m.id, *f.id);
    store_->linkMovieToFile(*m2.id, *f.id);
    auto candidates = store_->indexedFileCandidates(FileKey{"loc", "Movies"}, 10);
    ASSERT_EQ(candidates.size(), 2u);  // one row per link
    EXPECT_TRUE(candidates[0].hasMovieLink);
    EXPECT_FALSE(candidates[0].hasEpisodeLink);
}

TEST_F(FileStoreTests, ScrubCandidatesAndPrimaryThumbnails) {
    file("loc", "sixty.mkv", 60.0);
    file("loc", "short.mkv", 59.9);
    file("loc", "none.mkv");
    auto scrub = store_->getScrubThumbnailCacheFileCandidates();
    ASSERT_EQ(scrub.size(), 1u);
    EXPECT_EQ(scrub[0].fileKey.path, "sixty.mkv");

    Movie m = movie("M");
    MediaFile f7 = file("loc", "m7.mkv");
    MediaFile f3 = file("loc", "m3.mkv");
    store_->linkMovieToFile(*m.id, *f3.id);
    store_->linkMovieToFile(*m.id, *f7.id);
    auto movies = store_->getPrimaryThumbnailFileKeyBatchForMovies({*m.id, 999});
    ASSERT_EQ(movies.size(), 1u);
    EXPECT_EQ(movies[*m.id].path, "m7.mkv");  // the lowest file id (created first)

    Show s = show("S");
    Episode first = episode(*s.id, 2, 1);
    Episode later = episode(*s.id, 1, 1);
    store_->linkEpisodeToFile(*later.id, *f3.id);
    EXPECT_TRUE(store_->getPrimaryThumbnailFileKeyBatchForShows({*s.id}).empty());
    store_->linkEpisodeToFile(*first.id, *f7.id);
    EXPECT_EQ(store_->getPrimaryThumbnailFileKeyBatchForShows({*s.id})[*s.id].path, "m7.mkv");
    EXPECT_TRUE(store_->getPrimaryThumbnailFileKeyBatchForMovies({}).empty());
}

}  // namespace
}  // namespace quillmoor::testing
