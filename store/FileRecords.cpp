#include "foundation/Base64.h"
#include "store/FileRecords.h"

#include <array>
#include <cmath>
#include <utility>

#include "foundation/Text.h"
#include "store/RecordCoding.h"

namespace quillmoor {

using record_coding::put;
using record_coding::take;

namespace {

constexpr std::array<std::pair<FileMetadataProbeStatus, std::string_view>, 5> kProbeStatuses = {{
    {FileMetadataProbeStatus::ok, "ok"},
    {FileMetadataProbeStatus::unsupported, "unsupported"},
    {FileMetadataProbeStatus::sidecarOnly, "sidecar_only"},
    {FileMetadataProbeStatus::timeout, "timeout"},
    {FileMetadataProbeStatus::error, "error"},
}};

constexpr std::array<std::pair<FileSearchSortKey, std::string_view>, 4> kSortKeys = {{
    {FileSearchSortKey::name, "name"},
    {FileSearchSortKey::size, "size"},
    {FileSearchSortKey::mtime, "mtime"},
    {FileSearchSortKey::duration, "duration"},
}};

constexpr std::string_view kMalformedCursor = "Malformed file search cursor";

}  // namespace

bool FileKey::operator==(const FileKey& other) const {
    return text::canonicallyEqual(locationId, other.locationId) && text::canonicallyEqual(path, other.path);
}

std::size_t FileKeyHash::operator()(const FileKey& key) const {
    const std::size_t first = std::hash<std::string>{}(text::nfc(key.locationId));
    const std::size_t second = std::hash<std::string>{}(text::nfc(key.path));
    return first ^ (second + 0x9e3779b97f4a7c15ULL + (first << 6) + (first >> 2));
}

bool FileScanFingerprint::matches(std::optional<int64_t> size, std::optional<double> time) const {
    if (!size && !time) return false;
    if (size && (!fileSizeBytes || *fileSizeBytes != *size)) return false;
    if (!time) return true;
    if (!fileModificationDate) return false;
    return std::fabs(*fileModificationDate - *time) <= 0.001;
}

std::string_view rawValue(FileMetadataProbeStatus status) { return record_coding::rawValueIn(kProbeStatuses, status); }

std::optional<FileMetadataProbeStatus> fileMetadataProbeStatusFromRawValue(std::string_view raw) {
    return record_coding::caseFor(kProbeStatuses, raw);
}

std::string_view rawValue(FileSearchSortKey key) { return record_coding::rawValueIn(kSortKeys, key); }

std::optional<FileSearchSortKey> fileSearchSortKeyFromRawValue(std::string_view raw) {
    return record_coding::caseFor(kSortKeys, raw);
}

std::optional<std::string> FileSearchCursor::encoded() const {
    nlohmann::json object = nlohmann::json::object();
    object["version"] = 1;
    object["file_id"] = fileID;
    if (const auto* number = std::get_if<double>(&sortValue)) {
        if (!std::isfinite(*number)) return std::nullopt;
        object["type"] = "number";
        object["value"] = *number;
    } else {
        object["type"] = "text";
        object["value"] = std::get<std::string>(sortValue);
    }
    try {
        // nlohmann keeps object members sorted by name: file_id, type, value, version.
        return base64Encode(object.dump());
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

FileSearchCursor FileSearchCursor::decode(std::string_view encoded) {
    const auto fail = [] { return FileSearchRequestError::badRequest(std::string(kMalformedCursor)); };
    const auto bytes = base64DecodeText(encoded);
    if (!bytes) throw fail();
    const auto object = nlohmann::json::parse(*bytes, nullptr, false);
    if (object.is_discarded() || !object.is_object()) throw fail();
    const auto version = object.find("version");
    if (version == object.end() || !version->is_number_integer() || version->get<int64_t>() != 1) throw fail();
    const auto type = object.find("type");
    if (type == object.end() || !type->is_string()) throw fail();
    const auto fileID = object.find("file_id");
    if (fileID == object.end() || !fileID->is_number()) throw fail();
    FileSearchCursor cursor;
    if (fileID->is_number_integer()) {
        cursor.fileID = fileID->get<int64_t>();
    } else {
        const double value = fileID->get<double>();
        if (!std::isfinite(value) || std::fabs(value) >= 9.2e18) throw fail();
        cursor.fileID = static_cast<int64_t>(value);
    }
    const auto value = object.find("value");
    const auto kind = type->get<std::string>();
    if (kind == "text") {
        if (value == object.end() || !value->is_string()) throw fail();
        cursor.sortValue = value->get<std::string>();
    } else if (kind == "number") {
        if (value == object.end() || !value->is_number()) throw fail();
        cursor.sortValue = value->get<double>();
    } else {
        throw fail();
    }
    return cursor;
}

void to_json(nlohmann::json& json, const FileKey& value) {
    json = nlohmann::json::object();
    put(json, "locationId", value.locationId);
    put(json, "path", value.path);
}

void from_json(const nlohmann::json& json, FileKey& value) {
    FileKey key;
    take(json, "locationId", key.locationId);
    take(json, "path", key.path);
    value = std::move(key);
}

void to_json(nlohmann::json& json, const MediaFile& value) {
    json = nlohmann::json::object();
    put(json, "id", value.id);
    put(json, "locationId", value.locationId);
    put(json, "path", value.path);
    put(json, "durationSeconds", value.durationSeconds);
    put(json, "fileSizeBytes", value.fileSizeBytes);
    put(json, "fileModificationDate", value.fileModificationDate);
    put(json, "blurayPlaylist", value.blurayPlaylist);
    put(json, "createdAt", value.createdAt);
    put(json, "updatedAt", value.updatedAt);
}

void from_json(const nlohmann::json& json, MediaFile& value) {
    MediaFile file;
    take(json, "id", file.id);
    take(json, "locationId", file.locationId);
    take(json, "path", file.path);
    take(json, "durationSeconds", file.durationSeconds);
    take(json, "fileSizeBytes", file.fileSizeBytes);
    take(json, "fileModificationDate", file.fileModificationDate);
    take(json, "blurayPlaylist", file.blurayPlaylist);
    take(json, "createdAt", file.createdAt);
    take(json, "updatedAt", file.updatedAt);
    value = std::move(file);
}

void to_json(nlohmann::json& json, FileMetadataProbeStatus value) { json = std::string(rawValue(value)); }

void from_json(const nlohmann::json& json, FileMetadataProbeStatus& value) {
    value = record_coding::enumFromJSON<FileMetadataProbeStatus>(json, fileMetadataProbeStatusFromRawValue);
}

}  // namespace quillmoor
