#include "library/LocationType.h"

namespace quillmoor {

namespace {

struct LocationTypeTexts {
    std::string_view raw;
    std::string_view label;
    std::string_view icon;
};

constexpr std::array<LocationTypeTexts, 6> texts{{
    {"movies", "Movies", "film"},
    {"shows", "TV Shows", "tv"},
    {"music", "Music", "music.note"},
    {"pictures", "Pictures", "photo.on.rectangle"},
    {"youtube", "YouTube", "play.rectangle"},
    {"general", "General", "folder"},
}};

const LocationTypeTexts& textsOf(LocationType type) {
    return texts[static_cast<size_t>(type)];
}

}  // namespace

std::string_view rawValue(LocationType type) {
    return textsOf(type).raw;
}
std::string_view displayLabel(LocationType type) {
    return textsOf(type).label;
}
std::string_view iconName(LocationType type) {
    return textsOf(type).icon;
}

std::optional<LocationType> locationTypeFromRawValue(std::string_view raw) {
    for (LocationType type : allLocationTypes) {
        if (rawValue(type) == raw) return type;
    }
    return std::nullopt;
}

}  // namespace quillmoor
