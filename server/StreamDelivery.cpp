#include "server/StreamDelivery.h"

#include <cstdio>
#include <thread>

#include "networking/ClientConnection.h"

namespace quillmoor {

std::string formattedNumber(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

StreamDataSendGate::StreamDataSendGate(std::shared_ptr<ClientConnection> clientConnection)
    : transmit_([connection = std::move(clientConnection)](std::string bytes) {
          connection->sendStreamData(std::move(bytes));
      }) {}

void StreamDataSendGate::send(std::string bytes) {
    std::unique_lock guard(mutex_);
    const uint64_t ticket = nextTicket_++;
    turn_.wait(guard, [&] { return serving_ == ticket; });
    guard.unlock();
    // The next sender's turn comes when this one is answered, whatever the answer.
    struct NextTurn {
        StreamDataSendGate& gate;
        ~NextTurn() {
            {
                std::lock_guard lock(gate.mutex_);
                ++gate.serving_;
            }
            gate.turn_.notify_all();
        }
    } next{*this};
    transmit_(std::move(bytes));
}

VideoFrameBatchingPolicy VideoFrameBatchingPolicy::choose(bool realtime, bool relay) {
    if (!realtime) return {false, 0.2, 262'144, std::nullopt, std::nullopt, 0};
    if (relay) return {true, 0.1, 262'144, 0.25, 2.0, 0.25};
    return {};
}

std::string VideoFrameBatchingPolicy::description() const {
    return "batchWallMs=" + formattedNumber("%.0f", batchWallTimeTarget * 1000) +
           " batchMaxBytes=" + std::to_string(batchMaxPayloadBytes) + " batchMaxMediaMs=" +
           (batchMaxMediaDuration ? formattedNumber("%.0f", *batchMaxMediaDuration * 1000) : "none") +
           " maxVideoLeadSeconds=" +
           (maxVideoLeadSeconds ? formattedNumber("%.1f", *maxVideoLeadSeconds) : "none");
}

ConservativeRelayVideoPacer::ConservativeRelayVideoPacer(double maxLeadSeconds, double maxSleepSeconds,
                                                         std::function<Clock::time_point()> now, Sleep sleep)
    : maxLeadSeconds_(maxLeadSeconds),
      maxSleepSeconds_(maxSleepSeconds),
      now_(now ? std::move(now) : std::function<Clock::time_point()>(Clock::now)),
      sleep_(sleep ? std::move(sleep)
                   : Sleep([](std::chrono::nanoseconds span) { std::this_thread::sleep_for(span); })) {}

void ConservativeRelayVideoPacer::pace(const std::vector<pb::VideoFrameData>& frames) {
    if (!(maxLeadSeconds_ > 0) || !(maxSleepSeconds_ > 0) || frames.empty()) return;
    if (!firstFramePTS_) {
        firstFramePTS_ = frames.front().presentation_timestamp();
        wallStartTime_ = now_();
        return;
    }
    const double mediaElapsed = std::max(frames.back().presentation_timestamp() - *firstFramePTS_, 0.0);
    const double wallElapsed = std::chrono::duration<double>(now_() - *wallStartTime_).count();
    const double lead = wallElapsed < 0 ? mediaElapsed : mediaElapsed - wallElapsed;
    if (!(lead > maxLeadSeconds_)) return;
    const double sleepSeconds = std::min(maxSleepSeconds_, lead - maxLeadSeconds_);
    if (!(sleepSeconds > 0.001)) return;
    sleep_(std::chrono::nanoseconds(static_cast<int64_t>(sleepSeconds * 1e9)));
}

}  // namespace quillmoor
