#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "library/LocationIdentifier.h"

namespace quillmoor {

// How a scan (or another maintenance stage) was started.
enum class MaintenanceTrigger { scheduled, manual };

// The result of one maintenance stage run.
template <class Value>
struct StageRunOutcome {
    enum class Kind { completed, skipped, failed, cancelled };
    Kind kind = Kind::cancelled;
    std::optional<Value> value;  // completed
    std::string message;         // skipped: the reason; failed: the message

    static StageRunOutcome completed(Value value) { return {Kind::completed, std::move(value), {}}; }
    static StageRunOutcome skipped(std::string reason) {
        return {Kind::skipped, std::nullopt, std::move(reason)};
    }
    static StageRunOutcome failed(std::string message) {
        return {Kind::failed, std::nullopt, std::move(message)};
    }
    static StageRunOutcome cancelled() { return {Kind::cancelled, std::nullopt, {}}; }
    bool operator==(const StageRunOutcome&) const = default;
};

// Progress of a scan or of one of its after-scan phases.
struct ScanProgress {
    std::string currentPath;
    int64_t filesScanned = 0;
    int64_t totalFiles = 0;
    bool isComplete = false;
    std::optional<std::string> statusText;
    bool operator==(const ScanProgress&) const = default;
};

// One item that discovery found.
struct DiscoveredMedia {
    enum class Kind { file, blurayDisc };
    Kind kind = Kind::file;
    // file: the stored path of the file (absolute local path, or the remote location's URL form);
    // blurayDisc: the absolute path of a local folder holding a disc structure.
    std::string absolutePath;
    LocationIdentifier sourceLocation;

    static DiscoveredMedia file(std::string path, LocationIdentifier location) {
        return {Kind::file, std::move(path), std::move(location)};
    }
    static DiscoveredMedia blurayDisc(std::string path, LocationIdentifier location) {
        return {Kind::blurayDisc, std::move(path), std::move(location)};
    }
};

class LibraryScannerError : public std::runtime_error {
  public:
    enum class Kind {
        metadataExtractionFailed,
        scanInProgress,
        noLocationsConfigured,
        cleanupInProgress,
        validationInProgress,
        locationsStillLoading,
    };
    explicit LibraryScannerError(Kind kind, std::string_view path = {});
    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

struct NamedCount {
    std::string name;
    int64_t count = 0;
    bool operator==(const NamedCount&) const = default;
};

// What a completed scan added.
struct LibraryScanSummary {
    std::vector<std::string> unreachableLocations;
    int64_t newMovieCount = 0;
    std::vector<std::string> newMovieTitles;
    int64_t newEpisodeCount = 0;
    std::vector<NamedCount> newEpisodesByShow;
    int64_t newAlbumCount = 0;
    int64_t newSongCount = 0;
    std::vector<NamedCount> newSongsByAlbum;
    int64_t artworkFailed = 0;
    bool operator==(const LibraryScanSummary&) const = default;
};

using LibraryScanOutcome = StageRunOutcome<LibraryScanSummary>;

}  // namespace quillmoor
