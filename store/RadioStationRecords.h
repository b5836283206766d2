#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillmoor {

// One saved internet radio station (a `radio_stations` row). Times are seconds since 1970 UTC.
struct RadioStationRow {
    int64_t id = 0;
    std::optional<std::string> stationUUID;
    std::string name;
    std::string streamURL;
    std::optional<std::string> homepage;
    std::optional<std::string> faviconURL;
    std::optional<std::string> tags;
    std::optional<std::string> countryCode;
    std::optional<std::string> language;
    std::optional<std::string> codec;
    int64_t bitrate = 0;
    bool isHLS = false;
    int64_t sortOrder = 0;
    double addedAt = 0;
    std::optional<double> lastPlayedAt;
    std::optional<std::string> unavailableReason;

    bool operator==(const RadioStationRow&) const = default;
};

// A station to add.
struct RadioStationInsert {
    std::optional<std::string> stationUUID;
    std::string name;
    std::string streamURL;
    std::optional<std::string> homepage;
    std::optional<std::string> faviconURL;
    std::optional<std::string> tags;
    std::optional<std::string> countryCode;
    std::optional<std::string> language;
    std::optional<std::string> codec;
    int64_t bitrate = 0;
    bool isHLS = false;

    bool operator==(const RadioStationInsert&) const = default;
};

}  // namespace quillmoor
