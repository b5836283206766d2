#pragma once

#include <cstdint>
#include <string>

#include "foundation/DecimalText.h"
#include "foundation/ServerConfiguration.h"

namespace quillmoor {

// A client-facing listener that the networking coordinator starts after the WebSocket server in
// every start attempt, in the order the listeners were added (the HLS file server, the long-poll
// server, the native media service). A listener that fails to start is logged and left down until
// the next attempt; it never fails the attempt.
class CoordinatedListener {
public:
    virtual ~CoordinatedListener() = default;

    // The listener's name in the coordinator's log lines, e.g. "HLS HTTP server".
    virtual std::string listenerName() const = 0;
    // Whether this attempt starts it (its switch in the configuration).
    virtual bool isEnabled(const ServerConfiguration& configuration) const = 0;
    // Starts it with this attempt's configuration; returns the port it listens on. Throws on failure.
    virtual uint16_t start(const ServerConfiguration& configuration) = 0;
    virtual void stop() = 0;
    // True when a new start attempt stops it first; false for a service that stays up across
    // attempts (its start() is simply called again) and stops only with the server.
    virtual bool stopsBeforeRestart() const = 0;

    // The line logged after a successful start.
    virtual std::string startedLogLine(uint16_t port) const {
        std::string line = listenerName() + " started on port ";
        appendDecimal(line, port);
        return line;
    }
};

}  // namespace quillmoor
