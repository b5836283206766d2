#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "media/ScrubThumbnailCacheActivityTracker.h"
#include "support/TestDirectories.h"

namespace quillmoor {
namespace {

using Tracker = ScrubThumbnailCacheActivityTracker;

class ScrubTrackerTest : public ::testing::Test {
  protected:
    std::filesystem::path settingsFile() const { return folder_.path() / "settings.json"; }
    std::filesystem::path failuresFile() const {
        return folder_.path() / "Quillmoor" / Tracker::kFailuresFileName;
    }

    // A tracker over a store read fresh from disk, as after a restart.
    void restart() {
        tracker_.reset();
        defaults_ = std::make_unique<UserDefaults>(settingsFile());
        tracker_ = std::make_unique<Tracker>(*defaults_, failuresFile(), [this] { return now_; });
    }

    void storeState(const nlohmann::json& state) {
        UserDefaults(settingsFile()).set(Tracker::kStateKey, state);
    }

    void writeFailures(const std::string& bytes) {
        std::filesystem::create_directories(failuresFile().parent_path());
        std::ofstream(failuresFile()) << bytes;
    }

    static nlohmann::json snapshotJSON(int64_t failed) {
        ScrubThumbnailCacheSnapshot snapshot;
        snapshot.eligibleVideos = 7;
        snapshot.failedVideos = failed;
        return nlohmann::json::parse(snapshot.toJSON().dump());
    }

    test::TemporaryFolder folder_;
    ScrubClock::time_point now_ = parseInternetDateTime("2025-01-31T03:12:45Z");
    std::unique_ptr<UserDefaults> defaults_;
    std::unique_ptr<Tracker> tracker_;
};

TEST_F(ScrubTrackerTest, FirstStartIsEnabledIdleAndEmpty) {
    restart();
    EXPECT_TRUE(tracker_->isEnabled.get());
    EXPECT_FALSE(tracker_->isPaused.get());
    EXPECT_FALSE(tracker_->isRunning.get());
    EXPECT_EQ(tracker_->snapshot.get(), ScrubThumbnailCacheSnapshot{});
    EXPECT_FALSE(tracker_->lastStatusMessage.get());
    EXPECT_TRUE(tracker_->failureResults.get().empty());
    EXPECT_FALSE(defaults_->hasKey(Tracker::kStateKey));
}

TEST_F(ScrubTrackerTest, StoredStatusIsNormalisedAtStart) {
    struct Case {
        std::string stored;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"Waiting for cleanup to finish", std::nullopt},
        {"Scanning library for eligible videos", std::nullopt},
        {"Paused", std::nullopt},
        {"Scrub thumbnail caching is disabled", std::nullopt},
        {"Idle. Next pass runs during nightly 3 AM maintenance.",
         "Idle. Next pass runs during nightly 3 AM maintenance."},
        {"Last failure: /Movies/a.mkv", "Last failure: /Movies/a.mkv"},
        {"waiting for cleanup to finish", "waiting for cleanup to finish"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.stored);
        storeState(
            {{"snapshot", snapshotJSON(0)}, {"lastActivityAt", 100.5}, {"lastStatusMessage", item.stored}});
        restart();
        EXPECT_EQ(tracker_->lastStatusMessage.get(), item.expected);
        EXPECT_EQ(tracker_->snapshot.get().eligibleVideos, 7);
        EXPECT_EQ(tracker_->lastActivityAt.get(), scrubDateFromReferenceSeconds(100.5));
        // A dropped status is rewritten out of the stored state at once.
        const auto stored = defaults_->objectForKey(Tracker::kStateKey);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->contains("lastStatusMessage"), item.expected.has_value());
    }
}

