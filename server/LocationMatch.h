#pragma once

#include <string>

namespace quillmoor {

// A place inside a library location: the location's UUID string and the "/"-separated path
// relative to its root ("" for the root itself, never starting with "/").
struct LocationMatch {
    std::string locationUUID;
    std::string relativePath;

    bool operator==(const LocationMatch&) const = default;
};

}  // namespace quillmoor
