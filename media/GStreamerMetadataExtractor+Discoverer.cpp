#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

#include <filesystem>
#include <limits>
#include <memory>

#include "foundation/EditionFeatureRegistry.h"
#include "media/CameraRawMediaSupport.h"
#include "media/CapsVocabulary.h"
#include "media/DiscoveredAudioTrack.h"
#include "media/GStreamerInitializer.h"
#include "media/GStreamerMetadataExtractor.h"
#include "media/LocationMetadataTags.h"
#include "media/MediaGLib.h"

namespace quillmoor {

namespace {

const std::vector<std::string>& forcedNames() {
    return capsfields::forcedSubtitle;
}
const std::vector<std::string>& defaultNames() {
    return capsfields::defaultSubtitle;
}

pb::VideoTrackInfo videoTrackInfo(GstDiscovererVideoInfo* info, int32_t index) {
    pb::VideoTrackInfo track;
    track.set_index(index);
    const auto clamp = [](guint value) {
        return static_cast<int32_t>(std::min<guint>(value, std::numeric_limits<int32_t>::max()));
    };
    track.set_width(clamp(gst_discoverer_video_info_get_width(info)));
    track.set_height(clamp(gst_discoverer_video_info_get_height(info)));
    track.set_bitrate(gst_discoverer_video_info_get_bitrate(info));
    const guint denominator = gst_discoverer_video_info_get_framerate_denom(info);
    track.set_frame_rate(denominator == 0
                             ? 0.0
                             : static_cast<double>(gst_discoverer_video_info_get_framerate_num(info)) /
                                   denominator);
    const auto caps = streamCapsText(GST_DISCOVERER_STREAM_INFO(info));
    if (!caps) {
        track.set_codec("unknown");
        applyNativeVideoTrackMetadata(NativeVideoTrackMetadata{}, track);
        return track;
    }
    applyVideoCaps(*caps, track);
    return track;
}

pb::SubtitleTrackInfo subtitleTrackInfo(GstDiscovererSubtitleInfo* info, int32_t index) {
    pb::SubtitleTrackInfo track;
    track.set_index(index);
    if (const gchar* language = gst_discoverer_subtitle_info_get_language(info)) track.set_language(language);
    const auto caps = streamCapsText(GST_DISCOVERER_STREAM_INFO(info));
    track.set_format(caps ? codecNameFromCaps(*caps) : "unknown");
    track.set_is_text_format(isTextSubtitleFormat(track.format()));
    track.set_is_forced(caps && capsFlag(forcedNames(), *caps).value_or(false));
    track.set_is_default(caps && capsFlag(defaultNames(), *caps).value_or(false));
    track.set_is_bitmap_format(isBitmapSubtitleFormat(track.format()) ||
                               (caps && caps->rfind("subpicture/", 0) == 0));
    return track;
}

pb::AudioTrackInfo audioTrackInfo(const ResolvedDiscoveredAudioTrack& resolved) {
    pb::AudioTrackInfo track;
    track.set_index(resolved.index);
    track.set_language(resolved.language);
    track.set_codec(resolved.codec);
    track.set_channel_count(resolved.channels);
    track.set_sample_rate(resolved.sampleRate);
    track.set_bitrate(resolved.bitrate);
    track.set_channel_layout(channelLayoutFromCaps(resolved.capsString, resolved.channels).value_or(""));
    track.set_dolby_ac3_core(resolved.dolbyAC3Core);
    return track;
}

// Creates a discoverer and runs the synchronous discovery of `uri`, mapping every failure to
// discoveryFailed. Missing plug-ins only log a warning.
GstDiscovererInfo* discover(const std::string& uri, const std::string& sourcePath, const AppLogger& logger) {
    GError* error = nullptr;
    GstDiscoverer* discoverer =
        gst_discoverer_new(GStreamerMetadataExtractor::kDiscoveryTimeoutNanoseconds, &error);
    if (!discoverer) {
        const std::string message = takeErrorMessage(error);
        throw GStreamerMetadataError::discoveryFailed("Failed to create discoverer: " + message);
    }
    GstDiscovererInfo* info = gst_discoverer_discover_uri(discoverer, uri.c_str(), &error);
    g_object_unref(discoverer);
    if (!info) {
        const std::string message = takeErrorMessage(error);
        throw GStreamerMetadataError::discoveryFailed("Discovery failed: " + message);
    }
    const GstDiscovererResult result = gst_discoverer_info_get_result(info);
    std::string failure;
    switch (result) {
        case GST_DISCOVERER_OK:
            break;
        case GST_DISCOVERER_URI_INVALID:
            failure = "Invalid URI";
            break;
        case GST_DISCOVERER_ERROR:
            failure = takeErrorMessage(error);
            error = nullptr;
            break;
        case GST_DISCOVERER_TIMEOUT:
            failure = "Discovery timed out";
            break;
        case GST_DISCOVERER_BUSY:
            failure = "Discoverer is busy";
            break;
        case GST_DISCOVERER_MISSING_PLUGINS:
            logger.warning("Missing plugins for full discovery of: " + sourcePath);
            break;
        default:
            failure = "Unknown result: " + std::to_string(static_cast<int>(result));
            break;
    }
    if (error) g_error_free(error);
    if (!failure.empty()) {
        gst_discoverer_info_unref(info);
        throw GStreamerMetadataError::discoveryFailed(failure);
    }
    return info;
}

double durationSeconds(GstDiscovererInfo* info) {
    const GstClockTime duration = gst_discoverer_info_get_duration(info);
    if (duration == 0 || duration == GST_CLOCK_TIME_NONE) return 0;
    return static_cast<double>(duration) / 1'000'000'000.0;
}

}  // namespace

pb::FileMetadataResponse GStreamerMetadataExtractor::extractMetadataInProcess(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) throw GStreamerMetadataError::fileNotFound(path);
    const std::string uri = fileURI(path);
    logger_.info("Extracting metadata using GStreamer for: " + path);
    const auto size = std::filesystem::file_size(path, error);
    const int64_t fileSize = error ? 0 : static_cast<int64_t>(size);
    if (isCameraRawPath(path)) {
        auto support = cameraRawMediaSupportForPath(path);
        if (!support) {
            throw GStreamerMetadataError::unsupportedFormat(EditionFeatureRegistry::pathExtension(path));
        }
        return support->extractMetadata(path, fileSize, [&]() -> std::optional<pb::FileMetadataResponse> {
            try {
                return discoverURI(uri, path, fileSize);
            } catch (const std::exception&) {
                return std::nullopt;
            }
        });
    }
    return discoverURI(uri, path, fileSize);
}

