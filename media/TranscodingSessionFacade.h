#pragma once

// One transcoded video session: a decode pipeline (private, or shared with the sessions of one
// playback context) paired with one encode pipeline that consumes its raw frames. A failed hardware
// HEVC decode rebuilds a private pair with the software decoder preferred; a shared pipeline cannot
// switch, so the owner is told with a typed error and may retry without sharing.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "foundation/AppLogger.h"
#include "media/DecodePipeline.h"
#include "media/EncodePipeline.h"
#include "media/SharedDecodingSessionManager.h"

namespace quillmoor {

// The shared decode pipeline's HEVC probe demands software decoding, which it cannot switch to.
struct SharedDecodeRequiresSoftwareHEVCError : std::runtime_error {
    SharedDecodeRequiresSoftwareHEVCError()
        : std::runtime_error("Shared decode pipeline requires software HEVC decoding") {}
};

// Failures of the facade itself, with their domain and code.
struct TranscodingSessionFacadeError : std::runtime_error {
    static constexpr const char* kDomain = "TranscodingSessionFacade";
    TranscodingSessionFacadeError(int code, const std::string& description)
        : std::runtime_error(description), code(code) {}
    int code;
};

class TranscodingSessionFacade {
  public:
    using DecodePipelineFactory = std::function<std::shared_ptr<DecodePipeline>(
        bool preferSoftwareForHEVCDecoder, bool forceSoftwareForH264Decoder)>;
    using EncodePipelineFactory = std::function<std::shared_ptr<EncodePipeline>()>;

    // A facade over a private decode pipeline that it starts and stops itself.
    TranscodingSessionFacade(std::string sessionID, std::shared_ptr<DecodePipeline> decodePipeline,
                             std::shared_ptr<EncodePipeline> encodePipeline, std::string filePath,
                             DecodePipelineFactory decodePipelineFactory = {},
                             EncodePipelineFactory encodePipelineFactory = {});
    // A facade over the started pipeline that `manager` returned for (context, filePath).
    TranscodingSessionFacade(std::string sessionID, std::shared_ptr<DecodePipeline> decodePipeline,
                             std::shared_ptr<EncodePipeline> encodePipeline, std::string filePath,
                             std::string sharedPlaybackContext,
                             std::shared_ptr<SharedDecodingSessionManager> manager,
                             DecodePipelineFactory decodePipelineFactory = {},
                             EncodePipelineFactory encodePipelineFactory = {});

    const std::string& sessionID() const { return sessionID_; }
    bool isSharedDecode() const { return isSharedDecode_; }

    // Starts or joins decoding, starts encoding and returns the encoder's five streams. Throws the
    // pipelines' errors, TranscodingSessionFacadeError or SharedDecodeRequiresSoftwareHEVCError.
    EncodeOutputStreams start();
    // Stops the encoder and leaves the decode pipeline (stopping it when private). Never throws;
    // may run while start() waits for the HEVC probe, and must follow a failed start().
    void stop();

    TranscodingSessionSnapshot currentPlaybackPosition();
    // The encode pipeline in use (a rebuild after a failed start replaces it).
    std::shared_ptr<EncodePipeline> encodePipeline() const { return pipelines().second; }
    const std::string& filePath() const { return filePath_; }
    std::optional<StreamEndOverride> takeStreamEndOverride();

  private:
    EncodeOutputStreams restartWithSoftwareDecoder();
    std::pair<std::shared_ptr<DecodePipeline>, std::shared_ptr<EncodePipeline>> pipelines() const;

    const std::string sessionID_;
    const AppLogger logger_;
    const bool isSharedDecode_;
    const std::string sharedPlaybackContext_;
    const std::shared_ptr<SharedDecodingSessionManager> sharedDecodingSessionManager_;
    const std::optional<DecodingKey> decodingKey_;
    const std::string filePath_;
    const DecodePipelineFactory decodePipelineFactory_;
    const EncodePipelineFactory encodePipelineFactory_;

    mutable std::mutex mutex_;
    std::shared_ptr<DecodePipeline> decodePipeline_;
    std::shared_ptr<EncodePipeline> encodePipeline_;
    bool isStopped_ = false;
};

}  // namespace quillmoor
