#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "MediaTestSupport.h"
#include "foundation/ThumbnailCachePaths.h"
#include "library/LocalFileAccessProvider.h"
#include "media/BlurayDiscReader.h"
#include "media/ProbePathResolver.h"
#include "media/ScrubThumbnailCacheManager.h"
#include "media/ThumbnailGenerationSerializer.h"
#include "store/SQLiteDataStore.h"
#include "support/BlurayDiscFixture.h"
#include "support/BlurayStreamFixture.h"
#include "support/TestDirectories.h"

namespace quillmoor {
namespace {

using namespace std::chrono_literals;
using Manager = ScrubThumbnailCacheManager;
using Outcome = ScrubThumbnailCacheRunOutcome;
using Tracker = ScrubThumbnailCacheActivityTracker;

// Files of location "loc" live under a local folder; their virtual paths are "/Library/" + path.
class LibraryResolver : public ProbePathResolver {
  public:
    explicit LibraryResolver(std::filesystem::path root) : root_(std::move(root)) {}
    // Serves the folder as remote storage would, through the provider's reads.
    void actAsRemoteStorage() { provider_ = std::make_shared<testing::LocalFolderProvider>(true); }
    std::optional<std::string> constructVirtualPath(const std::string& locationId,
                                                    const std::string& storedPath) override {
        if (locationId != "loc") return std::nullopt;
        return "/Library/" + storedPath;
    }
    std::optional<std::string> virtualToAbsolute(const std::string& virtualPath) override {
        return (root_ / virtualPath.substr(std::string("/Library/").size())).string();
    }
    std::optional<ResolvedFile> resolve(const std::string& absolutePath) override {
        return ResolvedFile{provider_, absolutePath};
    }

  private:
    std::filesystem::path root_;
    std::shared_ptr<FileAccessProvider> provider_ = std::make_shared<LocalFileAccessProvider>();
};

struct Scanner : LibraryScanActivity {
    std::atomic<bool> scanning = false;
    bool isScanActive() const override { return scanning; }
    bool isValidationRunning() const override { return false; }
};

// Tiny video at one frame a second.
std::filesystem::path makeVideo(const std::filesystem::path& path, int seconds) {
    EXPECT_TRUE(testing::runPipeline(
        "videotestsrc num-buffers=" + std::to_string(seconds + 1) +
        " ! video/x-raw,width=64,height=48,framerate=1/1 ! "
        "x264enc speed-preset=ultrafast key-int-max=10 ! h264parse ! matroskamux ! filesink location=\"" +
        path.string() + "\""));
    return path;
}

// 130 seconds of video, made once.
const std::filesystem::path& longVideo() {
    static test::TemporaryFolder folder;
    static const std::filesystem::path file = makeVideo(folder.path() / "long.mkv", 130);
    return file;
}

bool waitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

class ScrubPassTest : public ::testing::Test {
  protected:
    void SetUp() override {
        GStreamerInitializer::shared().initialize();
        store_ = std::make_unique<SQLiteDataStore>((folder_.path() / "media.db").string());
        store_->initialize();
        std::filesystem::create_directories(library_);
    }

    void addFile(const std::string& path, double duration, std::optional<int64_t> playlist = std::nullopt,
                 const std::string& location = "loc") {
        MediaFile file;
        file.locationId = location;
        file.path = path;
        file.durationSeconds = duration;
        file.blurayPlaylist = playlist;
        file.createdAt = file.updatedAt = 1000;
        store_->createOrGetFile(file);
    }

    void addVideo(const std::string& path) {
        std::filesystem::create_directories((library_ / path).parent_path());
        std::filesystem::copy_file(longVideo(), library_ / path);
        addFile(path, 130);
    }

