#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <thread>

#include "DecodePipelineTestSupport.h"
#include "MediaTestSupport.h"
#include "foundation/CancellationError.h"
#include "media/DecodePipeline.h"
#include "media/EncodePipeline.h"
#include "media/SharedDecodingSessionManager.h"
#include "media/TranscodingSessionFacade.h"
#include "media/TranscodingSessionManager.h"

namespace quillmoor {
namespace {

using testing::MediaFixtures;
using testing::waitUntil;

DecodePipelineOptions fileDecodeOptions(const std::string& sessionID) {
    DecodePipelineOptions options;
    options.settings.sessionID = sessionID;
    options.settings.dataSourceMode = FileSource{MediaFixtures::shared().longVideo().string(), std::nullopt};
    options.pacingMode = SessionPacingMode::unpacedDownload;
    return options;
}

std::shared_ptr<DecodePipeline> unstartedPipeline() {
    return std::make_shared<DecodePipeline>(fileDecodeOptions("unstarted"));
}

std::shared_ptr<EncodePipeline> encoder(const std::string& sessionID) {
    EncodePipelineOptions options;
    options.sessionID = sessionID;
    options.codecPreference = pb::CODEC_PREFERENCE_H264;
    options.targetBitrate = 500000;
    options.outputWidth = 320;
    options.outputHeight = 180;
    options.pacingMode = SessionPacingMode::unpacedDownload;
    options.losslessDeliveryRequired = true;
    return std::make_shared<EncodePipeline>(options);
}

// A stop operation that records the pipelines it stopped and can be held until released.
struct RecordingStop {
    std::mutex lock;
    std::vector<std::shared_ptr<DecodePipeline>> stopped;
    std::shared_future<void> release = [] {
        std::promise<void> ready;
        ready.set_value();
        return ready.get_future().share();
    }();

