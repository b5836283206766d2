#include "networking/MessageRouter.h"

#include <exception>

#include "networking/IdentifierPrefix.h"
#include "networking/NetworkingCoordinatorError.h"
#include "protocol/RouterErrorCode.h"
#include "store/FileRecords.h"

namespace quillmoor {

namespace {

std::string typeNumber(pb::MessageType type) { return std::to_string(static_cast<int>(type)); }

}  // namespace

MessageRouter::MessageRouter(std::string label) : logger_("MessageRouter[" + label + "]"), label_(std::move(label)) {}

void MessageRouter::registerHandler(pb::MessageType type, Handler handler) {
    {
        std::lock_guard lock(mutex_);
        handlers_.insert_or_assign(static_cast<int>(type), std::move(handler));
    }
    logger_.debug("Registered handler for message type: " + typeNumber(type));
}

std::optional<MessageEnvelope> MessageRouter::routeMessage(const MessageEnvelope& envelope,
                                                          const std::string& clientID) const {
    const pb::MessageType type = envelope.messageType();
    logger_.debug("Routing message: type=" + typeNumber(type) + ", clientId = " + clientID +
                  ", requestID=" + identifierPrefix(envelope.requestID()));

    Handler handler;
    {
        std::lock_guard lock(mutex_);
        const auto found = handlers_.find(static_cast<int>(type));
        if (found != handlers_.end()) handler = found->second;
    }
    if (!handler) {
        logger_.warning("No handler registered for message type: " + typeNumber(type));
        return std::nullopt;
    }

    std::string description;
    int32_t code = RouterErrorCode::handlerFailed;
    try {
        std::optional<MessageEnvelope> reply = handler(envelope, clientID);
        if (reply) {
            logger_.debug("Handler returned response for requestID=" + identifierPrefix(envelope.requestID()));
        } else {
            logger_.debug("Handler completed without response (fire-and-forget)");
        }
        return reply;
    } catch (const FileSearchRequestError& error) {
        description = error.what();
        code = RouterErrorCode::invalidRequest;
    } catch (const NetworkingCoordinatorError& error) {
        description = error.what();
        if (error.kind() == NetworkingCoordinatorError::Kind::messageRoutingFailed &&
            error.detail().find(NetworkingCoordinatorError::kNoMessageInEnvelope) != std::string::npos) {
            code = RouterErrorCode::invalidRequest;
        }
    } catch (const std::exception& error) {
        description = error.what();
    } catch (...) {
        description = "Unknown error";
    }
    logger_.error("Handler failed for message type " + typeNumber(type) + ": " + description);
    return errorResponse(envelope, description, code);
}

MessageEnvelope MessageRouter::errorResponse(const MessageEnvelope& request, const std::string& description,
                                             int32_t code) {
    MessageEnvelope response;
    response.setCorrelationID(request.requestID());
    response.setMessageType(pb::MESSAGE_TYPE_CONTROL_RESPONSE);
    response.setErrorMessage(description);
    response.setErrorCode(code);
    return response;
}

}  // namespace quillmoor
