#pragma once

#include <stdexcept>
#include <string>

namespace quillmoor {

// Errors of the networking coordinator; `what()` is the user-facing description.
class NetworkingCoordinatorError : public std::runtime_error {
public:
    enum class Kind { certificateInitializationFailed, serverStartFailed, messageRoutingFailed, serverNotStarted };

    static constexpr const char* kNoMessageInEnvelope = "No message in envelope";

    // "Certificate initialization failed: " + text
    static NetworkingCoordinatorError certificateInitializationFailed(const std::string& text);
    // "Server failed to start: " + text
    static NetworkingCoordinatorError serverStartFailed(const std::string& text);
    // "Message routing failed: " + text
    static NetworkingCoordinatorError messageRoutingFailed(const std::string& text);
    // "Server is not started"
    static NetworkingCoordinatorError serverNotStarted();

    Kind kind() const { return kind_; }
    // The text the case carries (empty for serverNotStarted).
    const std::string& detail() const { return detail_; }

private:
    NetworkingCoordinatorError(Kind kind, const std::string& description, std::string detail);

    Kind kind_;
    std::string detail_;
};

}  // namespace quillmoor