pb::FileMetadataResponse GStreamerMetadataExtractor::discoverURI(const std::string& uri,
                                                                 const std::string& sourcePath,
                                                                 int64_t fileSize) {
    GstDiscovererInfo* info = discover(uri, sourcePath, logger_);
    const std::unique_ptr<GstDiscovererInfo, GObjectUnref> infoOwner(info);
    pb::FileMetadataResponse response;
    response.set_path(sourcePath);

    GList* videos = gst_discoverer_info_get_video_streams(info);
    int32_t videoIndex = 0;
    for (GList* item = videos; item; item = item->next) {
        if (!item->data) continue;
        *response.add_video_tracks() = videoTrackInfo(GST_DISCOVERER_VIDEO_INFO(item->data), videoIndex++);
    }
    gst_discoverer_stream_info_list_free(videos);

    GList* audios = gst_discoverer_info_get_audio_streams(info);
    const auto chains = collectDiscovererStreamInfos(audios);
    for (size_t i = 0; i < chains.size(); ++i) {
        const auto resolved =
            resolveDiscoveredAudioTrack(chains[i], static_cast<int32_t>(i),
                                        [](const std::string& caps) { return codecNameFromCaps(caps); });
        if (resolved) *response.add_audio_tracks() = audioTrackInfo(*resolved);
    }
    gst_discoverer_stream_info_list_free(audios);

    GList* subtitles = gst_discoverer_info_get_subtitle_streams(info);
    int32_t subtitleIndex = 0;
    for (GList* item = subtitles; item; item = item->next) {
        if (!item->data) continue;
        *response.add_subtitle_tracks() =
            subtitleTrackInfo(GST_DISCOVERER_SUBTITLE_INFO(item->data), subtitleIndex++);
    }
    gst_discoverer_stream_info_list_free(subtitles);

    response.set_duration_seconds(durationSeconds(info));
    response.set_file_size(fileSize);

    // Location: the global tags first, else the tags of every stream merged in order.
    std::optional<pb::FileLocationInfo> location;
    if (const GstTagList* global = gst_discoverer_info_get_tags(info)) {
        location = buildLocation(global);
    } else {
        GstTagList* gathered = nullptr;
        if (GstDiscovererStreamInfo* top = gst_discoverer_info_get_stream_info(info)) {
            const GstTagList* tags = gst_discoverer_stream_info_get_tags(top);
            if (tags && !gst_tag_list_is_empty(tags)) gathered = gst_tag_list_copy(tags);
            gst_discoverer_stream_info_unref(top);
        }
        GList* streams = gst_discoverer_info_get_stream_list(info);
        for (GList* item = streams; item; item = item->next) {
            const GstTagList* tags =
                gst_discoverer_stream_info_get_tags(GST_DISCOVERER_STREAM_INFO(item->data));
            if (!tags || gst_tag_list_is_empty(tags)) continue;
            if (!gathered) {
                gathered = gst_tag_list_copy(tags);
            } else {
                gst_tag_list_insert(gathered, tags, GST_TAG_MERGE_REPLACE);
            }
        }
        gst_discoverer_stream_info_list_free(streams);
        if (gathered) {
            location = buildLocation(gathered);
            gst_tag_list_unref(gathered);
        }
    }
    if (location) *response.mutable_location() = *location;

    logger_.info("Extracted metadata: " + std::to_string(response.video_tracks_size()) + " video, " +
                 std::to_string(response.audio_tracks_size()) + " audio, " +
                 std::to_string(response.subtitle_tracks_size()) +
                 " subtitle tracks, hasLocation=" + (location ? "true" : "false"));
    return response;
}

