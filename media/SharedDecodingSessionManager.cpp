#include "media/SharedDecodingSessionManager.h"

#include <chrono>

#include "foundation/CancellationError.h"

namespace quillmoor {

SharedDecodingSessionManager::SharedDecodingSessionManager(StopOperation stopDecodePipeline)
    : stopDecodePipeline_(std::move(stopDecodePipeline)) {}

SharedDecodingSessionManager::~SharedDecodingSessionManager() {
    std::vector<std::shared_future<void>> teardowns;
    std::map<DecodingKey, PendingCreation> creations;
    {
        std::lock_guard guard(mutex_);
        teardowns.swap(teardowns_);
        creations.swap(pendingCreations_);
    }
    for (auto& [key, creation] : creations) creation.task.wait();
    for (auto& teardown : teardowns) teardown.wait();
}

std::shared_ptr<DecodePipeline> SharedDecodingSessionManager::getOrCreateDecodePipeline(
    const DecodingKey& key, const std::string& sessionID, const PipelineFactory& factory,
    std::stop_token cancel) {
    const std::string& context = key.sharedPlaybackContext;
    waitForPipelineTeardown(key);

    PendingCreation creation;
    bool creator = false;
    {
        std::lock_guard guard(mutex_);
        if (auto active = activeDecodePipelines_.find(key); active != activeDecodePipelines_.end()) {
            const size_t count = recordConsumer(key, sessionID);
            logger_.info("Reusing existing decode pipeline for context '" + context +
                         "' (consumers: " + std::to_string(count) + ")");
            return active->second;
        }
        if (auto pending = pendingCreations_.find(key); pending != pendingCreations_.end()) {
            logger_.info("Awaiting in-flight decode pipeline creation for context '" + context + "'");
            creation = pending->second;
        } else {
            creator = true;
            // Not tied to any caller: a waiter that gives up leaves the creation running.
            creation = {++nextID_, std::async(std::launch::async, factory).share(), std::stop_source{}};
            pendingCreations_[key] = creation;
        }
        pendingCreationWaiterIDs_[key].insert(sessionID);
    }

    std::shared_ptr<DecodePipeline> pipeline;
    try {
        pipeline = creation.task.get();
    } catch (...) {
        std::lock_guard guard(mutex_);
        if (auto pending = pendingCreations_.find(key);
            pending != pendingCreations_.end() && pending->second.id == creation.id) {
            pendingCreations_.erase(pending);
            pendingCreationWaiterIDs_.erase(key);
        }
        throw;
    }

    std::unique_lock guard(mutex_);
    if (cancel.stop_requested() || creation.cancelled.stop_requested()) {
        if (withdrawPendingCreationWaiter(key, sessionID, creation.id)) {
            guard.unlock();
            startDecodePipelineStop(pipeline, key);
        }
        throw CancellationError();
    }
    if (auto pending = pendingCreations_.find(key);
        pending != pendingCreations_.end() && pending->second.id == creation.id) {
        activeDecodePipelines_[key] = pipeline;
        pendingCreations_.erase(pending);
        pendingCreationWaiterIDs_.erase(key);
    }
    const size_t count = recordConsumer(key, sessionID);
    logger_.info(std::string(creator ? "Created new" : "Joined existing") + " decode pipeline for context '" +
                 context + "' (consumers: " + std::to_string(count) + ")");
    return pipeline;
}

size_t SharedDecodingSessionManager::recordConsumer(const DecodingKey& key, const std::string& sessionID) {
    auto& sessions = registeredSessionIDs_[key];
    sessions.insert(sessionID);
    return sessions.size();
}

bool SharedDecodingSessionManager::withdrawPendingCreationWaiter(const DecodingKey& key,
                                                                 const std::string& sessionID,
                                                                 uint64_t creationID) {
    auto pending = pendingCreations_.find(key);
    auto waiters = pendingCreationWaiterIDs_.find(key);
    if (pending == pendingCreations_.end() || pending->second.id != creationID ||
        waiters == pendingCreationWaiterIDs_.end())
        return false;
    waiters->second.erase(sessionID);
    if (!waiters->second.empty()) return false;
    pendingCreationWaiterIDs_.erase(waiters);
    pendingCreations_.erase(pending);
    return true;
}

void SharedDecodingSessionManager::deregisterConsumer(const DecodingKey& key, const std::string& sessionID) {
    const std::string& context = key.sharedPlaybackContext;
    std::shared_ptr<DecodePipeline> pipeline;
    {
        std::lock_guard guard(mutex_);
        auto sessions = registeredSessionIDs_.find(key);
        if (sessions == registeredSessionIDs_.end()) {
            logger_.warning("Attempted to deregister consumer for unknown key '" + context +
                            "' (sessionID: " + sessionID + ")");
            return;
        }
        if (sessions->second.erase(sessionID) == 0) {
            logger_.info("Session '" + sessionID + "' already deregistered for context '" + context +
                         "'; ignoring duplicate");
            return;
        }
        if (!sessions->second.empty()) {
            logger_.info("Deregistered consumer '" + sessionID + "' for context '" + context +
                         "' (remaining: " + std::to_string(sessions->second.size()) + ")");
            return;
        }
        registeredSessionIDs_.erase(sessions);
        if (auto active = activeDecodePipelines_.find(key); active != activeDecodePipelines_.end()) {
            pipeline = std::move(active->second);
            activeDecodePipelines_.erase(active);
        }
        logger_.info("Last consumer left for context '" + context + "'; starting decode pipeline teardown");
    }
    if (pipeline) startDecodePipelineStop(std::move(pipeline), key);
}

void SharedDecodingSessionManager::startDecodePipelineStop(std::shared_ptr<DecodePipeline> pipeline,
                                                           const DecodingKey& key) {
    auto task =
        std::async(std::launch::async, [stop = stopDecodePipeline_, pipeline = std::move(pipeline),
                                        logger = logger_, context = key.sharedPlaybackContext]() mutable {
            stop(pipeline);
            pipeline.reset();
            logger.info("Completed async decode pipeline cleanup for context '" + context + "'");
        }).share();
    std::lock_guard guard(mutex_);
    std::erase_if(teardowns_, [](const std::shared_future<void>& teardown) {
        return teardown.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    teardowns_.push_back(task);
    stoppingPipelines_[key] = {++nextID_, task};
}

void SharedDecodingSessionManager::waitForPipelineTeardown(const DecodingKey& key) {
    std::unique_lock guard(mutex_);
    for (auto stopping = stoppingPipelines_.find(key); stopping != stoppingPipelines_.end();
         stopping = stoppingPipelines_.find(key)) {
        logger_.info("Awaiting prior decode pipeline teardown for context '" + key.sharedPlaybackContext +
                     "'");
        const StoppingPipeline entry = stopping->second;
        guard.unlock();
        entry.task.wait();
        guard.lock();
        if (auto current = stoppingPipelines_.find(key);
            current != stoppingPipelines_.end() && current->second.id == entry.id)
            stoppingPipelines_.erase(current);
    }
}

size_t SharedDecodingSessionManager::pendingCreationWaiterCount(const DecodingKey& key) const {
    std::lock_guard guard(mutex_);
    auto waiters = pendingCreationWaiterIDs_.find(key);
    return waiters == pendingCreationWaiterIDs_.end() ? 0 : waiters->second.size();
}

void SharedDecodingSessionManager::registerIPTVSession(const std::string& sessionID,
                                                       const std::string& providerID) {
    {
        std::lock_guard guard(mutex_);
        iptvSessionToProvider_[sessionID] = providerID;
    }
    logger_.info("IPTV session '" + sessionID.substr(0, 8) + "' registered for provider " + providerID);
}

void SharedDecodingSessionManager::deregisterIPTVSession(const std::string& sessionID) {
    bool removed;
    {
        std::lock_guard guard(mutex_);
        removed = iptvSessionToProvider_.erase(sessionID) > 0;
    }
    if (removed)
        logger_.debug("IPTV session '" + sessionID.substr(0, 8) + "' deregistered from provider registry");
}

std::vector<std::string> SharedDecodingSessionManager::iptvSessionIDs(const std::string& providerID) const {
    std::lock_guard guard(mutex_);
    std::vector<std::string> sessions;
    for (const auto& [session, provider] : iptvSessionToProvider_)
        if (provider == providerID) sessions.push_back(session);
    return sessions;
}

DecodingKey SharedDecodingSessionManager::cameraDecodingKey(int64_t cameraID) {
    const std::string name = "camera:" + std::to_string(cameraID);
    return {name, name};
}

std::shared_ptr<DecodePipeline> SharedDecodingSessionManager::attachToActiveDecodePipeline(
    const DecodingKey& key, const std::string& sessionID, const CameraStartReservation& reservation,
    std::stop_token cancel) {
    cameraLifecycle_.ensureAdmitted(reservation);
    waitForPipelineTeardown(key);
    cameraLifecycle_.ensureAdmitted(reservation);
    CancellationError::checkCancellation(cancel);
    std::shared_ptr<DecodePipeline> pipeline;
    {
        std::lock_guard guard(mutex_);
        auto active = activeDecodePipelines_.find(key);
        if (active == activeDecodePipelines_.end()) return nullptr;
        pipeline = active->second;
        recordConsumer(key, sessionID);
    }
    try {
        cameraLifecycle_.ensureAdmitted(reservation);
        CancellationError::checkCancellation(cancel);
    } catch (...) {
        deregisterConsumer(key, sessionID);
        throw;
    }
    return pipeline;
}

void SharedDecodingSessionManager::invalidateCameraDecodePipeline(
    const DecodingKey& key, const std::shared_ptr<DecodePipeline>& pipeline) {
    bool evicted = false;
    {
        std::lock_guard guard(mutex_);
        auto active = activeDecodePipelines_.find(key);
        if (active != activeDecodePipelines_.end() && active->second == pipeline) {
            activeDecodePipelines_.erase(active);
            registeredSessionIDs_.erase(key);
            evicted = true;
        }
    }
    if (evicted) {
        logger_.warning("Evicting poisoned camera decode pipeline for context '" + key.sharedPlaybackContext +
                        "'");
        startDecodePipelineStop(pipeline, key);
    }
    waitForPipelineTeardown(key);
}

void SharedDecodingSessionManager::stageCameraSession(const std::string& sessionID,
                                                      const CameraStartReservation& reservation,
                                                      std::stop_token cancel) {
    cameraLifecycle_.stage(sessionID, reservation, cancel);
    logger_.info("Camera session '" + sessionID.substr(0, 8) + "' staged for camera " +
                 std::to_string(reservation.cameraID));
}

void SharedDecodingSessionManager::commitCameraStart(const std::string& sessionID,
                                                     const CameraStartReservation& reservation,
                                                     std::stop_token cancel) {
    cameraLifecycle_.commit(sessionID, reservation, cancel);
    logger_.info("Camera session '" + sessionID.substr(0, 8) + "' committed for camera " +
                 std::to_string(reservation.cameraID));
}

void SharedDecodingSessionManager::deregisterCameraSession(const std::string& sessionID) {
    cameraLifecycle_.deregisterSession(sessionID);
    logger_.debug("Camera session '" + sessionID.substr(0, 8) + "' deregistered from camera registry");
}

std::pair<CameraDeletionReservation, std::vector<std::string>>
SharedDecodingSessionManager::reserveCameraDeletion(int64_t cameraID) {
    auto reserved = cameraLifecycle_.reserveDeletion(cameraID);
    std::lock_guard guard(mutex_);
    if (auto pending = pendingCreations_.find(cameraDecodingKey(cameraID));
        pending != pendingCreations_.end())
        pending->second.cancelled.request_stop();
    return reserved;
}

}  // namespace quillmoor