    std::unique_ptr<Manager> makeManager() {
        return std::make_unique<Manager>(Manager::Dependencies{
            .thumbnailSerializer = serializer_,
            .libraryScanner = scanner_,
            .libraryCleaner = {},
            .otherBackgroundWorkIsActive = nullptr,
            .activePlaybackProvider = [this] { return playback_ ? playback_() : false; },
            .activityTracker = tracker_,
            .mainThread =
                [this](const std::function<void()>& work) {
                    std::lock_guard guard(mainThread_);
                    work();
                    if (afterMainThreadWork_) afterMainThreadWork_();
                },
            .cacheDirectoryOverride = cache_,
            .filesStore = store_.get(),
            .pathResolver = &resolver_,
            .postManualActionOutcome =
                [this](const Outcome& outcome, ScrubClock::time_point) {
                    std::lock_guard guard(reportsLock_);
                    reports_.push_back(outcome);
                },
            .deferredResumeDelay = resumeDelay_,
        });
    }

    std::vector<Outcome> reports() {
        std::lock_guard guard(reportsLock_);
        return reports_;
    }

    static ScrubThumbnailCacheRunRequest request(const std::string& trigger = "nightly") {
        return ScrubThumbnailCacheRunRequest::make(trigger);
    }

    test::TemporaryFolder folder_;
    std::filesystem::path library_ = folder_.path() / "library";
    std::filesystem::path cache_ = folder_.path() / "thumbnails";
    UserDefaults defaults_{folder_.path() / "settings.json"};
    std::shared_ptr<Tracker> tracker_ =
        std::make_shared<Tracker>(defaults_, folder_.path() / "failures.json");
    std::unique_ptr<SQLiteDataStore> store_;
    LibraryResolver resolver_{library_};
    ThumbnailGenerationSerializer serializer_;
    std::shared_ptr<Scanner> scanner_ = std::make_shared<Scanner>();
    std::function<bool()> playback_;
    std::recursive_mutex mainThread_;
    std::function<void()> afterMainThreadWork_;
    std::chrono::milliseconds resumeDelay_ = 30s;
    std::mutex reportsLock_;
    std::vector<Outcome> reports_;
};

TEST(ScrubThumbnailRulesTest, OffsetsKeysAndCacheFiles) {
    struct Case {
        double duration;
        std::vector<double> offsets;
    };
    const std::vector<Case> cases = {
        {60.4, {}},         {60.5, {60}}, {120.5, {60, 120}}, {std::numeric_limits<double>::infinity(), {}},
        {std::nan(""), {}}, {-10, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(Manager::thumbnailOffsets(c.duration), c.offsets) << c.duration;
    EXPECT_EQ(Manager::thumbnailOffsets(3600).size(), 59u);
    EXPECT_EQ(Manager::thumbnailOffsets(3600).back(), 3540);
    EXPECT_EQ(Manager::thumbnailOffsets(3600.5).size(), 60u);

    EXPECT_EQ(Manager::scrubThumbnailCacheKey("/TV/Show/S01E01.mkv", 120),
              "/TV/Show/S01E01.mkv|120.0|300|200|75");
    EXPECT_EQ(Manager::scrubThumbnailCacheKey("/Movies/Film.mkv", 60.25),
              "/Movies/Film.mkv|60.25|300|200|75");

    test::TemporaryFolder folder;
    UserDefaults defaults{folder.path() / "settings.json"};
    ThumbnailGenerationSerializer serializer;
    Manager manager(Manager::Dependencies{
        .thumbnailSerializer = serializer,
        .libraryScanner = {},
        .libraryCleaner = {},
        .otherBackgroundWorkIsActive = nullptr,
        .activePlaybackProvider = nullptr,
        .activityTracker = std::make_shared<Tracker>(defaults, folder.path() / "f.json"),
        .mainThread = nullptr,
        .cacheDirectoryOverride = folder.path() / "cache",
        .filesStore = nullptr,
        .pathResolver = nullptr,
        .postManualActionOutcome = nullptr,
        .deferredResumeDelay = Manager::kDeferredResumeDelay,
    });
    const std::string digest = thumbnailCacheDigest("/TV/Show/S01E01.mkv|120.0|300|200|75");
    const auto file = manager.thumbnailFile("/TV/Show/S01E01.mkv", 120);
    EXPECT_EQ(file, folder.path() / "cache" / digest.substr(0, 2) / (digest + ".jpg"));

    // An empty image is not written; an empty cache file counts as missing.
    manager.storeThumbnail("", "/TV/Show/S01E01.mkv", 120);
    EXPECT_FALSE(std::filesystem::exists(file));
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file).close();
    auto status = manager.cacheStatus("/TV/Show/S01E01.mkv", {60, 120});
    EXPECT_EQ(status.cached, 0);
    EXPECT_EQ(status.missing, (std::vector<double>{60, 120}));
    manager.storeThumbnail("jpeg", "/TV/Show/S01E01.mkv", 120);
    status = manager.cacheStatus("/TV/Show/S01E01.mkv", {60, 120});
    EXPECT_EQ(status.cached, 1);
    EXPECT_EQ(status.missing, std::vector<double>{60});
    // Written through a temporary file: no other file is left beside the image.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);
}

TEST(ScrubThumbnailRulesTest, ClipOfATitleOffset) {
    BlurayTitleInfo title;
    title.clips = {{.clipID = "00001",
                    .packetCount = 0,
                    .startTimeSeconds = 0,
                    .inTimeSeconds = 10,
                    .outTimeSeconds = 610,
                    .videoStreamCount = 1,
                    .audioStreamCount = 0,
                    .pgStreamCount = 0},
                   {.clipID = "00002",
                    .packetCount = 0,
                    .startTimeSeconds = 600,
                    .inTimeSeconds = 0,
                    .outTimeSeconds = 600,
                    .videoStreamCount = 1,
                    .audioStreamCount = 0,
                    .pgStreamCount = 0}};
    using Clip = Manager::ClipLocation;
    EXPECT_EQ(Manager::clipLocation("/d", title, 660), (Clip{"/d/BDMV/STREAM/00002.m2ts", 60}));
    EXPECT_EQ(Manager::clipLocation("/d", title, 30), (Clip{"/d/BDMV/STREAM/00001.m2ts", 30}));
    EXPECT_EQ(Manager::clipLocation("/d", title, 1200), (Clip{"/d/BDMV/STREAM/00002.m2ts", 599}));
    title.clips[1].outTimeSeconds = 0.5;
    EXPECT_EQ(Manager::clipLocation("/d", title, 5000), (Clip{"/d/BDMV/STREAM/00002.m2ts", 0}));
    title.clips.clear();
    EXPECT_EQ(Manager::clipLocation("/d", title, 70), (Clip{"", 70}));
}

TEST_F(ScrubPassTest, LoadsEligibleCandidates) {
    addFile("Movies/Movie.MKV", 130);
    addFile("Movies/movie.m2v", 130);
    addFile("Short.mp4", 60.4);
    addFile("Minute.mp4", 60.5);
    addFile("Raw/clip_002.R3D", 600);
    addFile("Raw/clip_001.r3d", 600);
    addFile("Raw/scene.ari", 600);
    addFile("Discs/Old", 7000, 800);
    addFile("Discs/Show#bdmv:title2", 2700);
    addFile("Elsewhere.mkv", 600, std::nullopt, "gone");

    auto manager = makeManager();
    auto candidates = manager->loadCandidates();
    std::sort(candidates.begin(), candidates.end(),
              [](const auto& a, const auto& b) { return a.virtualPath < b.virtualPath; });
    ASSERT_EQ(candidates.size(), 5u);
    EXPECT_EQ(candidates[0].virtualPath, "/Library/Discs/Old");
    EXPECT_TRUE(candidates[0].isBDMV);
    EXPECT_EQ(candidates[0].resolvedPath, "/Library/Discs/Old");
    EXPECT_EQ(candidates[1].virtualPath, "/Library/Discs/Show#bdmv:title2");
    EXPECT_TRUE(candidates[1].isBDMV);
    EXPECT_EQ(candidates[1].resolvedPath, "/Library/Discs/Show");
    EXPECT_EQ(candidates[1].thumbnailCount, 44);
    EXPECT_EQ(candidates[2].virtualPath, "/Library/Minute.mp4");
    EXPECT_EQ(candidates[2].thumbnailCount, 1);
    EXPECT_EQ(candidates[3].virtualPath, "/Library/Movies/Movie.MKV");
    EXPECT_FALSE(candidates[3].isBDMV);
    EXPECT_EQ(candidates[3].thumbnailCount, 2);
    EXPECT_EQ(candidates[3].durationSeconds, 130);
    EXPECT_EQ(candidates[4].virtualPath, "/Library/Raw/scene.ari");
}

TEST_F(ScrubPassTest, PassGeneratesMissingThumbnailsAndRecordsFailures) {
    addVideo("Movies/A.mkv");
    addVideo("Movies/B.mkv");
    addFile("Movies/Missing.mkv", 130);
    addFile("Discs/Old", 7000, 800);  // a disc row without a title path generates nothing
    auto manager = makeManager();
    // One of A's thumbnails is cached already.
    manager->storeThumbnail("cached", "/Library/Movies/A.mkv", 60);

    const auto outcome = manager->run(request("manual"), "manual");
    ASSERT_EQ(outcome.kind, Outcome::Kind::completed) << outcome.message;
    const auto& pass = *outcome.value;
    EXPECT_EQ(pass.eligibleVideos, 4);
    EXPECT_EQ(pass.completeVideos, 2);
    EXPECT_EQ(pass.failedVideos, 2);
    EXPECT_EQ(pass.pendingVideos, 0);
    EXPECT_EQ(pass.totalThumbnails, 2 + 2 + 2 + 116);
    EXPECT_EQ(pass.generatedThumbnails, 3);
    EXPECT_EQ(pass.cachedThumbnails, 4);
    EXPECT_TRUE(pass.lastRunAt.has_value());
    EXPECT_EQ(manager->cacheStatus("/Library/Movies/B.mkv", {60, 120}).cached, 2);
    EXPECT_EQ(tracker_->lastStatusMessage.get(), std::string(Tracker::kCompleteWithFailuresStatus));
    EXPECT_FALSE(tracker_->isRunning.get());

    auto failures = tracker_->failureResults.get();
    std::sort(failures.begin(), failures.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].path, "/Library/Discs/Old");
    EXPECT_EQ(failures[0].errorDescription,
              "No missing thumbnails generated; 116 thumbnail(s) still missing");
    EXPECT_EQ(failures[0].missingThumbnails, 116);
    EXPECT_EQ(failures[1].path, "/Library/Movies/Missing.mkv");
    EXPECT_EQ(failures[1].missingThumbnails, 2);
    EXPECT_EQ(failures[1].generatedThumbnails, 0);
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(reports()[0], outcome);

    // A second pass finds everything that could be made in the cache.
    const auto again = manager->run(request(), "nightly");
    ASSERT_EQ(again.kind, Outcome::Kind::completed);
    EXPECT_EQ(again.value->generatedThumbnails, 0);
    EXPECT_EQ(again.value->completeVideos, 2);
    EXPECT_EQ(reports().size(), 1u) << "only manual requests are reported";
}

TEST_F(ScrubPassTest, RemoteFilesAreReadThroughTheirProvider) {
    resolver_.actAsRemoteStorage();
    addVideo("Remote.mkv");
    auto manager = makeManager();
    const auto outcome = manager->run(request(), "nightly");
    ASSERT_EQ(outcome.kind, Outcome::Kind::completed);
    EXPECT_EQ(outcome.value->generatedThumbnails, 2);
    EXPECT_EQ(outcome.value->completeVideos, 1);
}

TEST_F(ScrubPassTest, ADeferralBetweenBatchesKeepsTheFirstBatch) {
    // 790 seconds: 13 offsets, so two batches.
    makeVideo(library_ / "Long.mkv", 790);
    addFile("Long.mkv", 790);
    int checks = 0;
    // Checks: before the run, before the video, before each batch; playback starts before the second batch.
    playback_ = [&] { return ++checks == 4; };
    auto manager = makeManager();
    const auto outcome = manager->run(request(), "nightly");
    EXPECT_EQ(outcome, Outcome::skipped("Deferred after 0 video(s): Waiting for active playback to finish"));
    const auto status = manager->cacheStatus("/Library/Long.mkv", Manager::thumbnailOffsets(790));
    EXPECT_EQ(status.cached, 12);
    EXPECT_EQ(status.missing, std::vector<double>{780});
    EXPECT_TRUE(manager->hasDeferredRequest());
}

TEST_F(ScrubPassTest, BlurayTitleThumbnailsComeFromItsClips) {
    const std::string stream = test::makeBlurayTestStream(70);
    ASSERT_FALSE(stream.empty());
    test::BlurayDiscWriter::write(library_ / "Discs" / "Film", {{0, {{"00001", 60}, {"00002", 70}}, {}}},
                                  stream);
    addFile("Discs/Film#bdmv:title0", 130, 0);
    addFile("Discs/Nothing#bdmv", 130, 0);
    auto manager = makeManager();
    const auto outcome = manager->run(request(), "nightly");
    ASSERT_EQ(outcome.kind, Outcome::Kind::completed);
    EXPECT_EQ(outcome.value->completeVideos, 1);
    EXPECT_EQ(outcome.value->generatedThumbnails, 2);
    EXPECT_EQ(manager->cacheStatus("/Library/Discs/Film#bdmv:title0", {60, 120}).cached, 2);
    const auto failures = tracker_->failureResults.get();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].errorDescription,
              "Media file not found: Failed to open BDMV disc: /Library/Discs/Nothing#bdmv");
}

