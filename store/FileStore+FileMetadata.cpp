#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "store/SQLiteDataStore.h"

namespace quillmoor {

namespace {

constexpr const char* kFileMetadataColumns =
    "file_id, metadata_probed_at, metadata_probe_version, metadata_probe_status, container, video_codec, "
    "video_width, video_height, video_frame_rate, video_bitrate, audio_codec, audio_channel_count, "
    "audio_sample_rate, audio_bitrate, subtitle_codecs, subtitle_languages, color_primaries, "
    "transfer_characteristics, matrix_coefficients, color_range, is_hdr, video_tracks_json, "
    "audio_tracks_json, "
    "subtitle_tracks_json, extra_metadata_json, location_latitude, location_longitude, "
    "location_elevation_meters, "
    "location_horizontal_error_meters, location_name, location_country, location_city, location_sublocation, "
    "location_movement_speed_mps, location_movement_direction_degrees, location_capture_direction_degrees";

// Probe versions below which a file is measured again.
constexpr int64_t kCurrentProbeVersion = 6;
constexpr int64_t kBrawProbeVersion = 5;
constexpr int64_t kR3dProbeVersion = 6;
constexpr size_t kAudioCodecChunk = 200;

std::string selectionCondition(FileMetadataSelection selection) {
    switch (selection) {
        case FileMetadataSelection::probeCandidates:
            return "(fm.file_id IS NULL OR fm.metadata_probed_at IS NULL "
                   "OR (fm.metadata_probe_status = 'ok' AND COALESCE(fm.metadata_probe_version, 0) < " +
                   std::to_string(kCurrentProbeVersion) +
                   ") OR (fm.metadata_probe_status = 'unsupported' AND LOWER(fm.container) = 'braw' "
                   "AND COALESCE(fm.metadata_probe_version, 0) < " +
                   std::to_string(kBrawProbeVersion) +
                   ") OR (fm.metadata_probe_status IN ('unsupported', 'sidecar_only') AND "
                   "LOWER(fm.container) = 'r3d' "
                   "AND COALESCE(fm.metadata_probe_version, 0) < " +
                   std::to_string(kR3dProbeVersion) + "))";
        case FileMetadataSelection::failedProbes:
            return "fm.metadata_probe_status IN ('timeout', 'error')";
    }
    return "0";
}

std::optional<int32_t> clamped32(const SQLValue& value) {
    auto integer = sqliteInt64(value);
    if (!integer) return std::nullopt;
    return static_cast<int32_t>(std::clamp<int64_t>(*integer, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

SQLValue bind32(const std::optional<int32_t>& value) {
    if (!value) return std::monostate{};
    return static_cast<int64_t>(*value);
}

FileMetadataRecord fileMetadataFromRow(const SQLRow& row) {
    auto fileID = readInt64(row.at(0));
    if (!fileID) throw DataStoreError::invalidData("Invalid file metadata row");
    FileMetadataRecord record;
    record.fileID = *fileID;
    record.probedAt = sqliteDouble(row.at(1)).value_or(0.0);
    record.metadataProbeVersion = clamped32(row.at(2)).value_or(6);
    record.status = FileMetadataProbeStatus::error;
    if (auto text = readText(row.at(3))) {
        if (auto status = fileMetadataProbeStatusFromRawValue(*text)) record.status = *status;
    }
    record.container = readText(row.at(4));
    record.videoCodec = readText(row.at(5));
    record.videoWidth = clamped32(row.at(6));
    record.videoHeight = clamped32(row.at(7));
    record.videoFrameRate = sqliteDouble(row.at(8));
    record.videoBitrate = sqliteInt64(row.at(9));
    record.audioCodec = readText(row.at(10));
    record.audioChannelCount = clamped32(row.at(11));
    record.audioSampleRate = clamped32(row.at(12));
    record.audioBitrate = sqliteInt64(row.at(13));
    record.subtitleCodecsJSON = readText(row.at(14));
    record.subtitleLanguagesJSON = readText(row.at(15));
    record.colorPrimaries = readText(row.at(16));
    record.transferCharacteristics = readText(row.at(17));
    record.matrixCoefficients = readText(row.at(18));
    record.colorRange = readText(row.at(19));
    if (auto hdr = sqliteInt64(row.at(20))) record.isHDR = *hdr != 0;
    record.videoTracksJSON = readText(row.at(21));
    record.audioTracksJSON = readText(row.at(22));
    record.subtitleTracksJSON = readText(row.at(23));
    record.extraMetadataJSON = readText(row.at(24));
    record.locationLatitude = sqliteDouble(row.at(25));
    record.locationLongitude = sqliteDouble(row.at(26));
    record.locationElevationMeters = sqliteDouble(row.at(27));
    record.locationHorizontalErrorMeters = sqliteDouble(row.at(28));
    record.locationName = readText(row.at(29));
    record.locationCountry = readText(row.at(30));
    record.locationCity = readText(row.at(31));
    record.locationSublocation = readText(row.at(32));
    record.locationMovementSpeedMetersPerSecond = sqliteDouble(row.at(33));
    record.locationMovementDirectionDegrees = sqliteDouble(row.at(34));
    record.locationCaptureDirectionDegrees = sqliteDouble(row.at(35));
    return record;
}

}  // namespace

void FileStore::upsertFileMetadata(const FileMetadataRecord& record) {
    perform("Failed to upsert file metadata: ", [&] {
        std::vector<SQLValue> values{
            record.fileID,
            static_cast<int64_t>(std::trunc(record.probedAt)),
            static_cast<int64_t>(record.metadataProbeVersion),
            std::string(rawValue(record.status)),
            bindValue(record.container),
            bindValue(record.videoCodec),
            bind32(record.videoWidth),
            bind32(record.videoHeight),
            bindValue(record.videoFrameRate),
            bindValue(record.videoBitrate),
            bindValue(record.audioCodec),
            bind32(record.audioChannelCount),
            bind32(record.audioSampleRate),
            bindValue(record.audioBitrate),
            bindValue(record.subtitleCodecsJSON),
            bindValue(record.subtitleLanguagesJSON),
            bindValue(record.colorPrimaries),
            bindValue(record.transferCharacteristics),
            bindValue(record.matrixCoefficients),
            bindValue(record.colorRange),
            bindValue(record.isHDR),
            bindValue(record.videoTracksJSON),
            bindValue(record.audioTracksJSON),
            bindValue(record.subtitleTracksJSON),
            bindValue(record.extraMetadataJSON),
            bindValue(record.locationLatitude),
            bindValue(record.locationLongitude),
            bindValue(record.locationElevationMeters),
            bindValue(record.locationHorizontalErrorMeters),
            bindValue(record.locationName),
            bindValue(record.locationCountry),
            bindValue(record.locationCity),
            bindValue(record.locationSublocation),
            bindValue(record.locationMovementSpeedMetersPerSecond),
            bindValue(record.locationMovementDirectionDegrees),
            bindValue(record.locationCaptureDirectionDegrees),
        };
        std::string columns = kFileMetadataColumns;
        std::string updates;
        size_t start = columns.find(", ") + 2;  // every column after file_id
        while (start < columns.size()) {
            size_t comma = columns.find(", ", start);
            std::string name =
                columns.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (!updates.empty()) updates += ", ";
            updates += name + " = excluded." + name;
            if (comma == std::string::npos) break;
            start = comma + 2;
        }
        run("INSERT INTO file_metadata (" + columns + ") VALUES (" + placeholders(values.size()) +
                ") ON CONFLICT(file_id) DO UPDATE SET " + updates,
            values);
    });
}

void FileStore::upsertFileMetadataProbeStatus(int64_t fileID, double probedAt, int64_t metadataProbeVersion,
                                              FileMetadataProbeStatus status,
                                              std::optional<std::string> container) {
    perform("Failed to upsert file metadata probe status: ", [&] {
        run("INSERT INTO file_metadata (file_id, metadata_probed_at, metadata_probe_version, "
            "metadata_probe_status, "
            "container) VALUES (?, ?, ?, ?, ?) ON CONFLICT(file_id) DO UPDATE SET "
            "metadata_probed_at = excluded.metadata_probed_at, metadata_probe_version = "
            "excluded.metadata_probe_version, "
            "metadata_probe_status = excluded.metadata_probe_status, container = excluded.container",
            {fileID, static_cast<int64_t>(std::trunc(probedAt)), metadataProbeVersion,
             std::string(rawValue(status)), bindValue(container)});
    });
}

std::optional<FileMetadataRecord> FileStore::getFileMetadata(int64_t fileID) {
    ReadAccess access(core_);
    try {
        auto rows = query(
            std::string("SELECT ") + kFileMetadataColumns + " FROM file_metadata WHERE file_id = ? LIMIT 1",
            {fileID});
        if (rows.empty()) return std::nullopt;
        return fileMetadataFromRow(rows.front());
    } catch (const std::exception& error) {
        std::string description = describeError(error);
        logger_.error("Failed to get file metadata for file " + std::to_string(fileID) + ": " + description);
        throw DataStoreError::queryFailed("Failed to get file metadata: " + description);
    }
}

std::unordered_map<FileKey, std::string> FileStore::getAudioCodecs(const std::vector<FileKey>& keys) {
    std::unordered_set<FileKey> unique(keys.begin(), keys.end());
    if (unique.empty()) return {};
    std::vector<FileKey> list(unique.begin(), unique.end());
    return performRead("Failed to get audio codecs: ", [&] {
        std::unordered_map<FileKey, std::string> result;
        for (size_t start = 0; start < list.size(); start += kAudioCodecChunk) {
            size_t count = std::min(kAudioCodecChunk, list.size() - start);
            std::string condition;
            std::vector<SQLValue> bindings;
            bindings.reserve(count * 2);
            for (size_t i = 0; i < count; ++i) {
                if (i > 0) condition += " OR ";
                condition += "(f.location_id = ? AND f.path = ?)";
                bindings.push_back(list[start + i].locationId);
                bindings.push_back(list[start + i].path);
            }
            auto rows = query(
                "SELECT f.location_id, f.path, fm.audio_codec FROM files f "
                "INNER JOIN file_metadata fm ON fm.file_id = f.id WHERE " +
                    condition,
                bindings);
            for (const auto& row : rows) {
                auto key = fileKeyFromValues(row.at(0), row.at(1));
                auto codec = readText(row.at(2));
                if (!key || !codec || codec->empty()) continue;
                result[*key] = *codec;
            }
        }
        return result;
    });
}

std::unordered_map<FileKey, FileScanFingerprint> FileStore::getAllFileScanFingerprints() {
    return performRead("Failed to get file scan fingerprints: ", [&] {
        std::unordered_map<FileKey, FileScanFingerprint> result;
        auto rows = query(
            "SELECT id, location_id, path, duration_seconds, file_size_bytes, file_modification_date "
            "FROM files");
        result.reserve(rows.size());
        for (const auto& row : rows) {
            auto id = readInt64(row.at(0));
            auto key = fileKeyFromValues(row.at(1), row.at(2));
            if (!id || !key) continue;
            FileScanFingerprint fingerprint;
            fingerprint.fileID = *id;
            fingerprint.fileSizeBytes = readInt64(row.at(4));
            fingerprint.fileModificationDate = readDouble(row.at(5));
            fingerprint.hasDuration = !std::holds_alternative<std::monostate>(row.at(3));
            result[*key] = fingerprint;
        }
        return result;
    });
}

std::vector<MediaFile> FileStore::getFileMetadataProbeCandidates(FileMetadataSelection selection,
                                                                 int64_t limit) {
    return performRead("Failed to get file metadata probe candidates: ", [&] {
        auto rows = query("SELECT " + fileColumns("f") +
                              " FROM files f LEFT JOIN file_metadata fm ON fm.file_id = f.id WHERE " +
                              selectionCondition(selection) + " ORDER BY f.location_id, f.path, f.id LIMIT ?",
                          {std::max<int64_t>(limit, 1)});
        std::vector<MediaFile> files;
        files.reserve(rows.size());
        for (const auto& row : rows) files.push_back(mediaFileFromRow(row));
        return files;
    });
}

int64_t FileStore::countFileMetadataRows(FileMetadataSelection selection) {
    return performRead("Failed to count file metadata rows: ", [&]() -> int64_t {
        auto rows =
            query("SELECT COUNT(*) FROM files f LEFT JOIN file_metadata fm ON fm.file_id = f.id WHERE " +
                  selectionCondition(selection));
        if (rows.empty() || rows.front().empty()) return 0;
        return readInt64(rows.front()[0]).value_or(0);
    });
}

std::vector<MediaFile> FileStore::getFileMetadataProbeCandidates(int64_t limit) {
    return getFileMetadataProbeCandidates(FileMetadataSelection::probeCandidates, limit);
}

int64_t FileStore::countFileMetadataProbeCandidates() {
    return countFileMetadataRows(FileMetadataSelection::probeCandidates);
}

int64_t FileStore::clearFailedFileMetadataProbesForRetry() {
    return perform("Failed to clear failed file metadata probes: ", [&] {
        run("UPDATE file_metadata SET metadata_probed_at = NULL, metadata_probe_version = 0, "
            "metadata_probe_status = NULL WHERE metadata_probe_status IN ('timeout', 'error')");
        return changes();
    });
}

}  // namespace quillmoor
