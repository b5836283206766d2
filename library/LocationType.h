#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quillmoor {

// The media type the owner assigns to a location. The raw text is its stable identifier and its
// stored form.
enum class LocationType { movies, shows, music, pictures, youtube, general };

// Every case in its fixed order.
inline constexpr std::array<LocationType, 6> allLocationTypes{LocationType::movies,  LocationType::shows,
                                                              LocationType::music,   LocationType::pictures,
                                                              LocationType::youtube, LocationType::general};

std::string_view rawValue(LocationType type);
std::optional<LocationType> locationTypeFromRawValue(std::string_view raw);
// The label shown by the location views ("Movies", "TV Shows", ...).
std::string_view displayLabel(LocationType type);
// The icon name shown by the location views ("film", "tv", ...).
std::string_view iconName(LocationType type);

}  // namespace quillmoor