TEST_F(ScrubPassTest, ARunningScanDefersTheRequestUntilItEnds) {
    resumeDelay_ = 50ms;
    addVideo("A.mkv");
    scanner_->scanning = true;
    auto manager = makeManager();
    const auto first = request();
    const auto outcome = manager->run(first, "nightly");
    EXPECT_EQ(outcome, Outcome::skipped("Deferred: Waiting for library scan to finish"));
    EXPECT_TRUE(manager->hasDeferredRequest());
    EXPECT_EQ(tracker_->lastStatusMessage.get(), std::string("Waiting for library scan to finish"));
    EXPECT_EQ(manager->run(request("manual"), "manual"),
              Outcome::skipped("A deferred pass is already pending"));
    EXPECT_EQ(reports().size(), 1u);

    // The timer keeps retrying while the scan runs, then runs the stored request.
    std::this_thread::sleep_for(150ms);
    EXPECT_TRUE(manager->hasDeferredRequest());
    EXPECT_TRUE(manager->isResumeTimerArmed());
    scanner_->scanning = false;
    ASSERT_TRUE(
        waitFor([&] { return !manager->hasDeferredRequest() && tracker_->snapshot.get().lastRunAt; }));
    ASSERT_TRUE(waitFor([&] { return !tracker_->isRunning.get(); }));
    EXPECT_EQ(tracker_->snapshot.get().completeVideos, 1);
    EXPECT_EQ(manager->cacheStatus("/Library/A.mkv", {60, 120}).cached, 2);
}

