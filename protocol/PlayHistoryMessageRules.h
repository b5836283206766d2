#pragma once

#include "history.pb.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillmoor {

// How play history kinds and identifiers travel between the messages and the store.
class PlayHistoryMessageRules {
public:
    static constexpr std::string_view filePathRequiredMessage = "file_path is required";
    static constexpr std::string_view mediaTypeRequiredMessage = "media_type is required";

    // "movie", "show" or "music"; none for UNSPECIFIED and undeclared values.
    static std::optional<std::string_view> storedMediaType(pb::PlayHistoryMediaType type);
    // The kind of a stored text; UNSPECIFIED for any other text.
    static pb::PlayHistoryMediaType mediaType(std::string_view storedText);
    // A catalogue identifier of a request: 0 or less means none.
    static std::optional<int64_t> catalogueId(int64_t requested);
    // A path that is empty or holds only white space and line breaks is refused.
    static bool blankPath(std::string_view filePath);
};

}  // namespace quillmoor