TEST_F(ScrubTrackerTest, FailedVideosFollowsTheFailuresFileAtStart) {
    storeState({{"snapshot", snapshotJSON(5)}});
    writeFailures(R"([
      {"path": "/b", "errorDescription": "x", "failedAt": "2025-01-31T03:12:45Z", "cachedThumbnails": 1, "missingThumbnails": 2, "generatedThumbnails": 0},
      {"path": "/c", "errorDescription": "y", "failedAt": "2025-01-31T03:12:46Z", "cachedThumbnails": 1, "missingThumbnails": 2, "generatedThumbnails": 0},
      {"path": "/a", "errorDescription": "z", "failedAt": "2025-01-31T03:12:47Z", "cachedThumbnails": 1, "missingThumbnails": 2, "generatedThumbnails": 3}
    ])");
    restart();
    const auto failures = tracker_->failureResults.get();
    ASSERT_EQ(failures.size(), 3u);
    EXPECT_EQ(failures[0].path, "/a");
    EXPECT_EQ(failures[0].failedAt, parseInternetDateTime("2025-01-31T03:12:47Z"));
    EXPECT_EQ(tracker_->snapshot.get().failedVideos, 3);
    EXPECT_EQ(defaults_->objectForKey(Tracker::kStateKey)->at("snapshot").at("failedVideos"), 3);

    writeFailures("not json");
    restart();
    EXPECT_TRUE(tracker_->failureResults.get().empty());
    EXPECT_EQ(tracker_->snapshot.get().failedVideos, 0);
}

TEST_F(ScrubTrackerTest, UndecodableStateIsIgnoredAndKept) {
    storeState({{"snapshot", {{"eligibleVideos", 1}}}});
    restart();
    EXPECT_EQ(tracker_->snapshot.get(), ScrubThumbnailCacheSnapshot{});
    EXPECT_EQ(defaults_->objectForKey(Tracker::kStateKey)->at("snapshot").size(), 1u);
}

TEST_F(ScrubTrackerTest, RecordingFailuresReplacesByPathKeepsOrderAndSurvivesRestart) {
    restart();
    tracker_->recordFailure("/m/b.mkv", "first", 1, 9, 0);
    tracker_->recordFailure("/m/a.mkv", "other", 0, 4, 0);
    tracker_->recordFailure("/m/B.mkv", "upper", 0, 4, 0);
    now_ += std::chrono::seconds(5);
    tracker_->recordFailure("/m/b.mkv", "second", 3, 7, 2);
    auto failures = tracker_->failureResults.get();
    ASSERT_EQ(failures.size(), 3u);
    EXPECT_EQ(failures[0].path, "/m/B.mkv");
    EXPECT_EQ(failures[1].path, "/m/a.mkv");
    EXPECT_EQ(failures[2].errorDescription, "second");
    EXPECT_EQ(failures[2].failedAt, now_);
    // The snapshot is not touched by recording.
    EXPECT_EQ(tracker_->snapshot.get().failedVideos, 0);

    std::ifstream stream(failuresFile());
    std::stringstream bytes;
    bytes << stream.rdbuf();
    EXPECT_NE(bytes.str().find("\"failedAt\": \"2025-01-31T03:12:50Z\""), std::string::npos);

    restart();
    EXPECT_EQ(tracker_->failureResults.get(), failures);
    EXPECT_EQ(tracker_->snapshot.get().failedVideos, 3);

    tracker_->removeFailure("/m/nothing");
    tracker_->removeFailure("/m/a.mkv");
    EXPECT_EQ(tracker_->failureResults.get().size(), 2u);
    EXPECT_EQ(tracker_->snapshot.get().failedVideos, 2);
    restart();
    EXPECT_EQ(tracker_->failureResults.get().size(), 2u);

    tracker_->clearFailures();
    EXPECT_FALSE(std::filesystem::exists(failuresFile()));
    EXPECT_EQ(tracker_->snapshot.get().failedVideos, 0);
}

TEST_F(ScrubTrackerTest, ClearingNothingWritesNothing) {
    restart();
    tracker_->clearFailures();
    EXPECT_FALSE(defaults_->hasKey(Tracker::kStateKey));
}

