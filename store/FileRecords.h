#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tracks.pb.h"

namespace quillmoor {

// Identity of a file inside a library location: files.location_id + files.path. Equality and
// hashing follow Unicode canonical equivalence of both texts.
struct FileKey {
    std::string locationId;
    std::string path;

    // True when either text is empty.
    bool isIncomplete() const { return locationId.empty() || path.empty(); }
    bool operator==(const FileKey& other) const;
};

struct FileKeyHash {
    std::size_t operator()(const FileKey& key) const;
};

// One files row.
struct MediaFile {
    std::optional<int64_t> id;
    std::string locationId;
    std::string path;
    std::optional<double> durationSeconds;
    std::optional<int64_t> fileSizeBytes;
    std::optional<double> fileModificationDate;
    std::optional<int64_t> blurayPlaylist;
    double createdAt = 0;
    double updatedAt = 0;

    bool operator==(const MediaFile&) const = default;
};

// What a rescan needs to know of a stored file.
struct FileScanFingerprint {
    int64_t fileID = 0;
    std::optional<int64_t> fileSizeBytes;
    std::optional<double> fileModificationDate;
    bool hasDuration = false;

    // True when what the file system reports now shows the file unchanged.
    bool matches(std::optional<int64_t> fileSizeBytes, std::optional<double> fileModificationDate) const;
    bool operator==(const FileScanFingerprint&) const = default;
};

// Outcome of the last probe of a file (file_metadata.metadata_probe_status).
enum class FileMetadataProbeStatus { ok, unsupported, sidecarOnly, timeout, error };

std::string_view rawValue(FileMetadataProbeStatus status);
std::optional<FileMetadataProbeStatus> fileMetadataProbeStatusFromRawValue(std::string_view raw);

// One file_metadata row.
struct FileMetadataRecord {
    int64_t fileID = 0;
    double probedAt = 0;
    FileMetadataProbeStatus status = FileMetadataProbeStatus::ok;
    int32_t metadataProbeVersion = 1;
    std::optional<std::string> container;
    std::optional<std::string> videoCodec;
    std::optional<int32_t> videoWidth;
    std::optional<int32_t> videoHeight;
    std::optional<double> videoFrameRate;
    std::optional<int64_t> videoBitrate;
    std::optional<std::string> audioCodec;
    std::optional<int32_t> audioChannelCount;
    std::optional<int32_t> audioSampleRate;
    std::optional<int64_t> audioBitrate;
    std::optional<std::string> subtitleCodecsJSON;
    std::optional<std::string> subtitleLanguagesJSON;
    std::optional<std::string> colorPrimaries;
    std::optional<std::string> transferCharacteristics;
    std::optional<std::string> matrixCoefficients;
    std::optional<std::string> colorRange;
    std::optional<bool> isHDR;
    std::optional<std::string> videoTracksJSON;
    std::optional<std::string> audioTracksJSON;
    std::optional<std::string> subtitleTracksJSON;
    std::optional<std::string> extraMetadataJSON;
    std::optional<double> locationLatitude;
    std::optional<double> locationLongitude;
    std::optional<double> locationElevationMeters;
    std::optional<double> locationHorizontalErrorMeters;
    std::optional<std::string> locationName;
    std::optional<std::string> locationCountry;
    std::optional<std::string> locationCity;
    std::optional<std::string> locationSublocation;
    std::optional<double> locationMovementSpeedMetersPerSecond;
    std::optional<double> locationMovementDirectionDegrees;
    std::optional<double> locationCaptureDirectionDegrees;

    bool operator==(const FileMetadataRecord&) const = default;
};

// Progress of a metadata indexing pass.
struct FileMetadataIndexingProgress {
    int64_t processed = 0;
    int64_t remaining = 0;
    std::optional<std::string> currentPath;

    bool operator==(const FileMetadataIndexingProgress&) const = default;
};

// A video whose scrub thumbnails may be pre-generated.
struct ScrubThumbnailCacheFileCandidate {
    FileKey fileKey;
    double durationSeconds = 0;
    std::optional<int64_t> blurayPlaylist;