    SharedDecodingSessionManager::StopOperation operation() {
        return [this](const std::shared_ptr<DecodePipeline>& pipeline) {
            release.wait();
            std::lock_guard guard(lock);
            stopped.push_back(pipeline);
        };
    }
    size_t count() {
        std::lock_guard guard(lock);
        return stopped.size();
    }
};

const DecodingKey kKey{"context-a", "/media/movie.mkv"};

TEST(SharedDecodingSessionManagerTests, ConcurrentStartsShareOneCreationAndLaterOnesReuseIt) {
    RecordingStop stop;
    SharedDecodingSessionManager manager(stop.operation());
    std::atomic<int> factoryCalls = 0;
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    auto factory = [&] {
        ++factoryCalls;
        opened.wait();
        return unstartedPipeline();
    };
    auto first = std::async(std::launch::async,
                            [&] { return manager.getOrCreateDecodePipeline(kKey, "s1", factory); });
    ASSERT_TRUE(waitUntil([&] { return factoryCalls == 1; }));
    auto second = std::async(std::launch::async,
                             [&] { return manager.getOrCreateDecodePipeline(kKey, "s2", factory); });
    ASSERT_TRUE(waitUntil([&] { return manager.pendingCreationWaiterCount(kKey) == 2; }));
    open.set_value();
    const auto pipeline = first.get();
    EXPECT_EQ(second.get(), pipeline);
    // Active now: no new creation, and a session counted twice counts once.
    EXPECT_EQ(manager.getOrCreateDecodePipeline(kKey, "s2", factory), pipeline);
    EXPECT_EQ(factoryCalls, 1);

    manager.deregisterConsumer(kKey, "s1");
    manager.deregisterConsumer(kKey, "s1");  // duplicate: ignored
    EXPECT_EQ(stop.count(), 0u);
    manager.deregisterConsumer(kKey, "s2");
    manager.waitForPipelineTeardown(kKey);
    ASSERT_EQ(stop.count(), 1u);
    EXPECT_EQ(stop.stopped[0], pipeline);
    manager.deregisterConsumer(kKey, "s2");  // unknown key now: nothing happens
    EXPECT_EQ(stop.count(), 1u);
}

TEST(SharedDecodingSessionManagerTests, FactoryFailureReachesEveryWaiterAndFreesTheKey) {
    RecordingStop stop;
    SharedDecodingSessionManager manager(stop.operation());
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    std::atomic<int> factoryCalls = 0;
    auto failing = [&]() -> std::shared_ptr<DecodePipeline> {
        ++factoryCalls;
        opened.wait();
        throw std::runtime_error("no such source");
    };
    auto first = std::async(std::launch::async,
                            [&] { return manager.getOrCreateDecodePipeline(kKey, "s1", failing); });
    ASSERT_TRUE(waitUntil([&] { return factoryCalls == 1; }));
    auto second = std::async(std::launch::async,
                             [&] { return manager.getOrCreateDecodePipeline(kKey, "s2", failing); });
    ASSERT_TRUE(waitUntil([&] { return manager.pendingCreationWaiterCount(kKey) == 2; }));
    open.set_value();
    EXPECT_THROW(first.get(), std::runtime_error);
    EXPECT_THROW(second.get(), std::runtime_error);
    EXPECT_EQ(factoryCalls, 1);

    EXPECT_TRUE(manager.getOrCreateDecodePipeline(kKey, "s3", [] { return unstartedPipeline(); }));
}

TEST(SharedDecodingSessionManagerTests, NewCreationWaitsForTheTeardownOfTheLastOne) {
    RecordingStop stop;
    std::promise<void> release;
    stop.release = release.get_future().share();
    SharedDecodingSessionManager manager(stop.operation());
    manager.getOrCreateDecodePipeline(kKey, "s1", [] { return unstartedPipeline(); });
    manager.deregisterConsumer(kKey, "s1");  // returns at once although the stop is held

    std::atomic<bool> factoryRan = false;
    auto next = std::async(std::launch::async, [&] {
        return manager.getOrCreateDecodePipeline(kKey, "s2", [&] {
            factoryRan = true;
            return unstartedPipeline();
        });
    });
    EXPECT_EQ(next.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_FALSE(factoryRan);
    release.set_value();
    EXPECT_TRUE(next.get());
    EXPECT_TRUE(factoryRan);
    EXPECT_EQ(stop.count(), 1u);
}

TEST(SharedDecodingSessionManagerTests, SoleWaiterCancelledDuringCreationStopsTheNewPipeline) {
    RecordingStop stop;
    SharedDecodingSessionManager manager(stop.operation());
    std::stop_source cancel;
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    std::atomic<bool> started = false;
    auto call = std::async(std::launch::async, [&] {
        return manager.getOrCreateDecodePipeline(
            kKey, "s1",
            [&] {
                started = true;
                opened.wait();
                return unstartedPipeline();
            },
            cancel.get_token());
    });
    ASSERT_TRUE(waitUntil([&] { return started.load(); }));
    cancel.request_stop();
    open.set_value();
    EXPECT_THROW(call.get(), CancellationError);
    manager.waitForPipelineTeardown(kKey);
    EXPECT_EQ(stop.count(), 1u);

    // Neither pending nor active: the next start creates afresh.
    std::atomic<int> calls = 0;
    manager.getOrCreateDecodePipeline(kKey, "s2", [&] {
        ++calls;
        return unstartedPipeline();
    });
    EXPECT_EQ(calls, 1);
}

TEST(SharedDecodingSessionManagerTests, IPTVSessionsAreListedPerProvider) {
    SharedDecodingSessionManager manager([](const std::shared_ptr<DecodePipeline>&) {});
    manager.registerIPTVSession("session-1", "provider-a");
    manager.registerIPTVSession("session-2", "provider-a");
    manager.registerIPTVSession("session-2", "provider-b");
    manager.deregisterIPTVSession("unknown");
    EXPECT_EQ(manager.iptvSessionIDs("provider-a"), std::vector<std::string>{"session-1"});
    EXPECT_EQ(manager.iptvSessionIDs("provider-b"), std::vector<std::string>{"session-2"});
    manager.deregisterIPTVSession("session-2");
    EXPECT_TRUE(manager.iptvSessionIDs("provider-b").empty());
}

// Reads video frames until the stream ends; the count of frames read.
int drainVideo(const EncodeOutputStreams& streams) {
    int frames = 0;
    while (streams.videoFrames->nextWithin(std::chrono::seconds(60))) ++frames;
    return frames;
}

TEST(TranscodingSessionFacadeTests, TwoSessionsOfOneContextShareOneDecode) {
    auto manager = std::make_shared<SharedDecodingSessionManager>(
        [](const std::shared_ptr<DecodePipeline>& pipeline) { pipeline->stop(); });
    const std::string path = MediaFixtures::shared().longVideo().string();
    const DecodingKey key{"household", path};
    std::atomic<int> created = 0;
    std::promise<void> bothJoined;
    std::shared_future<void> joined = bothJoined.get_future().share();
    auto factory = [&] {
        ++created;
        joined.wait();  // both sessions are counted before any frame flows
        auto pipeline = std::make_shared<DecodePipeline>(fileDecodeOptions("shared"));
        pipeline->start();
        return pipeline;
    };
    auto firstDecode = std::async(
        std::launch::async, [&] { return manager->getOrCreateDecodePipeline(key, "session-1", factory); });
    ASSERT_TRUE(waitUntil([&] { return created == 1; }));
    auto secondDecode = std::async(
        std::launch::async, [&] { return manager->getOrCreateDecodePipeline(key, "session-2", factory); });
    ASSERT_TRUE(waitUntil([&] { return manager->pendingCreationWaiterCount(key) == 2; }));
    bothJoined.set_value();
    auto decode = firstDecode.get();
    ASSERT_EQ(secondDecode.get(), decode);

    TranscodingSessionFacade first("session-1", decode, encoder("session-1"), path, "household", manager);
    TranscodingSessionFacade second("session-2", decode, encoder("session-2"), path, "household", manager);
    const auto firstStreams = first.start();
    const auto secondStreams = second.start();
    EXPECT_GT(drainVideo(firstStreams), 0);
    EXPECT_GT(drainVideo(secondStreams), 0);
    EXPECT_EQ(first.currentPlaybackPosition().filePath, path);

    first.stop();
    EXPECT_NE(decode->state().kind, GStreamerTranscodingState::Kind::stopped);
    second.stop();
    manager->waitForPipelineTeardown(key);
    EXPECT_EQ(decode->state().kind, GStreamerTranscodingState::Kind::stopped);
    EXPECT_EQ(created, 1);
}

TEST(TranscodingSessionFacadeTests, PrivateSessionPlaysAndStopsItsDecode) {
    const std::string path = MediaFixtures::shared().longVideo().string();
    auto decode = std::make_shared<DecodePipeline>(fileDecodeOptions("private-1"));
    TranscodingSessionFacade facade("private-1", decode, encoder("private-1"), path);
    const auto streams = facade.start();
    auto initialization = streams.initializations->nextWithin(std::chrono::seconds(60));
    ASSERT_TRUE(initialization);
    const TranscodingSessionSnapshot snapshot = facade.currentPlaybackPosition();
    EXPECT_EQ(snapshot.filePath, path);
    EXPECT_GE(snapshot.duration, 0);
    EXPECT_GT(drainVideo(streams), 0);
    EXPECT_FALSE(facade.takeStreamEndOverride());
    facade.stop();
    EXPECT_EQ(decode->state().kind, GStreamerTranscodingState::Kind::stopped);
}

TEST(TranscodingSessionFacadeTests, FailedStartsLeaveNoConsumerBehind) {
    auto manager =
        std::make_shared<SharedDecodingSessionManager>([](const std::shared_ptr<DecodePipeline>&) {});
    const std::string path = MediaFixtures::shared().longVideo().string();

    // A shared pipeline that never started has no metadata.
    auto unstarted = unstartedPipeline();
    TranscodingSessionFacade shared("shared-1", unstarted, encoder("shared-1"), path, "ctx", manager);
    try {
        shared.start();
        ADD_FAILURE() << "start() succeeded without metadata";
    } catch (const TranscodingSessionFacadeError& error) {
        EXPECT_EQ(error.code, 1);
        EXPECT_STREQ(error.what(), "Shared decode pipeline has no metadata (not started?)");
    }
    EXPECT_EQ(unstarted->deregisterConsumer("shared-1"), 0);

    // An encoder that cannot start (it was started already) takes its registration back.
    auto decode = std::make_shared<DecodePipeline>(fileDecodeOptions("private-2"));
    auto metadata = decode->start();
    auto busy = encoder("private-2");
    busy->start(metadata);
    auto other = std::make_shared<testing::RecordingConsumer>();
    decode->registerConsumer(other, "other");
    auto sharedDecode =
        std::make_shared<TranscodingSessionFacade>("private-2", decode, busy, path, "ctx", manager);
    EXPECT_THROW(sharedDecode->start(), EncodePipelineError);
    EXPECT_EQ(decode->deregisterConsumer("other"), 0);
    busy->stop();
    decode->stop();
}

// A native record whose clean-up is counted.
NativePlaybackSessionAccounting nativeRecord(const std::string& sessionID, std::atomic<int>& cleanups) {
    NativePlaybackSessionAccounting record;
    record.sessionID = sessionID;
    record.cleanup = [&cleanups](const std::string&) { ++cleanups; };
    return record;
}

TEST(TranscodingSessionManagerTests, SeventhSessionOfAClientEvictsTheOldest) {
    auto registry = TranscodingSessionManager::create();
    std::atomic<int> cleanups = 0;
    std::vector<std::string> removed;
    std::mutex removedLock;
    registry->setOnSessionRemoved([&](const std::string& id) {
        std::lock_guard guard(removedLock);
        removed.push_back(id);
    });
    for (int index = 1; index <= 6; ++index)
        registry->registerNativeSession(nativeRecord("n" + std::to_string(index), cleanups), "client-1");
    registry->registerNativeSession(nativeRecord("other", cleanups), "client-2");
    // Re-registering n1 makes it the newest: n2 is now the oldest.
    registry->registerNativeSession(nativeRecord("n1", cleanups), "client-1");
    EXPECT_EQ(cleanups, 0);

    WebHLSPlaybackSessionAccounting web;
    web.sessionID = "w7";
    web.cleanup = [&](const std::string&) { ++cleanups; };
    registry->registerWebHLSSession(web, "client-1");
    ASSERT_TRUE(waitUntil([&] { return cleanups == 1; }));
    registry->waitForBackgroundStops();
    EXPECT_FALSE(registry->getNativeSession("n2"));
    EXPECT_TRUE(registry->getNativeSession("n1"));
    EXPECT_TRUE(registry->getWebHLSSession("w7"));
    EXPECT_EQ(registry->getWebHLSSessionInfo("w7")->second, "client-1");
    EXPECT_EQ(removed, std::vector<std::string>{"n2"});
    EXPECT_EQ(registry->getAllNativeSessionInfo().size(), 6u);
}

TEST(TranscodingSessionManagerTests, RemovalUnregistersAtOnceAndTellsListenersOnce) {
    auto registry = TranscodingSessionManager::create();
    std::atomic<int> cleanups = 0;
    std::vector<bool> activity;
    int removals = 0;
    registry->setOnPlaybackActivityChanged([&](bool active) { activity.push_back(active); });
    registry->setOnSessionRemoved([&](const std::string&) { ++removals; });

    registry->registerNativeSession(nativeRecord("a", cleanups), "client-1");
    registry->registerNativeSession(nativeRecord("b", cleanups), "client-1");
    EXPECT_EQ(activity, std::vector<bool>{true});
    registry->removeAudioSession("a");  // not an audio session: untouched
    EXPECT_TRUE(registry->getNativeSession("a"));
    registry->removeSession("a");
    registry->removeSession("a");
    EXPECT_EQ(removals, 1);
    EXPECT_FALSE(registry->getNativeSessionInfo("a"));

    registry->stopSessionsForClient("nobody");
    registry->stopSessionsForClient("client-1");
    EXPECT_FALSE(registry->hasActiveSessions());
    EXPECT_EQ(activity, (std::vector<bool>{true, false}));
    registry->waitForBackgroundStops();
    EXPECT_EQ(cleanups, 2);
}

TEST(TranscodingSessionManagerTests, VideoSessionStopsBeforeItsAttachmentIsCancelled) {
    struct Attachment : ProviderSourceAttachment {
        explicit Attachment(std::shared_ptr<DecodePipeline> pipeline)
            : ProviderSourceAttachment(nullptr, "m.mkv", 1, std::nullopt, pipeline, AppLogger("Attachment")),
              decode(std::move(pipeline)) {}
        std::shared_ptr<DecodePipeline> decode;
        std::atomic<bool> cancelledAfterStop = false;
        std::atomic<bool> cancelled = false;
        void cancel() override {
            cancelledAfterStop = decode->state().kind == GStreamerTranscodingState::Kind::stopped;
            cancelled = true;
            ProviderSourceAttachment::cancel();
        }
    };
    auto registry = TranscodingSessionManager::create();
    auto decode = std::make_shared<DecodePipeline>(fileDecodeOptions("video-1"));
    auto facade = std::make_shared<TranscodingSessionFacade>("video-1", decode, encoder("video-1"), "/m.mkv");
    auto attachment = std::make_shared<Attachment>(decode);
    registry->registerSession(facade, "client-1", TranscodingSessionStatusDisplay{"Films", "m.mkv"});
    registry->registerProviderSourceAttachment(attachment, "video-1");
    const auto listed = registry->getAllSessionInfo();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].statusDisplay->fileName, "m.mkv");
    EXPECT_EQ(registry->getSession("video-1"), facade);

    registry->removeSession("video-1");
    registry->waitForBackgroundStops();
    EXPECT_TRUE(attachment->cancelled);
    EXPECT_TRUE(attachment->cancelledAfterStop);
}

TEST(TranscodingSessionManagerTests, ProfileContentIsFoundByProfile) {
    auto registry = TranscodingSessionManager::create();
    std::atomic<int> cleanups = 0;
    registry->registerNativeSession(nativeRecord("a", cleanups), "c", SessionProfileContent{"kid", nullptr});
    registry->registerNativeSession(nativeRecord("b", cleanups), "c",
                                    SessionProfileContent{"adult", nullptr});
    registry->registerNativeSession(nativeRecord("b", cleanups), "c");  // re-registered without a profile
    const auto sessions = registry->profileContentSessions("kid");
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].first, "a");
    EXPECT_TRUE(registry->profileContentSessions("adult").empty());
}

}  // namespace
}  // namespace quillmoor