TEST_F(ScrubPassTest, PlaybackEndingResumesAWaitingRequestAtOnce) {
    addVideo("A.mkv");
    bool playing = true;
    playback_ = [&] { return playing; };
    auto manager = makeManager();
    EXPECT_EQ(manager->run(request(), "nightly"),
              Outcome::skipped("Deferred: Waiting for active playback to finish"));
    EXPECT_TRUE(manager->isResumeTimerArmed());
    manager->resumeDeferredRun("playback-idle");
    EXPECT_TRUE(manager->hasDeferredRequest()) << "still playing: a new timer is armed";
    EXPECT_TRUE(manager->isResumeTimerArmed());
    playing = false;
    manager->resumeDeferredRun("playback-idle");
    EXPECT_FALSE(manager->hasDeferredRequest());
    EXPECT_FALSE(manager->isResumeTimerArmed());
    EXPECT_EQ(tracker_->snapshot.get().completeVideos, 1);
}

TEST_F(ScrubPassTest, DisabledAndPausedRunsAreSkippedWithoutDeferring) {
    auto manager = makeManager();
    tracker_->pause();
    EXPECT_EQ(manager->run(request("manual"), "manual"), Outcome::skipped(std::string(Tracker::kIdleStatus)));
    EXPECT_FALSE(tracker_->isPaused.get());
    tracker_->setEnabled(false);
    EXPECT_EQ(manager->run(request(), "nightly"), Outcome::skipped(std::string(Tracker::kDisabledStatus)));
    EXPECT_EQ(tracker_->lastStatusMessage.get(), std::string(Tracker::kDisabledStatus));
    EXPECT_FALSE(manager->hasDeferredRequest());
    EXPECT_FALSE(manager->isResumeTimerArmed());
    EXPECT_EQ(reports().size(), 1u) << "the manual run is reported";
}

