#pragma once

#include <exception>
#include <string>

#include "foundation/AppLogger.h"
#include "server/ServerMessageHandlers.h"

namespace quillmoor::catalogue {

// The answer of a catalogue request that is refused or failed: only `error_message` is set.
template <class Response>
MessageEnvelope refusal(const MessageEnvelope& request, const std::string& text) {
    Response response;
    response.set_error_message(text);
    return ServerMessageHandlers::makeResponseEnvelope(request, std::move(response));
}

// A failed store read: logged at error level under one text and answered under another, both
// followed by the error's description.
template <class Response>
MessageEnvelope storeFailure(const AppLogger& logger, const MessageEnvelope& request,
                             const std::string& logged, const std::string& answered,
                             const std::exception& error) {
    logger.error(logged + error.what());
    return refusal<Response>(request, answered + error.what());
}

}  // namespace quillmoor::catalogue
