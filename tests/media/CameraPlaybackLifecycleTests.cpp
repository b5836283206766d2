// The camera playback lifecycle: shared stream resolutions, admission across deletions, staged and
// committed sessions, and the shared decode pipeline of a camera served by an RTSP server made in
// the test.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "DecodePipelineTestSupport.h"
#include "MediaTestSupport.h"
#include "media/CameraPlaybackLifecycle.h"
#include "media/SharedDecodingSessionManager.h"

namespace quillmoor {
namespace {

using testing::waitUntil;
using Coordinator = CameraPlaybackLifecycleCoordinator<int>;

// A resolver that blocks until opened and counts its runs; it gives up when its flight is dropped.
class GatedResolver {
  public:
    Coordinator::Resolver resolver(int value) {
        return [this, value](std::stop_token stop) {
            ++runs;
            std::unique_lock lock(mutex_);
            if (!condition_.wait(lock, stop, [&] { return open_; }))
                throw std::runtime_error("resolution abandoned");
            return value;
        };
    }
    void open() {
        {
            std::lock_guard guard(mutex_);
            open_ = true;
        }
        condition_.notify_all();
    }
    std::atomic<int> runs = 0;

  private:
    std::mutex mutex_;
    std::condition_variable_any condition_;
    bool open_ = false;
};

TEST(CameraPlaybackLifecycleTests, ConcurrentStartsShareOneResolutionAndAForcedOneWaitsForIt) {
    Coordinator coordinator;
    GatedResolver gate;
    const auto first = coordinator.reserveStart(7);
    const auto second = coordinator.reserveStart(7);
    const auto forced = coordinator.reserveStart(7);
    std::atomic<int> firstValue = 0, secondValue = 0, forcedValue = 0;
    std::thread a([&] { firstValue = coordinator.resolveStream(first, false, gate.resolver(1)); });
    ASSERT_TRUE(waitUntil([&] { return gate.runs == 1; }));
    std::thread b([&] { secondValue = coordinator.resolveStream(second, false, gate.resolver(2)); });
    // The forced refresh waits for the normal resolution in flight, then resolves again itself.
    std::thread c([&] { forcedValue = coordinator.resolveStream(forced, true, gate.resolver(3)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(gate.runs, 1);
    gate.open();
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(firstValue, 1);
    EXPECT_EQ(secondValue, 1);
    EXPECT_EQ(forcedValue, 3);
    EXPECT_EQ(gate.runs, 2);
    EXPECT_FALSE(coordinator.hasResolutionFlight(7));
}

TEST(CameraPlaybackLifecycleTests, DeletionRefusesStartsAcrossGenerations) {
    Coordinator coordinator;
    GatedResolver gate;
    const auto reserved = coordinator.reserveStart(3);
    EXPECT_EQ(reserved.generation, 0u);
    std::atomic<bool> refused = false;
    std::thread waiting([&] {
        try {
            coordinator.resolveStream(reserved, false, gate.resolver(5));
        } catch (const CameraPlaybackAdmissionError&) {
            refused = true;
        } catch (const std::runtime_error& error) {
            refused = std::string(error.what()) == "resolution abandoned";
        }
    });
    ASSERT_TRUE(waitUntil([&] { return gate.runs == 1; }));

    // A deletion drops the resolution in flight and refuses every start until it ends.
    const auto [deletion, sessions] = coordinator.reserveDeletion(3);
    EXPECT_TRUE(sessions.empty());
    waiting.join();
    EXPECT_TRUE(refused);
    EXPECT_FALSE(coordinator.hasResolutionFlight(3));
    EXPECT_THROW(coordinator.reserveStart(3), CameraPlaybackAdmissionError);
    EXPECT_THROW(coordinator.stage("S1", reserved), CameraPlaybackAdmissionError);
    EXPECT_EQ(coordinator.reserveDeletion(3).first, deletion);
    EXPECT_NO_THROW(coordinator.reserveStart(4));  // other cameras are untouched

    // A stale deletion reservation changes nothing; the real one ends in the next generation.
    coordinator.finishDeletion({3, 0, "another"}, false);
    EXPECT_THROW(coordinator.reserveStart(3), CameraPlaybackAdmissionError);
    coordinator.finishDeletion(deletion, false);
    const auto renewed = coordinator.reserveStart(3);
    EXPECT_EQ(renewed.generation, 1u);
    EXPECT_THROW(coordinator.ensureAdmitted(reserved), CameraPlaybackAdmissionError);
    EXPECT_NO_THROW(coordinator.ensureAdmitted(renewed));

    coordinator.finishDeletion(coordinator.reserveDeletion(3).first, true);
    EXPECT_THROW(coordinator.reserveStart(3), CameraPlaybackAdmissionError);
    EXPECT_THROW(coordinator.ensureAdmitted(renewed), CameraPlaybackAdmissionError);
}

TEST(CameraPlaybackLifecycleTests, StagedAndCommittedSessionsBelongToTheCameraUntilDeregistered) {
    Coordinator coordinator;
    const auto start = coordinator.reserveStart(9);
    coordinator.stage("session-a", start);
    EXPECT_THROW(coordinator.commit("session-b", start), CameraPlaybackAdmissionError);
    coordinator.commit("session-a", start);
    // The committed start's reservation is spent; the session stays bound.
    EXPECT_THROW(coordinator.ensureAdmitted(start), CameraPlaybackAdmissionError);

    const auto released = coordinator.reserveStart(9);
    coordinator.stage("session-c", released);
    coordinator.release(released);
    EXPECT_EQ(coordinator.sessionIDs(9), std::vector<std::string>{"session-a"});

    // A start staged before the deletion cannot commit after it.
    const auto late = coordinator.reserveStart(9);
    coordinator.stage("session-d", late);
    const auto [deletion, sessions] = coordinator.reserveDeletion(9);
    EXPECT_EQ(std::set<std::string>(sessions.begin(), sessions.end()),
              (std::set<std::string>{"session-a", "session-d"}));
    EXPECT_THROW(coordinator.commit("session-d", late), CameraPlaybackAdmissionError);
    EXPECT_TRUE(coordinator.deregisterSession("session-a"));
    EXPECT_FALSE(coordinator.deregisterSession("session-a"));
    coordinator.finishDeletion(deletion, true);
}

TEST(CameraPlaybackLifecycleTests, ACancelledWaitReleasesItsReservation) {
    Coordinator coordinator;
    GatedResolver gate;
    const auto start = coordinator.reserveStart(2);
    std::stop_source cancel;
    std::atomic<bool> cancelled = false;
    std::thread waiting([&] {
        try {
            coordinator.resolveStream(start, false, gate.resolver(1), cancel.get_token());
        } catch (const CancellationError&) {
            cancelled = true;
        }
    });
    ASSERT_TRUE(waitUntil([&] { return gate.runs == 1; }));
    cancel.request_stop();
    waiting.join();
    EXPECT_TRUE(cancelled);
    EXPECT_THROW(coordinator.ensureAdmitted(start), CameraPlaybackAdmissionError);
    // Its only waiter gone, the resolution is dropped and told to stop.
    EXPECT_FALSE(coordinator.hasResolutionFlight(2));
}

ResolvedCameraStream cameraStream(int64_t cameraID, const std::string& url) {
    ResolvedCameraStream stream;
    stream.cameraID = cameraID;
    stream.cameraName = "Porch";
    stream.sourceConfig.connection.url = url;
    stream.sourceConfig.latencyMilliseconds = 100;
    stream.sourceConfig.detectedMediaFormat.container = "rtsp";
    stream.sourceConfig.detectedMediaFormat.videoCodec = "h264";
    stream.sourceConfig.detectedMediaFormat.videoWidth = 320;
    stream.sourceConfig.detectedMediaFormat.videoHeight = 180;
    stream.sourceConfig.detectedMediaFormat.videoFrameRate = 15;
    stream.probeMetadataOrigin = "test";
    return stream;
}

std::shared_ptr<DecodePipeline> startCameraPipeline(const ResolvedCameraStream& stream) {
    DecodePipelineOptions options;
    options.settings.sessionID = "camera-" + std::to_string(stream.cameraID);
    options.settings.dataSourceMode = stream.sourceConfig;
    options.settings.isLive = true;
    options.pacingMode = SessionPacingMode::realtimeInteractive;
    auto pipeline = std::make_shared<DecodePipeline>(options);
    pipeline->start();
    return pipeline;
}

// One viewer's start as the camera handlers make it: reserve, join the running pipeline or
// resolve and create it, stage, commit.
std::shared_ptr<DecodePipeline> startViewer(SharedDecodingSessionManager& manager, int64_t cameraID,
                                            const std::string& sessionID, const std::string& url,
                                            std::atomic<int>& resolutions) {
    const DecodingKey key = SharedDecodingSessionManager::cameraDecodingKey(cameraID);
    auto& lifecycle = manager.cameraLifecycle();
    const auto reservation = lifecycle.reserveStart(cameraID);
    std::shared_ptr<DecodePipeline> pipeline =
        manager.attachToActiveDecodePipeline(key, sessionID, reservation);
    if (!pipeline) {
        const ResolvedCameraStream stream = lifecycle.resolveStream(reservation, false, [&](std::stop_token) {
            ++resolutions;
            return cameraStream(cameraID, url);
        });
        pipeline = manager.getOrCreateDecodePipeline(key, sessionID,
                                                     [stream] { return startCameraPipeline(stream); });
    }
    manager.stageCameraSession(sessionID, reservation);
    manager.commitCameraStart(sessionID, reservation);
    return pipeline;
}

TEST(CameraPlaybackLifecycleTests, ViewersOfOneCameraShareItsDecodeUntilTheCameraIsRemoved) {
    GStreamerInitializer::shared().initialize();
    testing::TestRTSPServer camera(false);
    std::atomic<int> stops = 0;
    SharedDecodingSessionManager manager([&](const std::shared_ptr<DecodePipeline>& pipeline) {
        pipeline->stop();
        ++stops;
    });
    const DecodingKey key = SharedDecodingSessionManager::cameraDecodingKey(11);
    EXPECT_EQ(key.sharedPlaybackContext, "camera:11");
    EXPECT_EQ(key.filePath, "camera:11");

    std::atomic<int> resolutions = 0;
    const auto first = startViewer(manager, 11, "viewer-1", camera.url(), resolutions);
    const auto second = startViewer(manager, 11, "viewer-2", camera.url(), resolutions);
    EXPECT_EQ(first, second);
    EXPECT_EQ(resolutions, 1);
    auto consumer = std::make_shared<testing::RecordingConsumer>();
    first->registerConsumer(consumer, "viewer-1");
    ASSERT_TRUE(consumer->waitFor([](auto& c) { return c.videoBuffers_ >= 3; }));

    // A pipeline that failed on the camera is evicted, so the next viewer builds a new one.
    manager.invalidateCameraDecodePipeline(key, first);
    EXPECT_EQ(stops, 1);
    const auto third = startViewer(manager, 11, "viewer-3", camera.url(), resolutions);
    EXPECT_NE(third, first);
    EXPECT_EQ(resolutions, 2);
    // Evicting a pipeline that is no longer the key's changes nothing.
    manager.invalidateCameraDecodePipeline(key, first);
    EXPECT_EQ(
        manager.attachToActiveDecodePipeline(key, "viewer-4", manager.cameraLifecycle().reserveStart(11)),
        third);
    manager.deregisterConsumer(key, "viewer-4");

    // Removal: new starts are refused, the camera's sessions are listed and stopped.
    const auto [deletion, sessions] = manager.reserveCameraDeletion(11);
    EXPECT_EQ(std::set<std::string>(sessions.begin(), sessions.end()),
              (std::set<std::string>{"viewer-1", "viewer-2", "viewer-3"}));
    EXPECT_THROW(startViewer(manager, 11, "viewer-5", camera.url(), resolutions),
                 CameraPlaybackAdmissionError);
    for (const std::string& session : sessions) {
        manager.deregisterConsumer(key, session);
        manager.deregisterCameraSession(session);
    }
    manager.waitForPipelineTeardown(key);
    EXPECT_EQ(stops, 2);
    EXPECT_TRUE(manager.cameraLifecycle().sessionIDs(11).empty());
    manager.cameraLifecycle().finishDeletion(deletion, true);
    EXPECT_THROW(manager.cameraLifecycle().reserveStart(11), CameraPlaybackAdmissionError);
    // With no running pipeline a start that still holds a reservation attaches to nothing.
    const auto other = manager.cameraLifecycle().reserveStart(12);
    EXPECT_EQ(
        manager.attachToActiveDecodePipeline(SharedDecodingSessionManager::cameraDecodingKey(12), "x", other),
        nullptr);
}

TEST(CameraPlaybackLifecycleTests, DeletionCancelsTheCamerasPipelineCreationInFlight) {
    std::atomic<int> stops = 0;
    SharedDecodingSessionManager manager([&](const std::shared_ptr<DecodePipeline>&) { ++stops; });
    const DecodingKey key = SharedDecodingSessionManager::cameraDecodingKey(5);
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    std::atomic<bool> cancelled = false;
    std::thread viewer([&] {
        try {
            manager.getOrCreateDecodePipeline(key, "viewer", [&] {
                std::unique_lock lock(mutex);
                released.wait(lock, [&] { return open; });
                return std::make_shared<DecodePipeline>(DecodePipelineOptions{});
            });
        } catch (const CancellationError&) {
            cancelled = true;
        }
    });
    ASSERT_TRUE(waitUntil([&] { return manager.pendingCreationWaiterCount(key) == 1; }));
    manager.reserveCameraDeletion(5);
    {
        std::lock_guard guard(mutex);
        open = true;
    }
    released.notify_all();
    viewer.join();
    EXPECT_TRUE(cancelled);
    // The pipeline made for nobody is stopped, and the key is free again.
    manager.waitForPipelineTeardown(key);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(manager.pendingCreationWaiterCount(key), 0u);
}

}  // namespace
}  // namespace quillmoor
