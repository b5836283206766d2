#pragma once

// The owner of decode pipelines shared by several playback sessions of one source: at most one
// running pipeline per key, counted consumers, concurrent starts coalesced on one creation, and a
// background teardown after the last consumer that the next creation of the key waits for.

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "foundation/AppLogger.h"
#include "media/CameraPlaybackLifecycle.h"
#include "media/DecodePipeline.h"

namespace quillmoor {

struct DecodingKey {
    std::string sharedPlaybackContext;
    std::string filePath;
    auto operator<=>(const DecodingKey&) const = default;
};

class SharedDecodingSessionManager {
  public:
    using PipelineFactory = std::function<std::shared_ptr<DecodePipeline>()>;
    using StopOperation = std::function<void(const std::shared_ptr<DecodePipeline>&)>;

    // `stopDecodePipeline` is how a pipeline that nobody consumes any more is stopped.
    explicit SharedDecodingSessionManager(StopOperation stopDecodePipeline);
    // Waits for the creations and teardowns still running.
    ~SharedDecodingSessionManager();
    SharedDecodingSessionManager(const SharedDecodingSessionManager&) = delete;
    SharedDecodingSessionManager& operator=(const SharedDecodingSessionManager&) = delete;

    // The key's shared pipeline with `sessionID` counted as its consumer. Blocks while a creation or
    // a teardown of the key runs. Rethrows the factory's error to every waiter of that creation;
    // throws CancellationError when `cancel` was triggered by the time the creation finished.
    std::shared_ptr<DecodePipeline> getOrCreateDecodePipeline(const DecodingKey& key,
                                                              const std::string& sessionID,
                                                              const PipelineFactory& factory,
                                                              std::stop_token cancel = {});
    // Returns at once; after the last consumer the pipeline is stopped in the background.
    void deregisterConsumer(const DecodingKey& key, const std::string& sessionID);

    void registerIPTVSession(const std::string& sessionID, const std::string& providerID);
    void deregisterIPTVSession(const std::string& sessionID);
    std::vector<std::string> iptvSessionIDs(const std::string& providerID) const;

    // The sessions waiting for the key's creation in flight.
    size_t pendingCreationWaiterCount(const DecodingKey& key) const;

    // Returns once no teardown of the key is in flight.
    void waitForPipelineTeardown(const DecodingKey& key);

    // --- Cameras -------------------------------------------------------------------------------

    // The key of a camera's shared decode pipeline: "camera:<id>" in both fields.
    static DecodingKey cameraDecodingKey(int64_t cameraID);
    CameraPlaybackLifecycleCoordinator<ResolvedCameraStream>& cameraLifecycle() { return cameraLifecycle_; }

    // The key's running pipeline with the session counted as its consumer, or null (nothing
    // counted) when the key has none. Admission is checked before and after every wait; a start
    // that lost its admission meanwhile is not counted. Throws CameraPlaybackAdmissionError or
    // CancellationError.
    std::shared_ptr<DecodePipeline> attachToActiveDecodePipeline(const DecodingKey& key,
                                                                 const std::string& sessionID,
                                                                 const CameraStartReservation& reservation,
                                                                 std::stop_token cancel = {});
    // Evicts the key's pipeline when it is still this one (its consumers are no longer counted)
    // and starts its teardown; in every case returns once no teardown of the key runs.
    void invalidateCameraDecodePipeline(const DecodingKey& key,
                                        const std::shared_ptr<DecodePipeline>& pipeline);
    void stageCameraSession(const std::string& sessionID, const CameraStartReservation& reservation,
                            std::stop_token cancel = {});
    void commitCameraStart(const std::string& sessionID, const CameraStartReservation& reservation,
                           std::stop_token cancel = {});
    void deregisterCameraSession(const std::string& sessionID);
    // The camera's deletion reservation and its sessions; a creation of the camera's pipeline in
    // flight is cancelled (its waiters then fail with CancellationError).
    std::pair<CameraDeletionReservation, std::vector<std::string>> reserveCameraDeletion(int64_t cameraID);

  private:
    struct PendingCreation {
        uint64_t id;
        std::shared_future<std::shared_ptr<DecodePipeline>> task;
        // Requested when the creation is cancelled; its pipeline is then stopped, not kept.
        std::stop_source cancelled;
    };
    struct StoppingPipeline {
        uint64_t id;
        std::shared_future<void> task;
    };

    size_t recordConsumer(const DecodingKey& key, const std::string& sessionID);
    bool withdrawPendingCreationWaiter(const DecodingKey& key, const std::string& sessionID,
                                       uint64_t creationID);
    void startDecodePipelineStop(std::shared_ptr<DecodePipeline> pipeline, const DecodingKey& key);

    mutable std::mutex mutex_;
    std::map<DecodingKey, std::shared_ptr<DecodePipeline>> activeDecodePipelines_;
    std::map<DecodingKey, std::set<std::string>> registeredSessionIDs_;
    std::map<DecodingKey, PendingCreation> pendingCreations_;
    std::map<DecodingKey, std::set<std::string>> pendingCreationWaiterIDs_;
    std::map<DecodingKey, StoppingPipeline> stoppingPipelines_;
    std::map<std::string, std::string> iptvSessionToProvider_;
    // Every teardown started, kept so that destruction joins them.
    std::vector<std::shared_future<void>> teardowns_;
    uint64_t nextID_ = 0;
    const StopOperation stopDecodePipeline_;
    CameraPlaybackLifecycleCoordinator<ResolvedCameraStream> cameraLifecycle_;
    const AppLogger logger_{std::string(AppLogger::kSubsystem), "SharedDecodingSessionManager"};
};

}  // namespace quillmoor
