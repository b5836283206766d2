// Adaptive video bitrate of transcoded sessions: a controller per session, retuned by the
// playback status reports of the client that owns the session.

#include "media/AdaptiveBitrateController.h"
#include "media/EncodePipeline.h"
#include "media/TranscodingSessionFacade.h"
#include "media/TranscodingSessionManager.h"
#include "networking/NetworkingCoordinator.h"
#include "networking/WebSocketServer.h"
#include "server/PlaybackStartRegistry.h"
#include "server/ServerMessageHandlers.h"
#include "server/StreamDelivery.h"

namespace quillmoor {

void ServerMessageHandlers::createABRController(const std::string& sessionID, const std::string& label,
                                                int outputWidth, int outputHeight,
                                                std::optional<int64_t> sourceVideoBitrateBps,
                                                bool isLiveSource) {
    const AdaptiveBitrateController::Config config = AdaptiveBitrateController::Config::standard(
        outputWidth, outputHeight, sourceVideoBitrateBps, isLiveSource);
    {
        std::lock_guard guard(abrControllersLock_);
        abrControllers_.insert_or_assign(sessionID, std::make_shared<AdaptiveBitrateController>(config));
    }
    // A ceiling below the usual start bitrate lowers the encoder at once.
    if (config.maxBitrateBps < 2'000'000) {
        if (const auto facade =
                transcodingSessionManager_ ? transcodingSessionManager_->getSession(sessionID) : nullptr) {
            facade->encodePipeline()->setEncoderBitrate(static_cast<uint32_t>(config.startBitrateBps / 1000));
        }
    }
    logger_.info(
        "[ABR] Created " + label + " controller: session=" + sessionID + ", " + std::to_string(outputWidth) +
        "x" + std::to_string(outputHeight) + ", max=" + std::to_string(config.maxBitrateBps / 1000) +
        "kbps, sourceBitrate=" +
        (sourceVideoBitrateBps ? std::to_string(*sourceVideoBitrateBps / 1000) + "kbps" : "unknown") +
        ", start=" + std::to_string(config.startBitrateBps / 1000) + "kbps");
}

std::shared_ptr<AdaptiveBitrateController> ServerMessageHandlers::removeABRController(
    const std::string& sessionID) {
    std::lock_guard guard(abrControllersLock_);
    const auto found = abrControllers_.find(sessionID);
    if (found == abrControllers_.end()) return nullptr;
    auto controller = std::move(found->second);
    abrControllers_.erase(found);
    return controller;
}

void ServerMessageHandlers::playbackSessionRemoved(const std::string& sessionID) {
    removeABRController(sessionID);
    playbackStartRegistry_->forgetSessions({sessionID});
}

std::optional<MessageEnvelope> ServerMessageHandlers::handlePlaybackStatusReport(
    const pb::PlaybackStatusReport& report, const MessageEnvelope&, const std::string& clientID) {
    const std::string& sessionID = report.session_id();
    if (sessionID.empty()) return std::nullopt;
    // Only the client that plays a session may retune it.
    bool owned = false;
    if (transcodingSessionManager_) {
        for (const auto& info : transcodingSessionManager_->getAllSessionInfo()) {
            if (info.sessionID == sessionID) owned = info.clientID == clientID;
        }
    }
    if (!owned) return std::nullopt;

    const std::shared_ptr<NetworkingCoordinator> coordinator = coordinator_.lock();
    const std::shared_ptr<WebSocketServer> server = coordinator ? coordinator->server() : nullptr;
    const std::shared_ptr<ClientConnection> connection = server ? server->connection(clientID) : nullptr;
    const double maxSendDurationMs =
        connection ? connection->sendTimingAccumulator().takeABRMaxDurationMs() : 0;

    int64_t previousBitrate = 0;
    std::optional<int64_t> newBitrate;
    {
        std::lock_guard guard(abrControllersLock_);
        const auto found = abrControllers_.find(sessionID);
        if (found == abrControllers_.end()) return std::nullopt;
        previousBitrate = found->second->currentBitrateBps();
        newBitrate = found->second->processReport(
            report.video_buffer_seconds(), report.audio_buffer_seconds(), maxSendDurationMs,
            report.estimated_throughput_bps(), report.frames_dropped_since_last_report(),
            AdaptiveBitrateController::Clock::now());
    }
    logger_.debug("[QMTEST] [ABR] Status report: session=" + sessionID +
                  ", videoBuf=" + formattedNumber("%.2f", report.video_buffer_seconds()) +
                  "s, audioBuf=" + formattedNumber("%.2f", report.audio_buffer_seconds()) +
                  "s, throughput=" + std::to_string(report.estimated_throughput_bps() / 1000) +
                  "kbps, clientDroppedFrames=" + std::to_string(report.frames_dropped_since_last_report()) +
                  ", currentBitrate=" + std::to_string(previousBitrate / 1000) +
                  "kbps, maxSendMs=" + formattedNumber("%.1f", maxSendDurationMs));
    if (!newBitrate) return std::nullopt;
    const auto facade = transcodingSessionManager_->getSession(sessionID);
    if (!facade) return std::nullopt;
    facade->encodePipeline()->setEncoderBitrate(static_cast<uint32_t>(*newBitrate / 1000));
    if (!coordinator) return std::nullopt;
    pb::BitrateChangeNotification notification;
    notification.set_session_id(sessionID);
    notification.set_new_bitrate_bps(*newBitrate);
    MessageEnvelope envelope = createStreamEnvelope(sessionID, false, "abr.bitrateChange");
    envelope.set(std::move(notification));
    try {
        coordinator->send(envelope, clientID);
    } catch (const std::exception&) {
        // The client learns of the change from the stream itself.
    }
    return std::nullopt;
}

}  // namespace quillmoor
