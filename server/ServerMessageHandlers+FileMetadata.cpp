// The file metadata request: a file's technical metadata probed live, completed with what the
// library knows about its title, and answered from what the scanner stored when live probing
// fails.

#include <algorithm>
#include <charconv>

#include <google/protobuf/util/json_util.h>
#include <nlohmann/json.hpp>

#include "foundation/Text.h"
#include "foundation/WhitespaceTrimming.h"
#include "library/FileAccessProviderFactory.h"
#include "media/BlurayDiscReader.h"
#include "media/BlurayFolders.h"
#include "media/GStreamerMetadataExtractor.h"
#include "server/ServerMessageHandlers.h"
#include "server/StreamDelivery.h"
#include "server/VirtualPathMapper.h"
#include "store/DataStore.h"

namespace quillmoor {

namespace {

// The trimmed text; none when absent or blank.
std::optional<std::string> presentText(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string trimmed = trimmingWhitespaceAndNewlines(*text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// A stored track list (a JSON array of track objects); empty when absent or undecodable.
template <class Track>
std::vector<Track> decodedTracks(const std::optional<std::string>& json) {
    if (!json) return {};
    const nlohmann::json array = nlohmann::json::parse(*json, nullptr, false);
    if (!array.is_array()) return {};
    std::vector<Track> tracks;
    google::protobuf::util::JsonParseOptions options;
    options.ignore_unknown_fields = true;
    for (const nlohmann::json& object : array) {
        Track track;
        if (!object.is_object() ||
            !google::protobuf::util::JsonStringToMessage(object.dump(), &track, options).ok()) {
            return {};
        }
        tracks.push_back(std::move(track));
    }
    return tracks;
}

std::vector<std::string> stringArray(const std::optional<std::string>& json) {
    if (!json) return {};
    const nlohmann::json array = nlohmann::json::parse(*json, nullptr, false);
    if (!array.is_array()) return {};
    std::vector<std::string> texts;
    for (const nlohmann::json& entry : array) {
        if (!entry.is_string()) return {};
        texts.push_back(entry.get<std::string>());
    }
    return texts;
}

bool isTextSubtitleCodec(const std::string& codec) {
    const std::string lower = text::lowercase(codec);
    return lower == "text" || lower == "ass" || lower == "ssa";
}

std::optional<pb::VideoTrackInfo> flatVideoTrack(const FileMetadataRecord& record) {
    const std::optional<std::string> codec = presentText(record.videoCodec);
    if (!codec && record.videoWidth.value_or(0) <= 0 && record.videoHeight.value_or(0) <= 0 &&
        record.videoFrameRate.value_or(0) <= 0) {
        return std::nullopt;
    }
    pb::VideoTrackInfo track;
    track.set_index(0);
    track.set_width(record.videoWidth.value_or(0));
    track.set_height(record.videoHeight.value_or(0));
    track.set_codec(codec.value_or(""));
    track.set_bitrate(record.videoBitrate.value_or(0));
    track.set_frame_rate(record.videoFrameRate.value_or(0));
    track.set_color_primaries(presentText(record.colorPrimaries).value_or(""));
    track.set_transfer_characteristics(presentText(record.transferCharacteristics).value_or(""));
    track.set_matrix_coefficients(presentText(record.matrixCoefficients).value_or(""));
    track.set_color_range(presentText(record.colorRange).value_or(""));
    track.set_is_hdr(record.isHDR.value_or(false));
    return track;
}

std::optional<pb::AudioTrackInfo> flatAudioTrack(const FileMetadataRecord& record) {
    const std::optional<std::string> codec = presentText(record.audioCodec);
    if (!codec && record.audioChannelCount.value_or(0) <= 0 && record.audioSampleRate.value_or(0) <= 0) {
        return std::nullopt;
    }
    pb::AudioTrackInfo track;
    track.set_index(0);
    track.set_codec(codec.value_or(""));
    track.set_channel_count(record.audioChannelCount.value_or(0));
    track.set_bitrate(record.audioBitrate.value_or(0));
    track.set_sample_rate(record.audioSampleRate.value_or(0));
    return track;
}

std::vector<pb::SubtitleTrackInfo> listedSubtitleTracks(const FileMetadataRecord& record) {
    const std::vector<std::string> codecs = stringArray(record.subtitleCodecsJSON);
    const std::vector<std::string> languages = stringArray(record.subtitleLanguagesJSON);
    std::vector<pb::SubtitleTrackInfo> tracks;
    for (std::size_t i = 0; i < std::max(codecs.size(), languages.size()); ++i) {
        pb::SubtitleTrackInfo track;
        track.set_index(static_cast<int32_t>(i));
        track.set_format(i < codecs.size() ? codecs[i] : "");
        track.set_language(i < languages.size() ? languages[i] : "");
        track.set_is_text_format(isTextSubtitleCodec(track.format()));
        const std::string lower = text::lowercase(track.format());
        track.set_is_bitmap_format(lower == "pgs" || lower == "dvdsub");
        tracks.push_back(std::move(track));
    }
    return tracks;
}

std::optional<pb::FileLocationInfo> storedLocation(const FileMetadataRecord& record) {
    pb::FileLocationInfo location;
    bool any = false;
    if (record.locationLatitude && record.locationLongitude) {
        location.set_latitude(*record.locationLatitude);
        location.set_longitude(*record.locationLongitude);
        location.set_has_coordinates(true);
        any = true;
    }
    const auto number = [&](const std::optional<double>& value, auto set, auto flag) {
        if (!value) return;
        (location.*set)(*value);
        (location.*flag)(true);
        any = true;
    };
    number(record.locationElevationMeters, &pb::FileLocationInfo::set_elevation_meters,
           &pb::FileLocationInfo::set_has_elevation);
    number(record.locationHorizontalErrorMeters, &pb::FileLocationInfo::set_horizontal_error_meters,
           &pb::FileLocationInfo::set_has_horizontal_error);
    number(record.locationMovementSpeedMetersPerSecond,
           &pb::FileLocationInfo::set_movement_speed_meters_per_second,
           &pb::FileLocationInfo::set_has_movement_speed);
    number(record.locationMovementDirectionDegrees, &pb::FileLocationInfo::set_movement_direction_degrees,
           &pb::FileLocationInfo::set_has_movement_direction);
    number(record.locationCaptureDirectionDegrees, &pb::FileLocationInfo::set_capture_direction_degrees,
           &pb::FileLocationInfo::set_has_capture_direction);
    const auto text = [&](const std::optional<std::string>& value, auto set) {
        if (const auto present = presentText(value)) {
            (location.*set)(*present);
            any = true;
        }
    };
    text(record.locationName,
         static_cast<void (pb::FileLocationInfo::*)(const std::string&)>(&pb::FileLocationInfo::set_name));
    text(record.locationCountry,
         static_cast<void (pb::FileLocationInfo::*)(const std::string&)>(&pb::FileLocationInfo::set_country));
    text(record.locationCity,
         static_cast<void (pb::FileLocationInfo::*)(const std::string&)>(&pb::FileLocationInfo::set_city));
    text(record.locationSublocation, static_cast<void (pb::FileLocationInfo::*)(const std::string&)>(
                                         &pb::FileLocationInfo::set_sublocation));
    if (!any) return std::nullopt;
    return location;
}

pb::FileMetadataResponse metadataRefusal(const std::string& path, const std::string& message) {
    pb::FileMetadataResponse response;
    response.set_path(path);
    response.set_error_message(message);
    return response;
}

int32_t clampedToInt32(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

void ServerMessageHandlers::addFileMetadataHandlers(std::unordered_map<int, CaseHandler>& handlers) {
    handlers.emplace(PayloadCase<pb::FileMetadataRequest>::fieldNumber,
                     [](ServerMessageHandlers& self, const MessageEnvelope& envelope,
                        const std::string& clientID) -> std::optional<MessageEnvelope> {
                         return self.handleFileMetadataRequest(envelope.fileMetadataRequest(), envelope,
                                                               clientID);
                     });
}

MessageEnvelope ServerMessageHandlers::handleFileMetadataRequest(const pb::FileMetadataRequest& request,
                                                                 const MessageEnvelope& envelope,
                                                                 const std::string& clientID) {
    const std::string& path = request.path();
    logger_.debug("Handling file metadata request: " + path);
    const auto refuse = [&](const std::string& message) {
        return makeResponseEnvelope(envelope, metadataRefusal(path, message));
    };
    const std::optional<ClientSession> session = signedInSession(clientID);
    if (!session) return refuse(kAuthenticationRequired);
    const ActiveProfile active = activeProfileIDForProfileContent(session, clientID, "file_metadata");
    if (active.failure) return refuse(profileContentFailureText(*active.failure));
    if (active.profileID &&
        !isProfileContentAllowed(*active.profileID, ProfileContentReference::virtualPath(path),
                                 ProfileContentAuthorizationIntent::view, "file_metadata")) {
        return refuse(kNotAvailableForProfile);
    }
    if (const std::optional<BDMVPathInfo> bdmvInfo = BDMVPathInfo::parse(path))
        return handleBDMVFileMetadataRequest(request, envelope, *bdmvInfo);
    const std::optional<std::string> absolutePath =
        pathMapper_ ? pathMapper_->virtualToAbsolute(path) : std::nullopt;
    if (!absolutePath) {
        logger_.warning("Invalid virtual path for metadata: " + path);
        return refuse(kInvalidThumbnailPath);
    }
    const std::optional<ResolvedFile> resolved =
        fileAccessProviderFactory_ ? fileAccessProviderFactory_->resolve(*absolutePath) : std::nullopt;
    if (!resolved) {
        logger_.warning("No provider for metadata path: " + path + " -> " + *absolutePath);
        return refuse("Location not configured or credentials unavailable");
    }
    try {
        pb::FileMetadataResponse response = extractMetadataForVirtualPath(path, *resolved, true);
        logger_.info("Extracted metadata for: " + path + " (" + *absolutePath + ")");
        return makeResponseEnvelope(envelope, std::move(response));
    } catch (const std::exception& error) {
        logger_.error("Failed to extract metadata for " + path + ": " + error.what());
        return refuse(std::string("Failed to extract metadata: ") + error.what());
    }
}

pb::FileMetadataResponse ServerMessageHandlers::extractMetadataForVirtualPath(const std::string& virtualPath,
                                                                              const ResolvedFile& resolved,
                                                                              bool enrichWithLibrary,
                                                                              std::string_view fallbackKind) {
    try {
        pb::FileMetadataResponse response =
            metadataExtractor_->extractMetadata(*resolved.provider, resolved.providerPath);
        response.set_path(virtualPath);
        if (enrichWithLibrary) enrichWithLibraryMetadata(response, virtualPath);
        return response;
    } catch (const std::exception& failure) {
        std::optional<pb::FileMetadataResponse> stored =
            indexedFileMetadataFallbackResponse(virtualPath, failure.what());
        if (!stored) throw;
        if (enrichWithLibrary) enrichWithLibraryMetadata(*stored, virtualPath);
        logger_.warning("Using indexed " + std::string(fallbackKind) + " fallback for " + virtualPath +
                        " after live extraction failed: " + failure.what());
        return std::move(*stored);
    }
}

void ServerMessageHandlers::enrichWithLibraryMetadata(pb::FileMetadataResponse& response,
                                                      const std::string& virtualPath) {
    if (const std::optional<std::string> overview = lookupOverview(virtualPath))
        response.set_overview(*overview);
    const RatingsLookup ratings = lookupRatings(virtualPath);
    if (ratings.contentRating) response.set_content_rating(*ratings.contentRating);
    if (ratings.rottenTomatoesScore && *ratings.rottenTomatoesScore > 0) {
        response.set_rotten_tomatoes_score(clampedToInt32(*ratings.rottenTomatoesScore));
    }
    const CreditsAndGenresLookup credits = lookupCreditsAndGenres(virtualPath);
    if (credits.year && *credits.year > 0) response.set_year(clampedToInt32(*credits.year));
    if (!credits.actors.empty()) {
        response.clear_actors();
        for (const std::string& actor : credits.actors) response.add_actors(actor);
    }
    if (!credits.genres.empty()) {
        response.clear_genres();
        for (const std::string& genre : credits.genres) response.add_genres(genre);
    }
}

std::optional<pb::FileMetadataResponse> ServerMessageHandlers::indexedFileMetadataFallbackResponse(
    const std::string& virtualPath, const std::string& failure) {
    if (!dataStore_) return std::nullopt;
    std::optional<MediaFile> file;
    std::optional<FileMetadataRecord> record;
    try {
        file = lookupMediaFile(virtualPath);
        if (!file || !file->id) return std::nullopt;
        record = dataStore_->getFileMetadata(*file->id);
    } catch (const std::exception& error) {
        logger_.warning("Failed to build indexed metadata fallback for " + virtualPath + ": " + error.what());
        return std::nullopt;
    }
    if (!record) return std::nullopt;
    std::vector<pb::VideoTrackInfo> video = decodedTracks<pb::VideoTrackInfo>(record->videoTracksJSON);
    if (video.empty()) {
        if (auto track = flatVideoTrack(*record)) video.push_back(std::move(*track));
    }
    std::vector<pb::AudioTrackInfo> audio = decodedTracks<pb::AudioTrackInfo>(record->audioTracksJSON);
    if (audio.empty()) {
        if (auto track = flatAudioTrack(*record)) audio.push_back(std::move(*track));
    }
    std::vector<pb::SubtitleTrackInfo> subtitles =
        decodedTracks<pb::SubtitleTrackInfo>(record->subtitleTracksJSON);
    if (subtitles.empty()) subtitles = listedSubtitleTracks(*record);
    if (video.empty() && audio.empty()) {
        logger_.debug("Indexed metadata fallback unavailable for " + virtualPath +
                      ": no stored track metadata after " + failure);
        return std::nullopt;
    }
    pb::FileMetadataResponse response;
    response.set_path(virtualPath);
    for (auto& track : video) *response.add_video_tracks() = std::move(track);
    for (auto& track : audio) *response.add_audio_tracks() = std::move(track);
    for (auto& track : subtitles) *response.add_subtitle_tracks() = std::move(track);
    response.set_duration_seconds(file->durationSeconds.value_or(0));
    response.set_file_size(file->fileSizeBytes.value_or(0));
    if (auto location = storedLocation(*record)) *response.mutable_location() = std::move(*location);
    return response;
}

std::vector<pb::ChapterInfo> ServerMessageHandlers::bdmvChapters(const BlurayTitleInfo& title,
                                                                 std::string* details) {
    std::vector<BlurayChapterInfo> sorted = title.chapters;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.startSeconds < b.startSeconds; });
    std::vector<pb::ChapterInfo> chapters;
    for (size_t k = 0; k < sorted.size(); ++k) {
        const BlurayChapterInfo& chapter = sorted[k];
        double duration = chapter.durationSeconds;
        if (duration <= 0) {
            duration = k + 1 < sorted.size() ? sorted[k + 1].startSeconds - chapter.startSeconds
                                             : std::max(title.durationSeconds - chapter.startSeconds, 0.0);
        }
        pb::ChapterInfo info;
        info.set_index(static_cast<int32_t>(chapter.index));
        info.set_start_seconds(chapter.startSeconds);
        info.set_duration_seconds(duration);
        info.set_title("Chapter " + std::to_string(k + 1));
        if (details) {
            if (!details->empty()) *details += ", ";
            *details += "idx=" + std::to_string(chapter.index) +
                        " start=" + formattedNumber("%.1f", chapter.startSeconds) +
                        "s dur=" + formattedNumber("%.1f", chapter.durationSeconds) + "s";
        }
        chapters.push_back(std::move(info));
    }
    return chapters;
}

MessageEnvelope ServerMessageHandlers::handleBDMVFileMetadataRequest(const pb::FileMetadataRequest& request,
                                                                     const MessageEnvelope& envelope,
                                                                     const BDMVPathInfo& bdmvInfo) {
    const std::string& path = request.path();
    logger_.info("Handling BDMV metadata request: " + path);
    const auto refuse = [&](const std::string& message) {
        return makeResponseEnvelope(envelope, metadataRefusal(path, message));
    };
    const std::optional<std::string> absolutePath =
        pathMapper_ ? pathMapper_->virtualToAbsolute(bdmvInfo.cleanPath) : std::nullopt;
    if (!absolutePath) {
        logger_.warning("Invalid virtual path for BDMV metadata: " + bdmvInfo.cleanPath);
        return refuse("Access denied: invalid virtual path for BDMV disc");
    }
    const BlurayTitleChoice choice = chooseBlurayTitle(*absolutePath, bdmvInfo.titleIndex, false);
    using Failure = BlurayTitleChoice::Failure;
    if (choice.failure == Failure::cannotOpen) {
        logger_.error("Failed to open BlurayDiscReader at: " + *absolutePath);
        return refuse("Failed to open Blu-ray disc at: " + *absolutePath);
    }
    if (choice.failure == Failure::noTitles) {
        logger_.warning("No titles found for BDMV: " + *absolutePath);
        return refuse("No titles found on Blu-ray disc");
    }
    const uint32_t wanted = choice.wanted;
    if (choice.failure == Failure::titleNotFound) {
        logger_.warning("Title index " + std::to_string(wanted) + " not found for BDMV: " + *absolutePath);
        return refuse("Title index " + std::to_string(wanted) + " not found on disc");
    }
    const BlurayTitleInfo* const title = &choice.title;

    pb::FileMetadataResponse response;
    response.set_path(path);
    for (size_t i = 0; i < title->videoStreams.size(); ++i) {
        const BlurayStreamInfo& stream = title->videoStreams[i];
        pb::VideoTrackInfo* track = response.add_video_tracks();
        track->set_index(static_cast<int32_t>(i));
        const auto [width, height] = videoDimensions(stream.resolution);
        track->set_width(width);
        track->set_height(height);
        track->set_codec(stream.codecName);
        double rate = 0;
        const char* const end = stream.rateName.data() + stream.rateName.size();
        const auto parsed = std::from_chars(stream.rateName.data(), end, rate);
        track->set_frame_rate(parsed.ec == std::errc() && parsed.ptr == end ? rate : 0);
    }
    for (size_t i = 0; i < title->audioStreams.size(); ++i) {
        const BlurayStreamInfo& stream = title->audioStreams[i];
        pb::AudioTrackInfo* track = response.add_audio_tracks();
        track->set_index(static_cast<int32_t>(i));
        track->set_language(stream.language);
        track->set_codec(stream.codecName);
        track->set_channel_count(channelCount(stream.channelLayout));
    }
    for (size_t i = 0; i < title->subtitleStreams.size(); ++i) {
        const BlurayStreamInfo& stream = title->subtitleStreams[i];
        pb::SubtitleTrackInfo* track = response.add_subtitle_tracks();
        track->set_index(static_cast<int32_t>(i));
        track->set_language(stream.language);
        track->set_format(stream.codecName);
    }
    std::string details;
    const std::vector<pb::ChapterInfo> chapters = bdmvChapters(*title, &details);
    logger_.debug("BDMV chapter details: " + details);
    for (const pb::ChapterInfo& chapter : chapters) *response.add_chapters() = chapter;
    response.set_duration_seconds(title->durationSeconds);
    response.set_file_size(blurayFolderSize(*absolutePath));
    enrichWithLibraryMetadata(response, path);
    logger_.info("Extracted BDMV metadata for title " + std::to_string(wanted) + ": " +
                 std::to_string(response.video_tracks_size()) + " video, " +
                 std::to_string(response.audio_tracks_size()) + " audio, " +
                 std::to_string(response.subtitle_tracks_size()) + " subtitle tracks, " +
                 std::to_string(response.chapters_size()) + " chapters");
    return makeResponseEnvelope(envelope, std::move(response));
}

}  // namespace quillmoor
