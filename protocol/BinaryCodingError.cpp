#include "protocol/BinaryCodingError.h"

#include <string>

namespace quillmoor {

BinaryCodingError::BinaryCodingError(Kind kind)
    : std::runtime_error(std::string(describe(kind))), kind_(kind) {}

std::string_view BinaryCodingError::describe(Kind kind) {
    switch (kind) {
        case Kind::truncatedInput:
            return "truncated input";
        case Kind::malformedInput:
            return "malformed input";
        case Kind::invalidUTF8:
            return "invalid UTF-8";
        case Kind::depthExceeded:
            return "depth exceeded";
        case Kind::tooLarge:
            return "message too large";
    }
    return "unknown coding error";
}

}  // namespace quillmoor