TEST_F(ScrubPassTest, ASecondRunWhileOneRunsIsRefusedAtOnce) {
    auto manager = makeManager();
    std::optional<Outcome> inner;
    afterMainThreadWork_ = [&] {
        if (!inner && tracker_->isRunning.get()) inner = manager->run(request("manual"), "manual");
    };
    const auto outcome = manager->run(request(), "nightly");
    EXPECT_EQ(outcome.kind, Outcome::Kind::completed);
    EXPECT_EQ(tracker_->lastStatusMessage.get(), std::string(Tracker::kNoEligibleStatus));
    ASSERT_TRUE(inner.has_value());
    EXPECT_EQ(*inner, Outcome::skipped("A pass is already running"));
    EXPECT_EQ(reports(), std::vector<Outcome>{*inner});
}

TEST_F(ScrubPassTest, DeferralInsideThePassKeepsItsCounters) {
    auto manager = makeManager();
    for (const char* name : {"1.mkv", "2.mkv", "3.mkv", "4.mkv", "5.mkv"}) {
        addFile(name, 130);
        manager->storeThumbnail("x", std::string("/Library/") + name, 60);
        manager->storeThumbnail("x", std::string("/Library/") + name, 120);
    }
    // Checks: before the run, then before each video; playback starts before the third.
    int checks = 0;
    playback_ = [&] { return ++checks == 4; };
    const auto outcome = manager->run(request(), "nightly");
    EXPECT_EQ(outcome, Outcome::skipped("Deferred after 2 video(s): Waiting for active playback to finish"));
    const auto snapshot = tracker_->snapshot.get();
    EXPECT_EQ(snapshot.pendingVideos, 3);
    EXPECT_EQ(snapshot.completeVideos, 2);
    EXPECT_TRUE(snapshot.lastRunAt.has_value());
    EXPECT_TRUE(manager->hasDeferredRequest());
}

