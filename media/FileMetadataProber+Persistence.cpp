#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>

#include "foundation/EditionFeatureRegistry.h"
#include "media/CameraRawMediaSupport.h"
#include "media/FileMetadataProber.h"

namespace quillmoor {

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

template <typename Value>
std::optional<Value> unlessZero(Value value) {
    if (value == Value{}) return std::nullopt;
    return value;
}

std::optional<std::string> unlessEmpty(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<std::string> dumped(const nlohmann::json& json) {
    try {
        return json.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

nlohmann::json videoObject(const pb::VideoTrackInfo& track) {
    nlohmann::json object = {
        {"index", static_cast<int64_t>(track.index())},
        {"width", static_cast<int64_t>(track.width())},
        {"height", static_cast<int64_t>(track.height())},
        {"codec", track.codec()},
        {"bitrate", track.bitrate()},
        {"frame_rate", track.frame_rate()},
        {"is_hdr", track.is_hdr()},
    };
    const auto text = [&](const char* key, const std::string& value) {
        if (!value.empty()) object[key] = value;
    };
    const auto number = [&](const char* key, int32_t value) {
        if (value != 0) object[key] = static_cast<int64_t>(value);
    };
    text("color_primaries", track.color_primaries());
    text("transfer_characteristics", track.transfer_characteristics());
    text("matrix_coefficients", track.matrix_coefficients());
    text("color_range", track.color_range());
    text("hevc_sample_entry", track.hevc_sample_entry());
    number("dolby_vision_profile", track.dolby_vision_profile());
    number("dolby_vision_level", track.dolby_vision_level());
    number("dolby_vision_compatibility_id", track.dolby_vision_compatibility_id());
    if (track.dolby_vision_has_rpu()) object["dolby_vision_has_rpu"] = true;
    text("hdr_transfer_characteristics", track.hdr_transfer_characteristics());
    text("hdr_color_primaries", track.hdr_color_primaries());
    text("hdr_matrix_coefficients", track.hdr_matrix_coefficients());
    text("hdr_color_range", track.hdr_color_range());
    text("mastering_display_metadata", track.mastering_display_metadata());
    number("max_cll", track.max_cll());
    number("max_fall", track.max_fall());
    return object;
}

nlohmann::json audioObject(const pb::AudioTrackInfo& track) {
    nlohmann::json object = {
        {"index", static_cast<int64_t>(track.index())},
        {"codec", track.codec()},
        {"channel_count", static_cast<int64_t>(track.channel_count())},
        {"bitrate", track.bitrate()},
        {"sample_rate", static_cast<int64_t>(track.sample_rate())},
    };
    if (!track.language().empty()) object["language"] = track.language();
    if (!track.channel_layout().empty()) object["channel_layout"] = track.channel_layout();
    return object;
}

nlohmann::json subtitleObject(const pb::SubtitleTrackInfo& track) {
    nlohmann::json object = {
        {"index", static_cast<int64_t>(track.index())},
        {"format", track.format()},
        {"is_text_format", track.is_text_format()},
        {"is_bitmap_format", track.is_bitmap_format()},
    };
    if (!track.language().empty()) object["language"] = track.language();
    if (track.is_forced()) object["is_forced"] = true;
    if (track.is_default()) object["is_default"] = true;
    return object;
}

template <typename Track, typename Builder>
std::optional<std::string> tracksJSON(const std::vector<Track>& tracks, Builder build) {
    if (tracks.empty()) return std::nullopt;
    nlohmann::json array = nlohmann::json::array();
    for (const auto& track : tracks) array.push_back(build(track));
    return dumped(array);
}

template <typename Track>
std::vector<Track> listOf(const google::protobuf::RepeatedPtrField<Track>& field) {
    return std::vector<Track>(field.begin(), field.end());
}

}  // namespace

std::string FileMetadataProber::videoTrackJSONObject(const pb::VideoTrackInfo& track) {
    return dumped(videoObject(track)).value_or("");
}

std::optional<std::string> FileMetadataProber::videoTracksJSON(
    const std::vector<pb::VideoTrackInfo>& tracks) {
    return tracksJSON(tracks, videoObject);
}

std::optional<std::string> FileMetadataProber::audioTracksJSON(
    const std::vector<pb::AudioTrackInfo>& tracks) {
    return tracksJSON(tracks, audioObject);
}

std::optional<std::string> FileMetadataProber::subtitleTracksJSON(
    const std::vector<pb::SubtitleTrackInfo>& tracks) {
    return tracksJSON(tracks, subtitleObject);
}

std::optional<std::string> FileMetadataProber::uniqueSortedJSONArray(const std::vector<std::string>& texts) {
    if (texts.empty()) return std::nullopt;
    // Byte order of UTF-8 text is the order of its Unicode scalar values.
    const std::set<std::string> sorted(texts.begin(), texts.end());
    return dumped(nlohmann::json(std::vector<std::string>(sorted.begin(), sorted.end())));
}

void FileMetadataProber::applyLocation(const pb::FileLocationInfo& location, FileMetadataRecord& record) {
    if (location.has_coordinates()) {
        record.locationLatitude = location.latitude();
        record.locationLongitude = location.longitude();
    }
    if (location.has_elevation()) record.locationElevationMeters = location.elevation_meters();
    if (location.has_horizontal_error())
        record.locationHorizontalErrorMeters = location.horizontal_error_meters();
    record.locationName = unlessEmpty(location.name());
    record.locationCountry = unlessEmpty(location.country());
    record.locationCity = unlessEmpty(location.city());
    record.locationSublocation = unlessEmpty(location.sublocation());
    if (location.has_movement_speed()) {
        record.locationMovementSpeedMetersPerSecond = location.movement_speed_meters_per_second();
    }
    if (location.has_movement_direction()) {
        record.locationMovementDirectionDegrees = location.movement_direction_degrees();
    }
    if (location.has_capture_direction()) {
        record.locationCaptureDirectionDegrees = location.capture_direction_degrees();
    }
}

FileMetadataProbeStatus FileMetadataProber::probeStatus(const std::optional<std::string>& container,
                                                        const pb::FileMetadataResponse& response) {
    const std::string extension = container ? EditionFeatureRegistry::pathExtension("." + *container) : "";
    if (!EditionFeatureRegistry::cameraRawFileExtensions().count(extension))
        return FileMetadataProbeStatus::ok;
    auto support = std::dynamic_pointer_cast<CameraRawMediaSupport>(
        EditionFeatureRegistry::shared().cameraRawSupportForExtension(extension));
    if (support) return support->probeStatus(response);
    return FileMetadataProbeStatus::unsupported;
}

FileMetadataRecord FileMetadataProber::recordFromResponse(const pb::FileMetadataResponse& response,
                                                          int64_t fileID,
                                                          const std::optional<std::string>& container) {
    FileMetadataRecord record;
    record.fileID = fileID;
    record.probedAt = now();
    record.status = container ? probeStatus(container, response) : FileMetadataProbeStatus::ok;
    record.metadataProbeVersion = currentProbeVersion;
    record.container = container;
    if (response.video_tracks_size() > 0) {
        const auto& video = response.video_tracks(0);
        record.videoCodec = unlessEmpty(video.codec());
        record.videoWidth = unlessZero(video.width());
        record.videoHeight = unlessZero(video.height());
        if (video.frame_rate() != 0 || std::isnan(video.frame_rate()))
            record.videoFrameRate = video.frame_rate();
        record.videoBitrate = unlessZero(video.bitrate());
        record.colorPrimaries = unlessEmpty(video.color_primaries());
        record.transferCharacteristics = unlessEmpty(video.transfer_characteristics());
        record.matrixCoefficients = unlessEmpty(video.matrix_coefficients());
        record.colorRange = unlessEmpty(video.color_range());
        record.isHDR = video.is_hdr();
    }
    if (response.audio_tracks_size() > 0) {
        const auto& audio = response.audio_tracks(0);
        record.audioCodec = unlessEmpty(audio.codec());
        record.audioChannelCount = unlessZero(audio.channel_count());
        record.audioSampleRate = unlessZero(audio.sample_rate());
        record.audioBitrate = unlessZero(audio.bitrate());
    }
    std::vector<std::string> formats;
    std::vector<std::string> languages;
    for (const auto& subtitle : response.subtitle_tracks()) {
        if (!subtitle.format().empty()) formats.push_back(subtitle.format());
        if (!subtitle.language().empty()) languages.push_back(subtitle.language());
    }
    record.subtitleCodecsJSON = uniqueSortedJSONArray(formats);
    record.subtitleLanguagesJSON = uniqueSortedJSONArray(languages);
    record.videoTracksJSON = videoTracksJSON(listOf(response.video_tracks()));
    record.audioTracksJSON = audioTracksJSON(listOf(response.audio_tracks()));
    record.subtitleTracksJSON = subtitleTracksJSON(listOf(response.subtitle_tracks()));
    record.extraMetadataJSON = unlessEmpty(response.extra_metadata_json());
    if (response.has_location()) applyLocation(response.location(), record);
    return record;
}

void FileMetadataProber::persistStatus(FileMetadataProbeStatus status, int64_t fileID,
                                       const std::optional<std::string>& container, FilesDataStore& dataStore) {
    if (status == FileMetadataProbeStatus::timeout || status == FileMetadataProbeStatus::error) {
        dataStore.upsertFileMetadataProbeStatus(fileID, std::trunc(now()), currentProbeVersion, status,
                                                container);
        return;
    }
    FileMetadataRecord record;
    record.fileID = fileID;
    record.probedAt = now();
    record.status = status;
    record.metadataProbeVersion = currentProbeVersion;
    record.container = container;
    dataStore.upsertFileMetadata(record);
}

void FileMetadataProber::persistEmbeddedMetadata(const pb::FileMetadataResponse& response,
                                                 const MediaFile& file, int64_t fileID,
                                                 const std::optional<std::string>& container,
                                                 FilesDataStore& dataStore) {
    const double duration = response.duration_seconds();
    if (duration > 0 && (!file.durationSeconds || std::fabs(*file.durationSeconds - duration) > 0.001)) {
        MediaFile updated = file;
        updated.durationSeconds = duration;
        dataStore.updateFile(updated);
    }
    dataStore.upsertFileMetadata(recordFromResponse(response, fileID, container));
}

}  // namespace quillmoor
