#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "media/BoundedAsyncMailbox.h"
#include "media/GStreamerInitializer.h"
#include "media/LiveDecodeConsumerDelivery.h"
#include "media/MailboxOwnedValue.h"
#include "streamdata.pb.h"

namespace quillmoor {
namespace {

using namespace std::chrono_literals;

// Boxes of numbered payloads whose releases are counted per number.
class ReleaseLedger {
  public:
    std::shared_ptr<MailboxOwnedValue<int>> box(int number) {
        return std::make_shared<MailboxOwnedValue<int>>(number, [this](int value) {
            std::lock_guard guard(lock_);
            ++released_[value];
        });
    }
    int releases(int number) {
        std::lock_guard guard(lock_);
        return released_[number];
    }

  private:
    std::mutex lock_;
    std::map<int, int> released_;
};

// A destination that records what it takes and, while closed, holds each delivery until opened.
class GatedDestination {
  public:
    void deliver(std::shared_ptr<MailboxOwnedValue<int>>& box) {
        std::unique_lock guard(lock_);
        ++entered_;
        changed_.notify_all();
        changed_.wait(guard, [&] { return open_; });
        if (auto value = box->take()) received_.push_back(*value);
    }
    void open() {
        std::lock_guard guard(lock_);
        open_ = true;
        changed_.notify_all();
    }
    void waitForEntered(int count) {
        std::unique_lock guard(lock_);
        ASSERT_TRUE(changed_.wait_for(guard, 30s, [&] { return entered_ >= count; }));
    }
    std::vector<int> received() {
        std::lock_guard guard(lock_);
        return received_;
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = false;
    int entered_ = 0;
    std::vector<int> received_;
};

using IntMailbox = BoundedAsyncMailbox<std::shared_ptr<MailboxOwnedValue<int>>>;

IntMailbox::Delivery into(GatedDestination& destination) {
    return [&destination](std::shared_ptr<MailboxOwnedValue<int>>& box) { destination.deliver(box); };
}

TEST(MailboxOwnedValueTest, PayloadLeavesExactlyOnce) {
    ReleaseLedger ledger;
    {
        auto taken = ledger.box(1);
        EXPECT_EQ(taken->take(), 1);
        EXPECT_EQ(taken->take(), std::nullopt);
        auto untouched = ledger.box(2);
    }
    EXPECT_EQ(ledger.releases(1), 0);
    EXPECT_EQ(ledger.releases(2), 1);
}

TEST(BoundedAsyncMailboxTest, FullQueueDropsOldestWhileDeliveryIsBlocked) {
    ReleaseLedger ledger;
    GatedDestination destination;
    IntMailbox mailbox(2, into(destination));
    mailbox.enqueue(ledger.box(1));
    destination.waitForEntered(1);
    mailbox.enqueue(ledger.box(2));
    mailbox.enqueue(ledger.box(3));
    const auto snapshot = mailbox.enqueue(ledger.box(4));
    EXPECT_EQ(snapshot, (BoundedAsyncMailboxSnapshot{2, 2, 0, 1, 0, true, true}));
    EXPECT_EQ(ledger.releases(2), 1);

    destination.open();
    mailbox.waitUntilIdle();
    EXPECT_EQ(destination.received(), (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(mailbox.snapshot(), (BoundedAsyncMailboxSnapshot{0, 2, 3, 1, 0, true, false}));
    for (int number : {1, 2, 3, 4}) EXPECT_EQ(ledger.releases(number), number == 2 ? 1 : 0) << number;
}

TEST(BoundedAsyncMailboxTest, AudioSizedQueueKeepsItsCapacityQueued) {
    ReleaseLedger ledger;
    GatedDestination destination;
    IntMailbox mailbox(24, into(destination));
    mailbox.enqueue(ledger.box(0));
    destination.waitForEntered(1);
    for (int number = 1; number <= 24; ++number) mailbox.enqueue(ledger.box(number));
    EXPECT_EQ(mailbox.snapshot().queuedCount, 24);
    EXPECT_EQ(mailbox.snapshot().droppedCount, 0u);
    const auto snapshot = mailbox.enqueue(ledger.box(25));
    EXPECT_EQ(snapshot.queuedCount, 24);
    EXPECT_EQ(snapshot.droppedCount, 1u);
    EXPECT_EQ(ledger.releases(1), 1);
    destination.open();
}

TEST(BoundedAsyncMailboxTest, CloseReleasesQueuedLetsInFlightFinishAndRejectsLater) {
    ReleaseLedger ledger;
    GatedDestination destination;
    IntMailbox mailbox(2, into(destination));
    mailbox.enqueue(ledger.box(1));
    destination.waitForEntered(1);
    mailbox.enqueue(ledger.box(2));
    mailbox.enqueue(ledger.box(3));

    const auto closed = mailbox.close();
    EXPECT_EQ(closed, (BoundedAsyncMailboxSnapshot{0, 2, 0, 0, 0, false, true}));
    EXPECT_EQ(ledger.releases(2), 1);
    EXPECT_EQ(ledger.releases(3), 1);

    const auto rejected = mailbox.enqueue(ledger.box(4));
    EXPECT_EQ(rejected.rejectedAfterCloseCount, 1u);
    EXPECT_EQ(ledger.releases(4), 1);

    destination.open();
    mailbox.waitUntilIdle();
    EXPECT_EQ(destination.received(), (std::vector<int>{1}));
    EXPECT_EQ(mailbox.snapshot(), (BoundedAsyncMailboxSnapshot{0, 2, 1, 0, 1, false, false}));

    // Closed for good: nothing further starts a delivery.
    mailbox.enqueue(ledger.box(5));
    EXPECT_FALSE(mailbox.snapshot().hasActiveDelivery);
    EXPECT_EQ(ledger.releases(5), 1);
}

TEST(BoundedAsyncMailboxTest, IdleWaitersAreAllResumedAndDeliveryRestartsAfterDraining) {
    ReleaseLedger ledger;
    GatedDestination destination;
    IntMailbox mailbox(2, into(destination));
    mailbox.waitUntilIdle();  // no delivery yet: returns at once

    mailbox.enqueue(ledger.box(1));
    destination.waitForEntered(1);
    std::atomic<int> resumed = 0;
    std::thread first([&] {
        mailbox.waitUntilIdle();
        ++resumed;
    });
    std::thread second([&] {
        mailbox.waitUntilIdle();
        ++resumed;
    });
    EXPECT_EQ(resumed.load(), 0);
    destination.open();
    first.join();
    second.join();
    EXPECT_EQ(resumed.load(), 2);
    EXPECT_FALSE(mailbox.snapshot().hasActiveDelivery);

    mailbox.enqueue(ledger.box(2));
    mailbox.waitUntilIdle();
    EXPECT_EQ(destination.received(), (std::vector<int>{1, 2}));
}

// A consumer that records the buffers it gets and keeps their references until it is destroyed.
class RecordingConsumer : public DecodePipelineConsumer {
  public:
    ~RecordingConsumer() override {
        for (GstBuffer* buffer : video) gst_buffer_unref(buffer);
        for (GstBuffer* buffer : audio) gst_buffer_unref(buffer);
    }
    void pushRawVideoBuffer(GstBuffer* buffer) override {
        std::lock_guard guard(lock);
        video.push_back(buffer);
    }
    void pushRawAudioBuffer(GstBuffer* buffer) override {
        std::lock_guard guard(lock);
        audio.push_back(buffer);
    }
    void receiveDecodeEOS() override {}
    void endStream(const pb::StreamError&) override {}
    void pushSubtitleData(const pb::SubtitleData&) override {}

    std::mutex lock;
    std::vector<GstBuffer*> video;
    std::vector<GstBuffer*> audio;
};

TEST(LiveDecodeConsumerDeliveryTest, BuffersReachTheConsumerWithOneReferenceEach) {
    GStreamerInitializer::shared().initialize();
    auto consumer = std::make_shared<RecordingConsumer>();
    GstBuffer* videoBuffer = gst_buffer_new();
    GstBuffer* audioBuffer = gst_buffer_new();
    {
        LiveDecodeConsumerDelivery delivery(consumer);
        delivery.videoMailbox().enqueue(boxGstBuffer(videoBuffer));
        delivery.audioMailbox().enqueue(boxGstBuffer(audioBuffer));
        delivery.videoMailbox().waitUntilIdle();
        delivery.audioMailbox().waitUntilIdle();
        const auto snapshot = delivery.close();
        awaitConsumerDeliveryIdle(delivery);
        EXPECT_EQ(snapshot.video.deliveredCount, 1u);
        EXPECT_EQ(snapshot.audio.deliveredCount, 1u);
        EXPECT_FALSE(snapshot.video.isAccepting);

        // Offered after close: the box's reference is dropped again.
        delivery.videoMailbox().enqueue(boxGstBuffer(videoBuffer));
    }
    ASSERT_EQ(consumer->video, (std::vector<GstBuffer*>{videoBuffer}));
    ASSERT_EQ(consumer->audio, (std::vector<GstBuffer*>{audioBuffer}));
    EXPECT_EQ(GST_MINI_OBJECT_REFCOUNT_VALUE(videoBuffer), 2);
    EXPECT_EQ(GST_MINI_OBJECT_REFCOUNT_VALUE(audioBuffer), 2);
    gst_buffer_unref(videoBuffer);
    gst_buffer_unref(audioBuffer);
}

}  // namespace
}  // namespace quillmoor