std::optional<pb::FileLocationInfo> GStreamerMetadataExtractor::buildLocation(const GstTagList* tags) const {
    if (auto location = fileLocationInfoFromGeoTags(tags)) return location;
    if (auto location = buildAppleQuickTimeLocation(tags)) {
        logger_.info(std::string("FILE_LOCATION_DIAG extracted Apple QuickTime private-qt-tag location "
                                 "hasCoordinates=") +
                     (location->has_coordinates() ? "true" : "false"));
        return location;
    }
    return std::nullopt;
}

std::optional<pb::FileLocationInfo> GStreamerMetadataExtractor::buildAppleQuickTimeLocation(
    const GstTagList* tags) const {
    const auto samples = tagSampleData(tags, "private-qt-tag");
    if (samples.empty()) return std::nullopt;
    if (auto location = QuickTimePrivateLocationParser::location(samples)) return location;
    logger_.info(
        "FILE_LOCATION_DIAG private-qt-tag samples present but no Apple location parsed sampleCount=" +
        std::to_string(samples.size()));
    return std::nullopt;
}

MusicTagResult GStreamerMetadataExtractor::extractMusicTags(const std::string& path) {
    if (!GStreamerInitializer::shared().isInitialized()) throw GStreamerMetadataError::notInitialized();
    std::error_code error;
    if (!std::filesystem::exists(path, error)) throw GStreamerMetadataError::fileNotFound(path);
    const std::string uri = fileURI(path);
    logger_.info("Extracting music tags for: " + path);
    return discoverMusicTags(uri, path);
}

MusicTagResult GStreamerMetadataExtractor::discoverMusicTags(const std::string& uri,
                                                             const std::string& sourcePath) {
    GstDiscovererInfo* info = discover(uri, sourcePath, logger_);
    const std::unique_ptr<GstDiscovererInfo, GObjectUnref> infoOwner(info);
    MusicTagResult result;
    if (const double duration = durationSeconds(info); duration > 0) result.durationSeconds = duration;
    const GstTagList* tags = gst_discoverer_info_get_tags(info);
    if (!tags) {
        logger_.info("No tags found in: " + sourcePath);
        return result;
    }
    result.artist = tagListString(tags, GST_TAG_ARTIST);
    result.album = tagListString(tags, GST_TAG_ALBUM);
    result.title = tagListString(tags, GST_TAG_TITLE);
    guint number = 0;
    if (gst_tag_list_get_uint(tags, GST_TAG_TRACK_NUMBER, &number)) result.trackNumber = number;
    if (gst_tag_list_get_uint(tags, GST_TAG_ALBUM_VOLUME_NUMBER, &number)) result.discNumber = number;
    result.genre = tagListString(tags, GST_TAG_GENRE);
    result.embeddedArtData = firstTagSampleBytes(tags, GST_TAG_IMAGE);
    if (!result.embeddedArtData) result.embeddedArtData = firstTagSampleBytes(tags, GST_TAG_PREVIEW_IMAGE);

    const auto textOrNil = [](const std::optional<std::string>& value) { return value.value_or("nil"); };
    const auto numberOrNil = [](const std::optional<int64_t>& value) {
        return value ? std::to_string(*value) : std::string("nil");
    };
    std::string duration = "nil";
    if (result.durationSeconds) {
        duration = formatOneDecimal(*result.durationSeconds) + "s";
    }
    logger_.info("Extracted music tags - artist: " + textOrNil(result.artist) +
                 ", album: " + textOrNil(result.album) + ", title: " + textOrNil(result.title) +
                 ", track: " + numberOrNil(result.trackNumber) + ", disc: " + numberOrNil(result.discNumber) +
                 ", duration: " + duration + ", hasArt: " + (result.embeddedArtData ? "true" : "false"));
    return result;
}

}  // namespace quillmoor
