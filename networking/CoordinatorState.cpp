#include "networking/CoordinatorState.h"

#include "foundation/DecimalText.h"

namespace quillmoor {

std::string CoordinatorState::description() const {
    switch (kind) {
        case Kind::idle:
            return "Idle";
        case Kind::serverStarting:
            return "Server Starting";
        case Kind::serverRunning: {
            std::string text = "Server Running (";
            appendDecimal(text, clientCount);
            return text + " clients)";
        }
        case Kind::serverFailed:
            return "Server Failed: " + failureMessage;
    }
    return {};
}

}  // namespace quillmoor
