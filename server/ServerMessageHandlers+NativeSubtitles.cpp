#include <exception>

#include "foundation/WhitespaceTrimming.h"
#include "media/NativeSubtitleExtractionSession.h"
#include "networking/ClientConnection.h"
#include "networking/IdentifierPrefix.h"
#include "networking/NetworkingCoordinator.h"
#include "networking/WebSocketServer.h"
#include "server/ServerMessageHandlers.h"

namespace quillmoor {

namespace {

constexpr const char* kNativeSubtitleEvent = "native.subtitleData";

}  // namespace

void ServerMessageHandlers::startNativeSubtitleStreaming(
    const std::weak_ptr<ServerMessageHandlers>& handlers,
    const std::shared_ptr<NativeSubtitleExtractionSession>& session, const std::string& sessionID,
    const std::string& clientID) {
    if (const std::shared_ptr<ServerMessageHandlers> self = handlers.lock()) {
        self->startNativeSubtitleStreaming(session, sessionID, clientID);
    }
}

void ServerMessageHandlers::startNativeSubtitleStreaming(
    const std::shared_ptr<NativeSubtitleExtractionSession>& session, const std::string& sessionID,
    const std::string& clientID) {
    const std::string sessionPrefix = identifierPrefix(trimmingWhitespaceAndNewlines(sessionID));
    std::shared_ptr<ClientConnection> connection;
    if (const std::shared_ptr<NetworkingCoordinator> coordinator = coordinator_.lock()) {
        if (const std::shared_ptr<WebSocketServer> server = coordinator->server()) {
            connection = server->connection(clientID);
        }
    }
    if (!connection) {
        logger_.info("Native subtitle streaming skipped: no client connection (clientID=" +
                     identifierPrefix(clientID) + ", sessionID=" + sessionPrefix + ")");
        session->stop();
        return;
    }

    std::shared_ptr<SubtitleCueStream> cues;
    try {
        cues = session->start();
    } catch (const std::exception& error) {
        logger_.warning("Native subtitle extraction unavailable for session " + sessionPrefix + ": " +
                        error.what());
        session->stop();
        return;
    }

    const MessageSerializer serializer;
    int64_t sent = 0;
    while (std::optional<pb::SubtitleData> cue = cues->next()) {
        try {
            const MessageEnvelope envelope =
                createStreamEnvelope(sessionID, std::move(*cue), false, kNativeSubtitleEvent);
            connection->sendStreamData(serializer.serialize(envelope));
        } catch (const std::exception& error) {
            logger_.info("Native subtitle streaming ended (send failed): sessionID=" + sessionPrefix +
                         " sent=" + std::to_string(sent) + " error=" + error.what());
            session->stop();
            return;
        }
        ++sent;
    }
    logger_.info("Native subtitle streaming finished: sessionID=" + sessionPrefix +
                 " cues=" + std::to_string(sent));
}

}  // namespace quillmoor
