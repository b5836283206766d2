#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/AppLogger.h"

namespace quillmoor {

// Advertises one DNS-SD service through the Avahi daemon, on its own Avahi polling thread.
// When no daemon answers, advertising is skipped with one log line; the server runs regardless.
class BonjourAdvertiser {
public:
    struct Service {
        std::string name;
        std::string type;
        uint16_t port = 0;
        // TXT record entries, in order.
        std::vector<std::pair<std::string, std::string>> txt;
    };

    BonjourAdvertiser();
    // Withdraws the service.
    ~BonjourAdvertiser();
    BonjourAdvertiser(const BonjourAdvertiser&) = delete;
    BonjourAdvertiser& operator=(const BonjourAdvertiser&) = delete;

    // Starts advertising; false (after one log line) when the Avahi daemon cannot be reached.
    bool start(Service service);
    // Withdraws the service; harmless when nothing is advertised.
    void stop();

    // Internal state shared with the Avahi callbacks.
    struct State;

private:
    std::shared_ptr<State> state_;
    AppLogger logger_{"BonjourAdvertiser"};
};

}  // namespace quillmoor
