#pragma once

#include "foundation/AppLogger.h"
#include "protocol/MessageEnvelope.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>

namespace quillmoor {

// Pairs answering envelopes with the requests waiting for them: every envelope whose correlation
// ID names a pending request goes to that request's handler, once for an ordinary request, chunk by
// chunk up to the end-of-stream flag for a streaming one. Each pending request has a timer; a
// stream that times out gets an empty final chunk, an ordinary request is only forgotten. Answers
// that find no pending request are logged and counted.
//
// Every operation runs under one executor lock and handlers are called inside it, in arrival
// order; a handler may call back into the correlator on the same thread.
class RequestCorrelator {
  public:
    using Handler = std::function<void(const MessageEnvelope&)>;

    struct Configuration {
        double defaultTimeout = 30;  // seconds
    };

    struct DiagnosticCounts {
        size_t pendingRequests = 0;
        uint64_t droppedResponseCount = 0;
        uint64_t droppedStreamingChunkCount = 0;
    };

    static constexpr size_t kRecentStreamingIDLimit = 256;

    RequestCorrelator();
    explicit RequestCorrelator(Configuration configuration);
    // Timers still running end without effect.
    ~RequestCorrelator();
    RequestCorrelator(const RequestCorrelator&) = delete;
    RequestCorrelator& operator=(const RequestCorrelator&) = delete;

    DiagnosticCounts diagnosticCounts() const;

    void registerRequest(const std::string& requestID, Handler handler);
    // A timeout that is not a positive finite number of seconds is replaced by the default.
    void registerRequest(const std::string& requestID, double timeout, Handler handler);
    void registerStreamingRequest(const std::string& requestID, Handler handler);

    void handleResponse(const MessageEnvelope& envelope);
    // Forgets a pending request without calling its handler.
    void cancelRequest(const std::string& requestID);
    // Called by a timer that ran out; a replaced or re-armed timer's epoch no longer matches.
    void handleTimeout(const std::string& requestID, uint64_t epoch);
    void rememberStreamingID(const std::string& requestID);

    // The IDs of recently finished streams, oldest first (for diagnostics and tests).
    std::deque<std::string> recentStreamingIDs() const;

  private:
    struct PendingRequest {
        Handler handler;
        bool isStreaming = false;
        double timeoutDuration = 0;
        uint64_t epoch = 0;  // identifies the entry's timer
    };

    using Clock = std::chrono::steady_clock;

    void registerEntry(const std::string& requestID, double timeout, bool isStreaming, Handler handler);
    uint64_t armTimer(const std::string& requestID, double duration);
    void cancelTimer(uint64_t epoch);
    void runTimers(std::stop_token stop);

    mutable std::recursive_mutex executor_;
    std::unordered_map<std::string, PendingRequest> pendingRequests_;
    uint64_t nextEpoch_ = 0;
    Configuration configuration_;
    AppLogger logger_{"RequestCorrelator"};
    uint64_t droppedResponseCount_ = 0;
    uint64_t droppedStreamingChunkCount_ = 0;
    std::deque<std::string> recentStreamingIDs_;

    // Timers: due time and epoch in order, and the request of each epoch.
    std::mutex timerLock_;
    std::condition_variable_any timerChanged_;
    std::set<std::pair<Clock::time_point, uint64_t>> timerQueue_;
    std::map<uint64_t, std::pair<Clock::time_point, std::string>> timers_;
    std::jthread timerThread_;
};

}  // namespace quillmoor
