#pragma once

#include <stdexcept>
#include <string>

namespace quillmoor {

// A failure of the secrets store. An unreadable store is never taken for an empty one.
class KeychainError : public std::runtime_error {
public:
    enum class Kind {
        unreadable,    // the secrets file or a protected file exists but cannot be read
        malformed,     // the secrets file cannot be parsed
        writeFailed,   // a secret could not be stored or removed
        invalidName,   // a protected file name that is not a plain file name
    };

    KeychainError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}

    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

}  // namespace quillmoor
