#include "networking/RequestCorrelator.h"

#include <algorithm>
#include <cmath>

namespace quillmoor {

RequestCorrelator::RequestCorrelator() : RequestCorrelator(Configuration{}) {}

RequestCorrelator::RequestCorrelator(Configuration configuration)
    : configuration_(configuration), timerThread_([this](std::stop_token stop) { runTimers(stop); }) {}

RequestCorrelator::~RequestCorrelator() {
    timerThread_.request_stop();
    timerChanged_.notify_all();
    timerThread_.join();
}

RequestCorrelator::DiagnosticCounts RequestCorrelator::diagnosticCounts() const {
    std::lock_guard lock(executor_);
    return {pendingRequests_.size(), droppedResponseCount_, droppedStreamingChunkCount_};
}

void RequestCorrelator::registerRequest(const std::string& requestID, Handler handler) {
    registerEntry(requestID, configuration_.defaultTimeout, false, std::move(handler));
}

void RequestCorrelator::registerRequest(const std::string& requestID, double timeout, Handler handler) {
    const double chosen = std::isfinite(timeout) && timeout > 0 ? timeout : configuration_.defaultTimeout;
    registerEntry(requestID, chosen, false, std::move(handler));
}

void RequestCorrelator::registerStreamingRequest(const std::string& requestID, Handler handler) {
    registerEntry(requestID, configuration_.defaultTimeout, true, std::move(handler));
}

void RequestCorrelator::registerEntry(const std::string& requestID, double timeout, bool isStreaming,
                                      Handler handler) {
    std::lock_guard lock(executor_);
    // A replaced entry's timer is left to run out; its epoch no longer matches then.
    const uint64_t epoch = armTimer(requestID, timeout);
    pendingRequests_[requestID] = PendingRequest{std::move(handler), isStreaming, timeout, epoch};
}

void RequestCorrelator::handleResponse(const MessageEnvelope& envelope) {
    const std::string& id = envelope.correlationID();
    if (id.empty()) return;
    std::lock_guard lock(executor_);
    auto found = pendingRequests_.find(id);
    if (found == pendingRequests_.end()) {
        const std::string eof = envelope.isEof() ? "true" : "false";
        if (std::find(recentStreamingIDs_.begin(), recentStreamingIDs_.end(), id) !=
            recentStreamingIDs_.end()) {
            logger_.error("Dropped streaming chunk: no pending handler for correlationID " + id + " (isEof=" +
                          eof + "). Likely C4 race, late chunk after cancel, or server double-send.");
            ++droppedStreamingChunkCount_;
        } else {
            logger_.warning("Dropped response: no pending handler for correlationID " + id +
                            " (isEof=" + eof +
                            "). Possible late response after timeout/cancel or server double-response.");
            ++droppedResponseCount_;
        }
        return;
    }

    const PendingRequest entry = found->second;
    if (entry.handler) entry.handler(envelope);

    // The handler may have changed the table (cancelled or re-registered this ID): only the entry
    // the answer went to is finished or re-armed.
    found = pendingRequests_.find(id);
    const bool sameEntry = found != pendingRequests_.end() && found->second.epoch == entry.epoch;
    if (!entry.isStreaming || envelope.isEof()) {
        cancelTimer(entry.epoch);
        if (entry.isStreaming) rememberStreamingID(id);
        if (sameEntry) pendingRequests_.erase(found);
        return;
    }
    cancelTimer(entry.epoch);
    if (sameEntry) found->second.epoch = armTimer(id, entry.timeoutDuration);
}

void RequestCorrelator::cancelRequest(const std::string& requestID) {
    std::lock_guard lock(executor_);
    auto found = pendingRequests_.find(requestID);
    if (found == pendingRequests_.end()) return;
    const PendingRequest entry = std::move(found->second);
    pendingRequests_.erase(found);
    cancelTimer(entry.epoch);
    if (entry.isStreaming) rememberStreamingID(requestID);
}

void RequestCorrelator::handleTimeout(const std::string& requestID, uint64_t epoch) {
    std::lock_guard lock(executor_);
    auto found = pendingRequests_.find(requestID);
    if (found == pendingRequests_.end() || found->second.epoch != epoch) return;
    const PendingRequest entry = std::move(found->second);
    pendingRequests_.erase(found);
    if (!entry.isStreaming) return;
    rememberStreamingID(requestID);
    MessageEnvelope final;
    final.setCorrelationID(requestID);
    final.setIsEof(true);
    if (entry.handler) entry.handler(final);
}

void RequestCorrelator::rememberStreamingID(const std::string& requestID) {
    std::lock_guard lock(executor_);
    recentStreamingIDs_.push_back(requestID);
    while (recentStreamingIDs_.size() > kRecentStreamingIDLimit) recentStreamingIDs_.pop_front();
}

std::deque<std::string> RequestCorrelator::recentStreamingIDs() const {
    std::lock_guard lock(executor_);
    return recentStreamingIDs_;
}

uint64_t RequestCorrelator::armTimer(const std::string& requestID, double duration) {
    const uint64_t epoch = ++nextEpoch_;
    const auto due = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(std::max(duration, 0.001)));
    {
        std::lock_guard lock(timerLock_);
        timerQueue_.emplace(due, epoch);
        timers_[epoch] = {due, requestID};
    }
    timerChanged_.notify_all();
    return epoch;
}

void RequestCorrelator::cancelTimer(uint64_t epoch) {
    std::lock_guard lock(timerLock_);
    auto found = timers_.find(epoch);
    if (found == timers_.end()) return;
    timerQueue_.erase({found->second.first, epoch});
    timers_.erase(found);
}

void RequestCorrelator::runTimers(std::stop_token stop) {
    std::unique_lock lock(timerLock_);
    while (!stop.stop_requested()) {
        if (timerQueue_.empty()) {
            timerChanged_.wait(lock, stop, [this] { return !timerQueue_.empty(); });
            continue;
        }
        const auto [due, epoch] = *timerQueue_.begin();
        if (Clock::now() < due) {
            timerChanged_.wait_until(lock, stop, due, [this, due = due] {
                return !timerQueue_.empty() && timerQueue_.begin()->first < due;
            });
            continue;
        }
        timerQueue_.erase(timerQueue_.begin());
        auto node = timers_.extract(epoch);
        lock.unlock();
        if (!node.empty()) handleTimeout(node.mapped().second, epoch);
        lock.lock();
    }
}

}  // namespace quillmoor