TEST_F(ScrubPassTest, CancellationInTheLoopEndsThePass) {
    auto manager = makeManager();
    for (const char* name : {"1.mkv", "2.mkv", "3.mkv"}) addFile(name, 130);
    std::stop_source stop;
    int checks = 0;
    playback_ = [&] {
        if (++checks == 3) stop.request_stop();
        return false;
    };
    EXPECT_EQ(manager->run(request(), "nightly", stop.get_token()).kind, Outcome::Kind::cancelled);
    EXPECT_EQ(tracker_->lastStatusMessage.get(), std::string(Tracker::kCancelledStatus));
    EXPECT_TRUE(tracker_->snapshot.get().lastRunAt.has_value());
    EXPECT_FALSE(tracker_->isRunning.get());
    EXPECT_FALSE(manager->hasDeferredRequest());
}

TEST_F(ScrubPassTest, ACandidateQueryErrorFailsThePass) {
    addVideo("A.mkv");
    auto manager = makeManager();
    const auto before = tracker_->snapshot.get();
    {
        SQLite::Database database((folder_.path() / "media.db").string(), SQLite::OPEN_READWRITE);
        database.exec("ALTER TABLE files RENAME COLUMN duration_seconds TO duration_gone");
    }
    EXPECT_EQ(manager->run(request("manual"), "manual"), Outcome::failed("Could not load cache candidates"));
    EXPECT_EQ(tracker_->lastStatusMessage.get(), std::string(Tracker::kLoadFailedStatus));
    EXPECT_EQ(tracker_->snapshot.get(), before);
    EXPECT_EQ(reports().size(), 1u);
}

}  // namespace
}  // namespace quillmoor
