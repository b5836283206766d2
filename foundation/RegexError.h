#pragma once

#include <stdexcept>
#include <string>

namespace quillmoor {

// A failure of a regular expression: a pattern ICU does not accept, a replacement template that
// names a missing group, or a match that ran past its time limit.
class RegexError : public std::runtime_error {
public:
    enum class Kind {
        invalidPattern,
        invalidReplacement,
        timeLimitExceeded,
        matchFailed,
    };

    RegexError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}

    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

}  // namespace quillmoor
