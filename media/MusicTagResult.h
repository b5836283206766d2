#pragma once

#include <optional>
#include <string>

namespace quillmoor {

// The tags of one music file; every field optional.
struct MusicTagResult {
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<std::string> title;
    std::optional<int64_t> trackNumber;
    std::optional<int64_t> discNumber;
    std::optional<std::string> genre;
    std::optional<double> durationSeconds;
    std::optional<std::string> embeddedArtData;

    bool operator==(const MusicTagResult&) const = default;
};

}  // namespace quillmoor
