#pragma once

// The pieces of stream delivery that shape the traffic of one stream: the send gate that keeps a
// single message of the stream in flight, the limits of video batches, and the pacer that keeps a
// relay client's video from running far ahead of real time.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "streamdata.pb.h"

namespace quillmoor {

class AppLogger;
class ClientConnection;
class GStreamerAudioSession;
class PendingStreamSend;
template <typename Element>
class EncodeOutputStream;

// One number in a log line, printed with a printf pattern ("%.3f").
std::string formattedNumber(const char* pattern, double value);

// Sends the messages of one stream one at a time, in the order their send calls arrived; a
// failed send fails only its own caller. Safe from any thread.
class StreamDataSendGate {
  public:
    using Transmit = std::function<void(std::string bytes)>;

    explicit StreamDataSendGate(std::shared_ptr<ClientConnection> clientConnection);
    // For tests: the operation that puts one message on the connection and waits for it.
    explicit StreamDataSendGate(Transmit transmit) : transmit_(std::move(transmit)) {}

    // Returns once the message was processed by the connection; throws its send error.
    void send(std::string bytes);

  private:
    Transmit transmit_;
    std::mutex mutex_;
    std::condition_variable turn_;
    uint64_t nextTicket_ = 0;
    uint64_t serving_ = 0;
};

// The limits of video batches and relay pacing of one stream.
struct VideoFrameBatchingPolicy {
    bool conservativeRelay = false;
    double batchWallTimeTarget = 0.2;  // seconds
    int64_t batchMaxPayloadBytes = 5'242'880;
    std::optional<double> batchMaxMediaDuration;
    std::optional<double> maxVideoLeadSeconds;
    double maxVideoPacingSleepSeconds = 0;

    static constexpr size_t kMaxFramesPerBatch = 48;

    // Offline downloads get small batches and no relay; relay clients small, paced batches.
    static VideoFrameBatchingPolicy choose(bool realtime, bool relay);
    // "batchWallMs=… batchMaxBytes=… batchMaxMediaMs=… maxVideoLeadSeconds=…".
    std::string description() const;
};

// Holds a relay stream's video back when its delivered media time runs more than the lead limit
// ahead of the wall time since its first batch: at most one sleep of at most the sleep limit per
// batch. Never sleeps without both limits.
class ConservativeRelayVideoPacer {
  public:
    using Clock = std::chrono::steady_clock;
    using Sleep = std::function<void(std::chrono::nanoseconds)>;

    ConservativeRelayVideoPacer(double maxLeadSeconds, double maxSleepSeconds,
                                std::function<Clock::time_point()> now = {}, Sleep sleep = {});

    void pace(const std::vector<pb::VideoFrameData>& frames);

  private:
    const double maxLeadSeconds_;
    const double maxSleepSeconds_;
    const std::function<Clock::time_point()> now_;
    const Sleep sleep_;
    std::optional<double> firstFramePTS_;
    std::optional<Clock::time_point> wallStartTime_;
};

// The limits of the batches of an audio-only stream.
struct AudioSampleBatchLimits {
    static constexpr int64_t kMaxPayloadBytes = 262'144;
    static constexpr size_t kMaxSamples = 512;
    static constexpr double kMaxAgeSeconds = 0.25;
    // Issued batches left unawaited while samples are collected.
    static constexpr size_t kMaxOutstandingSends = 2;
};

// Sends an audio-only stream's samples in batches, each closed by its payload, its sample count or
// (when a sample arrives) its age. Up to three batch sends are outstanding: the sender waits for the
// oldest as soon as a third is issued. Every completed batch raises the session's delivered time to
// its last sample's timestamp. Returns when the stream ended and every batch was awaited, or early
// when the session was stopped or a batch could not be serialized or sent; writes the statistics
// line unless it stopped during the stream. Never throws.
//
// `serialize` makes the stream-data bytes of a batch (throws when it cannot); `beginSend` hands
// bytes to the connection and returns at once with the send's handle.
void sendBatchedAudioSamples(GStreamerAudioSession& audioSession,
                             EncodeOutputStream<pb::AudioSampleData>& audioSampleStream,
                             const std::function<std::string(const pb::AudioSampleBatch&)>& serialize,
                             const std::function<std::shared_ptr<PendingStreamSend>(std::string)>& beginSend,
                             const AppLogger& logger, const std::string& idPair);

}  // namespace quillmoor