    bool operator==(const ScrubThumbnailCacheFileCandidate&) const = default;
};

// Sort key of a file search request: "name", "size", "mtime", "duration".
enum class FileSearchSortKey { name, size, mtime, duration };

std::string_view rawValue(FileSearchSortKey key);
std::optional<FileSearchSortKey> fileSearchSortKeyFromRawValue(std::string_view raw);

// A rejected file search request; `what()` is the message unchanged.
class FileSearchRequestError : public std::runtime_error {
public:
    enum class Kind { badRequest };
    static FileSearchRequestError badRequest(const std::string& message) { return FileSearchRequestError(message); }
    Kind kind() const { return Kind::badRequest; }
    std::string message() const { return what(); }

private:
    explicit FileSearchRequestError(const std::string& message) : std::runtime_error(message) {}
};

// Sort value of a row: a text (sort key name) or a number (size, mtime, duration; -1 for NULL).
using FileSearchCursorValue = std::variant<std::string, double>;

// Position after the last row of a result page; `fileID` breaks ties between equal sort values.
struct FileSearchCursor {
    FileSearchCursorValue sortValue;
    int64_t fileID = 0;

    // Base64 of the compact JSON {"file_id","type","value","version":1}; none when it cannot be made.
    std::optional<std::string> encoded() const;
    // Throws FileSearchRequestError::badRequest("Malformed file search cursor") for any invalid text.
    static FileSearchCursor decode(std::string_view encoded);

    bool operator==(const FileSearchCursor&) const = default;
};

// One hit of a file search: files left-joined with file_metadata. No equality, not coded.
struct FileSearchResult {
    int64_t fileID = 0;
    FileKey fileKey;
    std::string fileName;
    std::optional<int64_t> fileSize;
    std::optional<double> modificationDate;
    std::optional<double> durationSeconds;
    std::optional<std::string> videoCodec;
    std::optional<int32_t> width;
    std::optional<int32_t> height;
    std::optional<double> frameRate;
    std::optional<bool> isHDR;
    std::optional<std::string> colorPrimaries;
    std::optional<std::string> transferCharacteristics;
    std::optional<std::string> matrixCoefficients;
    std::optional<std::string> colorRange;
    std::optional<std::string> audioCodec;
    std::optional<int32_t> audioChannels;
    std::optional<int32_t> audioSampleRate;
    std::optional<std::string> container;
    std::vector<std::string> subtitleLanguages;
    // Raw probe status text; absent when the file was never probed.
    std::optional<std::string> probeStatus;
    std::optional<std::string> extraMetadataJSON;
    std::vector<pb::VideoTrackInfo> videoTracks;
    std::vector<pb::AudioTrackInfo> audioTracks;
    std::vector<pb::SubtitleTrackInfo> subtitleTracks;
    pb::FileLocationInfo location;
};

// Facet values offered for refining a file search.
struct FileFacetSeedChip {
    std::string label;
    std::string token;
    bool operator==(const FileFacetSeedChip&) const = default;
};

struct FileFacetSeeds {
    std::vector<std::string> containers;
    std::vector<std::string> videoCodecs;
    std::vector<std::string> audioCodecs;
    std::vector<std::string> resolutions;
    std::vector<std::string> frameRates;
    std::vector<std::string> colorSpaces;
    std::vector<std::string> hdr;
    std::vector<FileFacetSeedChip> locationChips;
    bool operator==(const FileFacetSeeds&) const = default;
};

struct FileFacetAvailabilityStateChip {
    std::string label;
    std::string token;
    int64_t count = 0;
    bool isSelected = false;
    bool isAvailable = false;
    bool operator==(const FileFacetAvailabilityStateChip&) const = default;
};

struct FileFacetAvailabilityStateGroup {
    std::string title;
    std::string tokenKey;
    std::vector<FileFacetAvailabilityStateChip> chips;
    bool operator==(const FileFacetAvailabilityStateGroup&) const = default;
};

// JSON forms: FileKey ("locationId", "path", both required), MediaFile (field names; absent
// optionals left out; times as seconds since 1970), FileMetadataProbeStatus (its raw value).
void to_json(nlohmann::json& json, const FileKey& value);
void from_json(const nlohmann::json& json, FileKey& value);
void to_json(nlohmann::json& json, const MediaFile& value);
void from_json(const nlohmann::json& json, MediaFile& value);
void to_json(nlohmann::json& json, FileMetadataProbeStatus value);
void from_json(const nlohmann::json& json, FileMetadataProbeStatus& value);

}  // namespace quillmoor

template <>
struct std::hash<quillmoor::FileKey> {
    std::size_t operator()(const quillmoor::FileKey& key) const { return quillmoor::FileKeyHash{}(key); }
};
