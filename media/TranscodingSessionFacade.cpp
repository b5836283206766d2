#include "media/TranscodingSessionFacade.h"

#include <cmath>

namespace quillmoor {

namespace {

AppLogger facadeLogger(const std::string& sessionID) {
    return AppLogger(std::string(AppLogger::kSubsystem), "Facade[" + sessionID.substr(0, 8) + "]");
}

}  // namespace

TranscodingSessionFacade::TranscodingSessionFacade(std::string sessionID,
                                                   std::shared_ptr<DecodePipeline> decodePipeline,
                                                   std::shared_ptr<EncodePipeline> encodePipeline,
                                                   std::string filePath,
                                                   DecodePipelineFactory decodePipelineFactory,
                                                   EncodePipelineFactory encodePipelineFactory)
    : sessionID_(std::move(sessionID)),
      logger_(facadeLogger(sessionID_)),
      isSharedDecode_(false),
      filePath_(std::move(filePath)),
      decodePipelineFactory_(std::move(decodePipelineFactory)),
      encodePipelineFactory_(std::move(encodePipelineFactory)),
      decodePipeline_(std::move(decodePipeline)),
      encodePipeline_(std::move(encodePipeline)) {
    logger_.debug("Created private-decode facade: sessionID=" + sessionID_);
}

TranscodingSessionFacade::TranscodingSessionFacade(std::string sessionID,
                                                   std::shared_ptr<DecodePipeline> decodePipeline,
                                                   std::shared_ptr<EncodePipeline> encodePipeline,
                                                   std::string filePath, std::string sharedPlaybackContext,
                                                   std::shared_ptr<SharedDecodingSessionManager> manager,
                                                   DecodePipelineFactory decodePipelineFactory,
                                                   EncodePipelineFactory encodePipelineFactory)
    : sessionID_(std::move(sessionID)),
      logger_(facadeLogger(sessionID_)),
      isSharedDecode_(true),
      sharedPlaybackContext_(std::move(sharedPlaybackContext)),
      sharedDecodingSessionManager_(std::move(manager)),
      decodingKey_(DecodingKey{sharedPlaybackContext_, filePath}),
      filePath_(std::move(filePath)),
      decodePipelineFactory_(std::move(decodePipelineFactory)),
      encodePipelineFactory_(std::move(encodePipelineFactory)),
      decodePipeline_(std::move(decodePipeline)),
      encodePipeline_(std::move(encodePipeline)) {
    logger_.debug("Created shared-decode facade: sessionID=" + sessionID_ +
                  ", context=" + sharedPlaybackContext_);
}

std::pair<std::shared_ptr<DecodePipeline>, std::shared_ptr<EncodePipeline>>
TranscodingSessionFacade::pipelines() const {
    std::lock_guard guard(mutex_);
    return {decodePipeline_, encodePipeline_};
}

EncodeOutputStreams TranscodingSessionFacade::start() {
    auto [decode, encode] = pipelines();
    DecodePipelineMetadata metadata;
    if (isSharedDecode_) {
        auto stored = decode->storedMetadata();
        if (!stored)
            throw TranscodingSessionFacadeError(1, "Shared decode pipeline has no metadata (not started?)");
        metadata = std::move(*stored);
        logger_.info("Using cached metadata from shared decode pipeline");
    } else {
        metadata = decode->start();
        logger_.info("Private decode pipeline started");
    }

    decode->registerConsumer(encode, sessionID_);
    logger_.info("Registered encode pipeline as consumer on decode pipeline");
    EncodeOutputStreams streams;
    try {
        streams = encode->start(metadata);
    } catch (...) {
        decode->deregisterConsumer(sessionID_);
        throw;
    }
    logger_.info("Encode pipeline started");

    const HEVCProbeResult verdict = decode->awaitProbeResult();
    {
        std::lock_guard guard(mutex_);
        if (isStopped_) {
            logger_.info("Facade was stopped during HEVC probe; bailing out of start()");
            return streams;
        }
    }
    if (verdict != HEVCProbeResult::requiresSoftwareFallback) return streams;
    if (isSharedDecode_) {
        encode->stop();
        decode->deregisterConsumer(sessionID_);
        logger_.warning(
            "HEVC probe requires software fallback on shared decode; propagating typed error to caller");
        throw SharedDecodeRequiresSoftwareHEVCError();
    }
    logger_.warning("HEVC probe requires software fallback; restarting pipelines");
    return restartWithSoftwareDecoder();
}

EncodeOutputStreams TranscodingSessionFacade::restartWithSoftwareDecoder() {
    auto [oldDecode, oldEncode] = pipelines();
    oldEncode->stop();
    oldDecode->deregisterConsumer(sessionID_);
    oldDecode->stop();
    if (!decodePipelineFactory_ || !encodePipelineFactory_)
        throw TranscodingSessionFacadeError(
            2, "HEVC software fallback required but no pipeline factories available");

    auto decode = decodePipelineFactory_(true, false);
    auto encode = encodePipelineFactory_();
    {
        std::lock_guard guard(mutex_);
        decodePipeline_ = decode;
        encodePipeline_ = encode;
    }
    logger_.info("Recreated pipelines with preferSoftwareForHEVCDecoder=true");
    const DecodePipelineMetadata metadata = decode->start();
    logger_.info("Software-fallback decode pipeline started");
    decode->registerConsumer(encode, sessionID_);
    EncodeOutputStreams streams = encode->start(metadata);
    logger_.info("Software-fallback encode pipeline started");
    return streams;
}

void TranscodingSessionFacade::stop() {
    logger_.info("Stopping facade");
    {
        std::lock_guard guard(mutex_);
        isStopped_ = true;
    }
    auto [decode, encode] = pipelines();
    encode->stop();
    logger_.info("Encode pipeline stopped");
    const int remaining = decode->deregisterConsumer(sessionID_);
    logger_.info("Deregistered from decode pipeline (remaining consumers: " + std::to_string(remaining) +
                 ")");
    if (sharedDecodingSessionManager_ && decodingKey_) {
        sharedDecodingSessionManager_->deregisterConsumer(*decodingKey_, sessionID_);
        logger_.info("Deregistered from SharedDecodingSessionManager for context '" + sharedPlaybackContext_ +
                     "'");
    } else if (!isSharedDecode_) {
        decode->stop();
        logger_.info("Private decode pipeline stopped");
    }
}

TranscodingSessionSnapshot TranscodingSessionFacade::currentPlaybackPosition() {
    auto [decode, encode] = pipelines();
    TranscodingSessionSnapshot snapshot = encode->sessionSnapshot();
    snapshot.filePath = filePath_;
    if (snapshot.duration > 0) return snapshot;
    snapshot.duration = decode->queryDurationSeconds().value_or(0);
    return snapshot;
}

std::optional<StreamEndOverride> TranscodingSessionFacade::takeStreamEndOverride() {
    return pipelines().second->takeStreamEndOverride();
}

}  // namespace quillmoor