TEST_F(ScrubTrackerTest, RunsPersistOnlyAtTheEnd) {
    restart();
    tracker_->recordFailure("/old", "x", 0, 1, 0);
    ScrubThumbnailCacheSnapshot snapshot;
    snapshot.eligibleVideos = 4;
    tracker_->beginRun(snapshot, std::string(Tracker::kScanningStatus));
    EXPECT_TRUE(tracker_->isRunning.get());
    EXPECT_TRUE(tracker_->failureResults.get().empty());
    EXPECT_FALSE(std::filesystem::exists(failuresFile()));
    EXPECT_FALSE(defaults_->hasKey(Tracker::kStateKey));

    snapshot.completeVideos = 4;
    snapshot.lastRunAt = now_;
    tracker_->endRun(snapshot, std::string(Tracker::kCompleteStatus));
    EXPECT_FALSE(tracker_->isRunning.get());
    restart();
    EXPECT_EQ(tracker_->snapshot.get(), snapshot);
    EXPECT_EQ(tracker_->lastStatusMessage.get(), std::string(Tracker::kCompleteStatus));
    EXPECT_EQ(tracker_->lastActivityAt.get(), now_);
}

TEST_F(ScrubTrackerTest, SwitchesPauseAndResume) {
    restart();
    int resumed = 0;
    tracker_->onResume = [&] { ++resumed; };
    tracker_->resume();
    EXPECT_EQ(resumed, 1);

    tracker_->pause();
    EXPECT_TRUE(tracker_->isPaused.get());
    EXPECT_EQ(tracker_->lastStatusMessage.get(), std::string(Tracker::kIdleStatus));

    tracker_->lastStatusMessage.set("Scrub thumbnail cache complete");
    tracker_->setEnabled(false);
    EXPECT_FALSE(tracker_->isPaused.get());
    tracker_->pause();
    tracker_->resume();
    EXPECT_FALSE(tracker_->isPaused.get());
    EXPECT_EQ(resumed, 1);
    tracker_->setEnabled(true);
    EXPECT_EQ(tracker_->lastStatusMessage.get(), std::string("Scrub thumbnail cache complete"));

    tracker_->setEnabled(false);
    tracker_->lastStatusMessage.set(std::string(Tracker::kDisabledStatus));
    restart();
    EXPECT_FALSE(tracker_->isEnabled.get());
    tracker_->lastStatusMessage.set(std::string(Tracker::kDisabledStatus));
    tracker_->setEnabled(true);
    EXPECT_FALSE(tracker_->lastStatusMessage.get());

    // A stored pause switch never survives a restart.
    defaults_->set(Tracker::kPausedKey, true);
    restart();
    EXPECT_FALSE(tracker_->isPaused.get());
    EXPECT_FALSE(defaults_->hasKey(Tracker::kPausedKey));
}

TEST(ScrubRecordsTest, CountsSummaryAndSnapshotForm) {
    ScrubThumbnailCacheFailure failure{"/a", "e", {}, 3, 9, 0};
    EXPECT_EQ(failure.countsSummary(), "3 cached \u2022 9 missing");
    failure.generatedThumbnails = 2;
    EXPECT_EQ(failure.countsSummary(), "3 cached \u2022 9 missing \u2022 2 generated before failure");

    ScrubThumbnailCacheSnapshot snapshot;
    EXPECT_EQ(
        snapshot.toJSON().dump(),
        R"({"eligibleVideos":0,"completeVideos":0,"pendingVideos":0,"failedVideos":0,"skippedVideos":0,)"
        R"("totalThumbnails":0,"cachedThumbnails":0,"generatedThumbnails":0})");
    snapshot.lastRunAt = scrubDateFromReferenceSeconds(0);
    EXPECT_EQ(snapshot.toJSON().at("lastRunAt"), 0.0);
    EXPECT_EQ(formatInternetDateTime(scrubDateFromReferenceSeconds(0)), "2001-01-01T00:00:00Z");
}

}  // namespace
}  // namespace quillmoor
