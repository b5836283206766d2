#include "networking/MessageRouter.h"

#include <exception>
#include <future>
#include <memory>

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
    registerAsyncHandler(type, [handler = std::move(handler)](
                                   const MessageEnvelope& envelope, const std::string& clientID,
                                   const Reply& reply) { reply(handler(envelope, clientID), nullptr); });
}

void MessageRouter::registerAsyncHandler(pb::MessageType type, AsyncHandler handler) {
    {
        std::lock_guard lock(mutex_);
        handlers_.insert_or_assign(static_cast<int>(type), std::move(handler));
    }
    logger_.debug("Registered handler for message type: " + typeNumber(type));
}

namespace {

// Calls the completion exactly once: with the answer, or with none when the reply is dropped
// unanswered.
struct PendingReply {
    MessageRouter::Completion completion;
    AppLogger logger;
    MessageEnvelope request;
    std::mutex mutex;
    bool answered = false;

    void finish(std::optional<MessageEnvelope> reply) {
        {
            std::lock_guard lock(mutex);
            if (answered) return;
            answered = true;
        }
        completion(std::move(reply));
    }
    ~PendingReply() {
        if (!answered) completion(std::nullopt);
    }
};

}  // namespace

void MessageRouter::routeMessage(const MessageEnvelope& envelope, const std::string& clientID,
                                 Completion completion) const {
    const pb::MessageType type = envelope.messageType();
    logger_.debug("Routing message: type=" + typeNumber(type) + ", clientId = " + clientID +
                  ", requestID=" + identifierPrefix(envelope.requestID()));

    AsyncHandler handler;
    {
        std::lock_guard lock(mutex_);
        const auto found = handlers_.find(static_cast<int>(type));
        if (found != handlers_.end()) handler = found->second;
    }
    if (!handler) {
        logger_.warning("No handler registered for message type: " + typeNumber(type));
        completion(std::nullopt);
        return;
    }

    // The reply may come after the router is gone: it holds what it needs itself.
    auto pending =
        std::shared_ptr<PendingReply>(new PendingReply{std::move(completion), logger_, envelope, {}, false});
    Reply reply = [pending](std::optional<MessageEnvelope> answer, std::exception_ptr error) {
        if (error) {
            pending->finish(failureReply(pending->logger, pending->request, error));
            return;
        }
        if (answer) {
            pending->logger.debug("Handler returned response for requestID=" +
                                  identifierPrefix(pending->request.requestID()));
        } else {
            pending->logger.debug("Handler completed without response (fire-and-forget)");
        }
        pending->finish(std::move(answer));
    };
    try {
        handler(envelope, clientID, reply);
    } catch (...) {
        reply(std::nullopt, std::current_exception());
    }
}

std::optional<MessageEnvelope> MessageRouter::routeMessage(const MessageEnvelope& envelope,
                                                           const std::string& clientID) const {
    auto promise = std::make_shared<std::promise<std::optional<MessageEnvelope>>>();
    auto future = promise->get_future();
    routeMessage(envelope, clientID,
                 [promise](std::optional<MessageEnvelope> reply) { promise->set_value(std::move(reply)); });
    return future.get();
}

MessageEnvelope MessageRouter::failureReply(const AppLogger& logger, const MessageEnvelope& request,
                                            std::exception_ptr error) {
    std::string description;
    int32_t code = RouterErrorCode::handlerFailed;
    try {
        std::rethrow_exception(error);
    } catch (const FileSearchRequestError& failure) {
        description = failure.what();
        code = RouterErrorCode::invalidRequest;
    } catch (const NetworkingCoordinatorError& failure) {
        description = failure.what();
        if (failure.kind() == NetworkingCoordinatorError::Kind::messageRoutingFailed &&
            failure.detail().find(NetworkingCoordinatorError::kNoMessageInEnvelope) != std::string::npos) {
            code = RouterErrorCode::invalidRequest;
        }
    } catch (const std::exception& failure) {
        description = failure.what();
    } catch (...) {
        description = "Unknown error";
    }
    logger.error("Handler failed for message type " + typeNumber(request.messageType()) + ": " + description);
    return errorResponse(request, description, code);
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
