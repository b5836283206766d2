#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "media/ScrubThumbnailCacheManager.h"
#include "media/ThumbnailGenerationSerializer.h"
#include "support/TestDirectories.h"

namespace quillmoor {
namespace {

using Manager = ScrubThumbnailCacheManager;
using Reason = Manager::DeferReason;

struct FakeScanner : LibraryScanActivity {
    bool scanning = false;
    bool validating = false;
    bool isScanActive() const override { return scanning; }
    bool isValidationRunning() const override { return validating; }
};

struct FakeCleaner : LibraryCleanupActivity {
    bool cleaning = false;
    bool confirming = false;
    bool validating = false;
    bool isCleanupActive() const override { return cleaning; }
    bool isCleanupConfirming() const override { return confirming; }
    bool isValidationRunning() const override { return validating; }
};

class ScrubManagerDeferralTest : public ::testing::Test {
  protected:
    ScrubManagerDeferralTest()
        : defaults_(folder_.path() / "settings.json"),
          tracker_(std::make_shared<ScrubThumbnailCacheActivityTracker>(defaults_,
                                                                        folder_.path() / "failures.json")) {}

    std::unique_ptr<Manager> makeManager() {
        return std::make_unique<Manager>(Manager::Dependencies{
            .thumbnailSerializer = serializer_,
            .libraryScanner = scanner_,
            .libraryCleaner = cleaner_,
            .otherBackgroundWorkIsActive = [this] { return introRunning_; },
            .activePlaybackProvider = [this] { return playing_; },
            .activityTracker = tracker_,
            .mainThread =
                [this](const std::function<void()>& work) {
                    ++mainThreadHops_;
                    work();
                },
            .cacheDirectoryOverride = std::nullopt,
            .filesStore = nullptr,
            .pathResolver = nullptr,
            .postManualActionOutcome = nullptr,
            .deferredResumeDelay = Manager::kDeferredResumeDelay,
        });
    }

    test::TemporaryFolder folder_;
    UserDefaults defaults_;
    std::shared_ptr<ScrubThumbnailCacheActivityTracker> tracker_;
    ThumbnailGenerationSerializer serializer_;
    std::shared_ptr<FakeScanner> scanner_ = std::make_shared<FakeScanner>();
    std::shared_ptr<FakeCleaner> cleaner_ = std::make_shared<FakeCleaner>();
    bool introRunning_ = false;
    bool playing_ = false;
    int mainThreadHops_ = 0;
};

TEST_F(ScrubManagerDeferralTest, FirstHoldingRuleGivesTheReason) {
    auto manager = makeManager();
    EXPECT_EQ(manager->deferReason(), std::nullopt);
    EXPECT_EQ(mainThreadHops_, 2);

    // Switched on one after another from the last rule to the first, each must win over the rest.
    playing_ = true;
    EXPECT_EQ(manager->deferReason(), Reason::activePlayback);
    introRunning_ = true;
    EXPECT_EQ(manager->deferReason(), Reason::introAnalysis);
    cleaner_->validating = true;
    EXPECT_EQ(manager->deferReason(), Reason::validation);
    cleaner_->validating = false;
    scanner_->validating = true;
    EXPECT_EQ(manager->deferReason(), Reason::validation);
    cleaner_->confirming = true;
    EXPECT_EQ(manager->deferReason(), Reason::cleanup);
    cleaner_->confirming = false;
    cleaner_->cleaning = true;
    EXPECT_EQ(manager->deferReason(), Reason::cleanup);
    scanner_->scanning = true;
    EXPECT_EQ(manager->deferReason(), Reason::libraryScanner);
    tracker_->pause();
    EXPECT_EQ(manager->deferReason(), Reason::paused);
    tracker_->setEnabled(false);
    EXPECT_EQ(manager->deferReason(), Reason::disabled);
}

TEST_F(ScrubManagerDeferralTest, GoneScannerAndCleanerAreNotWaitedFor) {
    auto manager = makeManager();
    scanner_->scanning = true;
    cleaner_->cleaning = true;
    scanner_.reset();
    cleaner_.reset();
    EXPECT_EQ(manager->deferReason(), std::nullopt);
}

TEST(ScrubManagerTest, ReasonTextsAndRetries) {
    EXPECT_EQ(Manager::statusText(Reason::disabled), "Scrub thumbnail caching is disabled");
    EXPECT_EQ(Manager::statusText(Reason::paused), "Idle. Next pass runs during nightly 3 AM maintenance.");
    EXPECT_EQ(Manager::statusText(Reason::activePlayback), "Waiting for active playback to finish");
    EXPECT_FALSE(Manager::isWaiting(Reason::disabled));
    EXPECT_FALSE(Manager::isWaiting(Reason::paused));
    for (auto reason : {Reason::libraryScanner, Reason::cleanup, Reason::validation, Reason::introAnalysis,
                        Reason::activePlayback}) {
        EXPECT_TRUE(Manager::isWaiting(reason));
        // Every waiting text is one the tracker never stores.
        EXPECT_FALSE(ScrubThumbnailCacheActivityTracker::normalizedStatusMessage(
            std::string(Manager::statusText(reason))));
    }
    EXPECT_EQ(std::string(Manager::DeferredGeneration(Reason::cleanup).what()),
              "Waiting for cleanup to finish");
}

TEST(ScrubManagerTest, DeferredSlotComparesRequestsByIdentifier) {
    ScrubThumbnailCacheDeferredRequestState slot;
    auto first = ScrubThumbnailCacheRunRequest::make("manual");
    auto second = ScrubThumbnailCacheRunRequest::make("scheduled");
    EXPECT_FALSE(slot.take(std::nullopt));
    EXPECT_TRUE(slot.claim(first));
    EXPECT_FALSE(slot.claim(second));
    auto renewed = first;
    renewed.trigger = "retried";
    EXPECT_TRUE(slot.claim(renewed));
    EXPECT_EQ(slot.request->trigger, "retried");
    EXPECT_FALSE(slot.release(second));
    EXPECT_FALSE(slot.take(second.id));
    EXPECT_TRUE(slot.hasPendingRequest());
    EXPECT_EQ(slot.take(first.id), renewed);
    EXPECT_FALSE(slot.hasPendingRequest());
    EXPECT_TRUE(slot.claim(second));
    EXPECT_TRUE(slot.release(second));
    EXPECT_FALSE(slot.hasPendingRequest());
}

TEST(ThumbnailGenerationSerializerTest, TurnsAreGrantedInArrivalOrder) {
    ThumbnailGenerationSerializer serializer;
    serializer.waitForTurn();
    std::mutex orderLock;
    std::vector<int> order;
    std::vector<std::thread> waiters;
    for (int index = 0; index < 3; ++index) {
        waiters.emplace_back([&, index] {
            ThumbnailGenerationTurn turn(serializer);
            std::lock_guard lock(orderLock);
            order.push_back(index);
        });
        // Each waiter is queued before the next one starts, so the arrival order is fixed.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (serializer.waitingCallers() < static_cast<uint64_t>(index + 1) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
    }
    EXPECT_EQ(serializer.waitingCallers(), 3u);
    {
        std::lock_guard lock(orderLock);
        EXPECT_TRUE(order.empty());
    }
    serializer.finishTurn();
    for (auto& waiter : waiters) waiter.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

}  // namespace
}  // namespace quillmoor
