#include "server/StreamDelivery.h"

#include <cstdio>
#include <deque>
#include <thread>

#include "foundation/AppLogger.h"
#include "media/EncodeOutputStream.h"
#include "media/GStreamerAudioSession.h"
#include "networking/ClientConnection.h"
#include "networking/PendingStreamSend.h"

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

void sendBatchedAudioSamples(GStreamerAudioSession& audioSession,
                             EncodeOutputStream<pb::AudioSampleData>& audioSampleStream,
                             const std::function<std::string(const pb::AudioSampleBatch&)>& serialize,
                             const std::function<std::shared_ptr<PendingStreamSend>(std::string)>& beginSend,
                             const AppLogger& logger, const std::string& idPair) {
    using Clock = std::chrono::steady_clock;
    using Limits = AudioSampleBatchLimits;
    struct InFlight {
        Clock::time_point issuedAt;
        int64_t bytes;
        std::optional<double> lastPTS;
        std::shared_ptr<PendingStreamSend> send;
    };
    pb::AudioSampleBatch pending;
    int64_t pendingBytes = 0;
    Clock::time_point batchStartedAt = Clock::now();
    std::deque<InFlight> inFlightSends;
    std::optional<Clock::time_point> firstSendIssuedAt;
    int64_t batches = 0;
    int64_t samples = 0;
    int64_t payloadBytes = 0;
    double maxSendSeconds = 0;
    double totalSendSeconds = 0;

    const auto awaitOldestInFlightSend = [&] {
        InFlight oldest = std::move(inFlightSends.front());
        inFlightSends.pop_front();
        try {
            oldest.send->completion();
        } catch (const std::exception& error) {
            logger.error("stream_event=audio_batch_send_failed " + idPair + " error=" + error.what());
            return false;
        }
        const double sendSeconds = std::chrono::duration<double>(Clock::now() - oldest.issuedAt).count();
        maxSendSeconds = std::max(maxSendSeconds, sendSeconds);
        totalSendSeconds += sendSeconds;
        if (oldest.lastPTS) audioSession.markDeliveredThrough(*oldest.lastPTS);
        return true;
    };
    const auto flushPendingBatch = [&] {
        if (audioSession.state().kind == GStreamerAudioState::Kind::stopped) {
            logger.info("stream_event=audio_batch_drain_abandoned_after_stop " + idPair +
                        " pendingSamples=" + std::to_string(pending.samples_size()));
            return false;
        }
        const int count = pending.samples_size();
        const double lastPTS = pending.samples(count - 1).presentation_timestamp();
        std::string bytes;
        try {
            // The batch's storage is kept for the next one.
            bytes = serialize(pending);
        } catch (const std::exception& error) {
            logger.error("stream_event=audio_batch_encode_failed " + idPair + " error=" + error.what());
            return false;
        }
        const Clock::time_point issuedAt = Clock::now();
        if (!firstSendIssuedAt) firstSendIssuedAt = issuedAt;
        inFlightSends.push_back({issuedAt, pendingBytes, lastPTS, beginSend(std::move(bytes))});
        ++batches;
        samples += count;
        payloadBytes += pendingBytes;
        pending.clear_samples();
        pendingBytes = 0;
        if (inFlightSends.size() > Limits::kMaxOutstandingSends) return awaitOldestInFlightSend();
        return true;
    };

    while (std::optional<pb::AudioSampleData> sample = audioSampleStream.next()) {
        if (pending.samples_size() == 0) batchStartedAt = Clock::now();
        const int64_t newBytes = pendingBytes + static_cast<int64_t>(sample->audio_data().size());
        *pending.add_samples() = std::move(*sample);
        bool closes = newBytes >= Limits::kMaxPayloadBytes ||
                      static_cast<size_t>(pending.samples_size()) >= Limits::kMaxSamples;
        if (!closes) {
            closes = std::chrono::duration<double>(Clock::now() - batchStartedAt).count() >=
                     Limits::kMaxAgeSeconds;
        }
        pendingBytes = newBytes;
        if (closes && !flushPendingBatch()) return;
    }
    const bool finalFlushSucceeded = pending.samples_size() == 0 || flushPendingBatch();
    if (finalFlushSucceeded) {
        while (!inFlightSends.empty()) {
            if (!awaitOldestInFlightSend()) break;
        }
    }
    const double drainWallSeconds =
        firstSendIssuedAt ? std::chrono::duration<double>(Clock::now() - *firstSendIssuedAt).count() : 0;
    const double effectiveMbps =
        drainWallSeconds > 0.1 ? static_cast<double>(payloadBytes) * 8 / drainWallSeconds / 1'000'000 : 0;
    logger.info("stream_event=audio_batch_stream_completed " + idPair +
                " batches=" + std::to_string(batches) + " samples=" + std::to_string(samples) +
                " payloadBytes=" + std::to_string(payloadBytes) +
                " drainWallSeconds=" + formattedNumber("%.2f", drainWallSeconds) +
                " effectiveMbps=" + formattedNumber("%.2f", effectiveMbps) +
                " maxSendSeconds=" + formattedNumber("%.3f", maxSendSeconds) + " avgSendSeconds=" +
                formattedNumber("%.3f", batches > 0 ? totalSendSeconds / static_cast<double>(batches) : 0.0));
}

}  // namespace quillmoor
