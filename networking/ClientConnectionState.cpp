#include "networking/ClientConnectionState.h"

namespace quillmoor {

std::string ClientConnectionState::description() const {
    auto withError = [this](const char* name) {
        return std::string(name) + "(" + (error ? error->message() : std::string("nil")) + ")";
    };
    switch (kind) {
        case Kind::setup:
            return "setup";
        case Kind::waiting:
            return withError("waiting");
        case Kind::ready:
            return "ready";
        case Kind::failed:
            return withError("failed");
        case Kind::cancelled:
            return "cancelled";
    }
    return "unknown";
}

}  // namespace quillmoor
