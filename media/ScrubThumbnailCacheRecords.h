#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "store/FileRecords.h"

namespace quillmoor {

using ScrubClock = std::chrono::system_clock;

// One requested scrub pass: who asked ("manual" for a pass started by hand) and when.
struct ScrubThumbnailCacheRunRequest {
    std::string id;
    std::string trigger;
    ScrubClock::time_point startedAt;

    // A new request with a fresh random identifier, made now.
    static ScrubThumbnailCacheRunRequest make(std::string trigger);

    bool operator==(const ScrubThumbnailCacheRunRequest&) const = default;
};

// The counters of the current or last scrub pass.
struct ScrubThumbnailCacheSnapshot {
    int64_t eligibleVideos = 0;
    int64_t completeVideos = 0;
    int64_t pendingVideos = 0;
    int64_t failedVideos = 0;
    int64_t skippedVideos = 0;
    int64_t totalThumbnails = 0;
    int64_t cachedThumbnails = 0;
    int64_t generatedThumbnails = 0;
    // When a pass last ended inside its video loop; stored as seconds since 2001-01-01 UTC.
    std::optional<ScrubClock::time_point> lastRunAt;

    bool operator==(const ScrubThumbnailCacheSnapshot&) const = default;

    // Field names as keys in declaration order; `lastRunAt` only when present.
    nlohmann::ordered_json toJSON() const;
    // Throws nlohmann::json::exception when a counter is missing or not an integer.
    static ScrubThumbnailCacheSnapshot fromJSON(const nlohmann::json& json);
};

// One video of the latest pass that still misses thumbnails.
struct ScrubThumbnailCacheFailure {
    std::string path;
    std::string errorDescription;
    ScrubClock::time_point failedAt;
    int64_t cachedThumbnails = 0;
    int64_t missingThumbnails = 0;
    int64_t generatedThumbnails = 0;

    bool operator==(const ScrubThumbnailCacheFailure&) const = default;

    // "3 cached • 9 missing", with " • 2 generated before failure" when any were generated.
    std::string countsSummary() const;

    // `failedAt` as an internet date-time in UTC without fractional seconds.
    nlohmann::json toJSON() const;
    // Throws nlohmann::json::exception (or std::invalid_argument for a bad date) on bad input.
    static ScrubThumbnailCacheFailure fromJSON(const nlohmann::json& json);
};

struct ScrubThumbnailCacheFailureHash {
    std::size_t operator()(const ScrubThumbnailCacheFailure& failure) const;
};

// The catalogue's candidate rows, ScrubThumbnailCacheFileCandidate, come from store/FileRecords.h.

// Seconds since 2001-01-01 00:00:00 UTC, the epoch of stored moments.
double scrubSecondsSinceReferenceDate(ScrubClock::time_point time);
ScrubClock::time_point scrubDateFromReferenceSeconds(double seconds);

// "2025-01-31T03:12:45Z" and back; parsing throws std::invalid_argument on any other form.
std::string formatInternetDateTime(ScrubClock::time_point time);
ScrubClock::time_point parseInternetDateTime(const std::string& text);

}  // namespace quillmoor
