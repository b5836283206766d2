#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillmoor {

// The stored IPTV catalogue of one provider: the provider row, its categories, its channels and
// its programme guide. Times are seconds since 1970-01-01 00:00:00 UTC, fractions kept.

struct IPTVProviderRow {
    std::string id;
    std::string displayName;
    // "m3u" or "xtream".
    std::string providerType;
    std::optional<double> lastSyncedAt;
    std::optional<std::string> lastSyncError;
    double createdAt = 0;

    bool operator==(const IPTVProviderRow&) const = default;
};

struct IPTVProviderUpsert {
    std::string id;
    std::string displayName;
    std::string providerType;
    double createdAt = 0;

    bool operator==(const IPTVProviderUpsert&) const = default;
};

struct IPTVCategoryRow {
    int64_t id = 0;
    std::string providerId;
    // Absent when the source names the category only by its title (M3U groups).
    std::optional<std::string> externalId;
    std::string name;
    int64_t sortOrder = 0;

    bool operator==(const IPTVCategoryRow&) const = default;
};

struct IPTVCategoryUpsert {
    std::optional<std::string> externalId;
    std::string name;
    int64_t sortOrder = 0;

    bool operator==(const IPTVCategoryUpsert&) const = default;
};

struct IPTVChannelRow {
    int64_t id = 0;
    std::string providerId;
    std::optional<int64_t> categoryId;
    std::string externalId;
    std::optional<std::string> tvgId;
    std::optional<std::string> channelNumber;
    std::string name;
    std::optional<std::string> logoUrl;
    std::string streamUrl;
    std::string streamFormat;
    int64_t sortOrder = 0;
    bool isHidden = false;

    bool operator==(const IPTVChannelRow&) const = default;
};

struct IPTVChannelUpsert {
    std::string externalId;
    std::optional<std::string> categoryExternalId;
    std::optional<std::string> categoryName;
    std::optional<std::string> tvgId;
    std::optional<std::string> channelNumber;
    std::string name;
    std::optional<std::string> logoUrl;
    std::string streamUrl;
    std::string streamFormat;
    int64_t sortOrder = 0;

    bool operator==(const IPTVChannelUpsert&) const = default;
};

struct IPTVEPGProgramRow {
    int64_t id = 0;
    std::string providerId;
    std::string tvgId;
    double startTime = 0;
    double endTime = 0;
    std::string title;
    std::optional<std::string> description;

    bool operator==(const IPTVEPGProgramRow&) const = default;
};

struct IPTVEPGProgramUpsert {
    std::string tvgId;
    double startTime = 0;
    double endTime = 0;
    std::string title;
    std::optional<std::string> description;

    bool operator==(const IPTVEPGProgramUpsert&) const = default;
};

// The programme on air at a moment and the next one to start after it.
struct IPTVEPGNowNext {
    std::optional<IPTVEPGProgramRow> now;
    std::optional<IPTVEPGProgramRow> next;

    bool operator==(const IPTVEPGNowNext&) const = default;
};

}  // namespace quillmoor
