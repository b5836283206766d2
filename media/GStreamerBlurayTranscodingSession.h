#pragma once

// One Blu-ray title played as a transcoded session: a feeding thread reads the title from the disc
// folder (seeking and pre-scanning the transport stream for a positive start offset) and pushes it
// into a private decode pipeline's appsrc; a facade pairs that pipeline with the encode pipeline.
// Safe from any thread.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "foundation/AppLogger.h"
#include "media/DecodePipeline.h"
#include "media/EncodePipeline.h"
#include "media/M2TSPTSDiagnostics.h"
#include "media/TranscodingSessionFacade.h"

typedef struct _GstElement GstElement;

namespace quillmoor {

struct BlurayTitleSessionOptions {
    std::string sessionID;
    std::string discPath;
    uint32_t titleIndex = 0;
    int32_t videoTrackIndex = 0;
    int32_t audioTrackIndex = 0;
    int32_t subtitleTrackIndex = 0;
    pb::CodecPreference codecPreference = pb::CODEC_PREFERENCE_H264;
    int64_t targetBitrate = 0;
    double startOffset = 0;
    int outputWidth = 1920;
    int outputHeight = 1080;
    double quality = 0.5;
    double titleDurationSeconds = 0;
    int sourceAudioChannels = 2;
    std::string selectedAudioCodecName;
    pb::AudioCodec selectedOutputAudioCodec = pb::AUDIO_CODEC_AAC;
    SessionPacingMode pacingMode = SessionPacingMode::realtimeInteractive;
    bool losslessDeliveryRequired = false;
    std::string videoCodecName;
    uint16_t videoPID = 0;
    uint16_t audioPID = 0;
};

// The transport-stream configuration of the decode pipeline's appsrc for a disc title.
AppSrcConfig blurayTitleAppSrcConfig(const BlurayTitleSessionOptions& options);

class GStreamerBlurayTranscodingSession
    : public std::enable_shared_from_this<GStreamerBlurayTranscodingSession> {
  public:
    static std::shared_ptr<GStreamerBlurayTranscodingSession> create(BlurayTitleSessionOptions options);
    ~GStreamerBlurayTranscodingSession();
    GStreamerBlurayTranscodingSession(const GStreamerBlurayTranscodingSession&) = delete;
    GStreamerBlurayTranscodingSession& operator=(const GStreamerBlurayTranscodingSession&) = delete;

    const std::string& sessionID() const { return options_.sessionID; }
    const BlurayTitleSessionOptions& options() const { return options_; }

    // Starts feeding and the facade; the facade's errors pass unchanged.
    EncodeOutputStreams start();
    // Ends the feeding thread and stops the facade. Never throws.
    void stop();
    double playbackPositionSeconds();

    const std::string& discPath() const { return options_.discPath; }
    double startOffset() const { return options_.startOffset; }
    const std::shared_ptr<EncodePipeline>& encodePipeline() const { return encodePipeline_; }
    // The position of the encode pipeline in seconds; 0 before the start (no facade yet) or when
    // the pipeline cannot report it.
    double currentPositionSeconds();
    // The encode pipeline's state once started, else the decode pipeline's.
    GStreamerTranscodingState pipelineState();

    static constexpr size_t kChunkBytes = 61440;
    static constexpr int kFlushingLimit = 500;

  private:
    explicit GStreamerBlurayTranscodingSession(BlurayTitleSessionOptions options);
    void startFeedingLoop();
    void feed(std::stop_token stop);
    bool positionAndPrescan(class BlurayDiscReader& reader, std::stop_token stop);
    void applyAlignment(const M2TSPTSDiagnostics& diagnostics);
    bool waitForAppsrc(std::stop_token stop);
    bool pause(std::chrono::milliseconds duration, std::stop_token stop);

    const BlurayTitleSessionOptions options_;
    const AppLogger logger_;
    const std::shared_ptr<DecodePipeline> decodePipeline_;
    std::shared_ptr<EncodePipeline> encodePipeline_;

    std::mutex mutex_;
    std::condition_variable_any changed_;
    GstElement* appsrc_ = nullptr;  // set by the decode pipeline's appsrc-ready hook
    bool feedingDone_ = false;
    std::shared_ptr<TranscodingSessionFacade> facade_;
    std::jthread feedingThread_;
};

}  // namespace quillmoor
