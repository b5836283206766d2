#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "media/DecodeMetadata.h"
#include "media/DecodePipelineConsumer.h"
#include "media/DecodePipelineDescription.h"
#include "media/MediaSessionTypes.h"

typedef struct _GstElement GstElement;

namespace quillmoor {

// Called once during start() with the "data_src" appsrc, before the pipeline prerolls; a returned
// message fails the start with it. Lets a feeder attach to the appsrc before any data is asked for.
using AppsrcReadyHook = std::function<std::optional<std::string>(GstElement* appsrc)>;

// The verdict of the start-up watch over a hardware HEVC decoder.
enum class HEVCProbeResult { passed, requiresSoftwareFallback, notApplicable };

struct DecodePipelineOptions {
    DecodePipelineSettings settings;
    double startOffset = 0;
    std::optional<double> sourceDurationSeconds;
    SessionPacingMode pacingMode = SessionPacingMode::realtimeInteractive;
};

// One GStreamer decode of one source, handing raw video, raw audio and text subtitle cues to every
// registered consumer. Its pipeline loops run on threads of their own. For a live source each
// consumer is served through bounded mailboxes, so a slow consumer loses its oldest buffers
// instead of stalling the decoder. Every method is safe from any thread; stop() is bounded in time
// and destroying the object stops it.
class DecodePipeline {
  public:
    explicit DecodePipeline(DecodePipelineOptions options);
    ~DecodePipeline();
    DecodePipeline(const DecodePipeline&) = delete;
    DecodePipeline& operator=(const DecodePipeline&) = delete;

    // Builds, prerolls, seeks to the start offset and plays the pipeline, then starts the
    // distribution loops. Throws DecodePipelineError (with its code) or PipelineBuilderError.
    DecodePipelineMetadata start();
    // Stops the loops, tells live consumers' mailboxes to close and releases the pipeline within a
    // bounded time. A second call does nothing.
    void stop();

    void registerConsumer(std::shared_ptr<DecodePipelineConsumer> consumer, const std::string& id);
    // The number of consumers still registered.
    int deregisterConsumer(const std::string& id);

    // Pushed-bytes sources: bytes at a byte offset, with an optional presentation time.
    bool pushData(const std::string& bytes, std::optional<uint64_t> byteOffset = std::nullopt,
                  std::optional<uint64_t> ptsNanoseconds = std::nullopt);
    void signalEndOfStream();
    // Fails the pipeline from outside (a feeder that lost its source): consumers get the message.
    void failExternally(const std::string& message);
    // Replaces the appsrc-ready hook; takes effect for a start() that has not found its appsrc yet.
    void setAppsrcReadyHook(AppsrcReadyHook hook);

    GStreamerTranscodingState state() const;
    bool isRunning() const;
    uint64_t producedVideoFrames() const;
    std::optional<DecodePipelineMetadata> storedMetadata() const;
    // The pipeline's duration in seconds; none before the start or when it cannot tell.
    std::optional<double> queryDurationSeconds() const;
    // Waits for the verdict of the hardware HEVC start-up probe; notApplicable without that path
    // and after a stop.
    HEVCProbeResult awaitProbeResult();

    class Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace quillmoor
