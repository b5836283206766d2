#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "foundation/CancellationError.h"
#include "foundation/EditionFeatureRegistry.h"
#include "media/CameraRawMediaSupport.h"
#include "media/CapsVocabulary.h"
#include "media/GStreamerInitializer.h"
#include "media/GStreamerMetadataExtractor.h"
#include "media/MediaGLib.h"
#include "media/ProviderPullSource.h"

namespace quillmoor {

namespace {

constexpr auto kStateWait = std::chrono::seconds(10);
constexpr auto kSettleLimit = std::chrono::seconds(10);
constexpr auto kSettleQuiet = std::chrono::milliseconds(500);
constexpr auto kSettlePoll = std::chrono::milliseconds(50);

struct DiscoveredPadInfo {
    enum class StreamType { video, audio, subtitle };
    StreamType streamType;
    std::string capsString;
    GstPad* pad = nullptr;  // one reference while set
};

// The pads parsebin exposed, in the order they were added; shared with the streaming threads.
class PadInfoCollector {
  public:
    void append(DiscoveredPadInfo info) {
        std::lock_guard guard(lock_);
        entries_.push_back(std::move(info));
    }
    size_t count() {
        std::lock_guard guard(lock_);
        return entries_.size();
    }
    // Replaces each caps text by the pad's current fixed caps when they differ, then copies.
    std::vector<DiscoveredPadInfo> refreshedSnapshot(const AppLogger& logger) {
        std::lock_guard guard(lock_);
        for (auto& entry : entries_) {
            if (!entry.pad) continue;
            GstCaps* caps = gst_pad_get_current_caps(entry.pad);
            if (!caps) continue;
            if (gst_caps_is_fixed(caps)) {
                if (auto text = capsText(caps); text && *text != entry.capsString) {
                    logger.debug("Parsebin pad caps fixated: " + *text);
                    entry.capsString = *text;
                }
            }
            gst_caps_unref(caps);
        }
        return entries_;
    }
    void releasePads() {
        std::lock_guard guard(lock_);
        for (auto& entry : entries_) {
            if (entry.pad) gst_object_unref(entry.pad);
            entry.pad = nullptr;
        }
    }

  private:
    std::mutex lock_;
    std::vector<DiscoveredPadInfo> entries_;
};

struct ParsebinCallbackContext {
    GstElement* pipeline;
    std::shared_ptr<PadInfoCollector> collector;
    AppLogger logger;
};

void parsebinPadAdded(GstElement*, GstPad* pad, gpointer userData) {
    if (!pad || !userData) return;
    auto* context = static_cast<ParsebinCallbackContext*>(userData);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) caps = gst_pad_query_caps(pad, nullptr);
    if (!caps) return;
    const auto text = capsText(caps);
    gst_caps_unref(caps);
    if (!text) return;
    DiscoveredPadInfo::StreamType type;
    if (text->rfind("video/", 0) == 0) {
        type = DiscoveredPadInfo::StreamType::video;
    } else if (text->rfind("audio/", 0) == 0) {
        type = DiscoveredPadInfo::StreamType::audio;
    } else if (text->rfind("text/", 0) == 0 || text->rfind("application/x-ass", 0) == 0 ||
               text->rfind("application/x-ssa", 0) == 0 || text->rfind("subpicture/", 0) == 0) {
        type = DiscoveredPadInfo::StreamType::subtitle;
    } else {
        return;
    }
    context->collector->append({type, *text, GST_PAD(gst_object_ref(pad))});
    context->logger.debug("Parsebin pad-added: " + *text);

    static thread_local std::mt19937 random{std::random_device{}()};
    const std::string sinkName = "fakesink_" + std::to_string(static_cast<uint32_t>(random()));
    GstElement* sink = gst_element_factory_make("fakesink", sinkName.c_str());
    if (!sink) {
        context->logger.warning("Failed to create fakesink for parsebin pad");
        return;
    }
    g_object_set(sink, "sync", FALSE, nullptr);
    gst_bin_add(GST_BIN(context->pipeline), sink);
    if (GstPad* sinkPad = gst_element_get_static_pad(sink, "sink")) {
        const GstPadLinkReturn linked = gst_pad_link(pad, sinkPad);
        if (linked != GST_PAD_LINK_OK) {
            context->logger.warning("Failed to link parsebin pad to fakesink: " + std::to_string(linked));
        }
        gst_object_unref(sinkPad);
    }
    gst_element_sync_state_with_parent(sink);
}

// Removes the oldest pending ERROR message without waiting and returns its text.
std::optional<std::string> popBusErrorMessage(GstBus* bus) {
    GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    if (!message) return std::nullopt;
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    g_free(debug);
    gst_message_unref(message);
    return takeErrorMessage(error);
}

// Pops every pending TAG message and merges its list into `tags` (later values replace earlier).
void collectTags(GstBus* bus, GstTagList*& tags) {
    while (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_TAG)) {
        GstTagList* list = nullptr;
        gst_message_parse_tag(message, &list);
        if (list && !gst_tag_list_is_empty(list)) {
            if (!tags) {
                tags = gst_tag_list_copy(list);
            } else {
                gst_tag_list_insert(tags, list, GST_TAG_MERGE_REPLACE);
            }
        }
        if (list) gst_tag_list_unref(list);
        gst_message_unref(message);
    }
}

int64_t structureInt(const GstStructure* structure, const char* field) {
    gint value = 0;
    return gst_structure_get_int(structure, field, &value) ? value : 0;
}

int64_t structureUInt(const GstStructure* structure, const char* field) {
    guint value = 0;
    return gst_structure_get_uint(structure, field, &value) ? value : 0;
}

template <typename Read>
void withFirstStructure(const std::string& caps, Read read) {
    GstCaps* parsed = gst_caps_from_string(caps.c_str());
    if (!parsed) return;
    if (gst_caps_get_size(parsed) > 0) read(gst_caps_get_structure(parsed, 0));
    gst_caps_unref(parsed);
}

pb::VideoTrackInfo videoTrackInfoFromCaps(const std::string& caps, int32_t index) {
    pb::VideoTrackInfo track;
    track.set_index(index);
    withFirstStructure(caps, [&](const GstStructure* structure) {
        track.set_width(static_cast<int32_t>(structureInt(structure, "width")));
        track.set_height(static_cast<int32_t>(structureInt(structure, "height")));
        gint numerator = 0;
        gint denominator = 0;
        if (gst_structure_get_fraction(structure, "framerate", &numerator, &denominator) &&
            denominator >= 1) {
            track.set_frame_rate(static_cast<double>(numerator) / denominator);
        }
        track.set_bitrate(structureUInt(structure, "bitrate"));
    });
    applyVideoCaps(caps, track);
    return track;
}

pb::AudioTrackInfo audioTrackInfoFromCaps(const std::string& caps, int32_t index) {
    pb::AudioTrackInfo track;
    track.set_index(index);
    track.set_codec(codecNameFromCaps(caps));
    withFirstStructure(caps, [&](const GstStructure* structure) {
        track.set_channel_count(static_cast<int32_t>(structureInt(structure, "channels")));
        track.set_bitrate(structureUInt(structure, "bitrate"));
        track.set_sample_rate(static_cast<int32_t>(structureInt(structure, "rate")));
    });
    track.set_channel_layout(channelLayoutFromCaps(caps, track.channel_count()).value_or(""));
    return track;
}

pb::SubtitleTrackInfo subtitleTrackInfoFromCaps(const std::string& caps, int32_t index) {
    pb::SubtitleTrackInfo track;
    track.set_index(index);
    track.set_format(codecNameFromCaps(caps));
    track.set_is_text_format(isTextSubtitleFormat(track.format()));
    track.set_is_forced(capsFlag(capsfields::forcedSubtitle, caps).value_or(false));
    track.set_is_default(capsFlag(capsfields::defaultSubtitle, caps).value_or(false));
    track.set_is_bitmap_format(isBitmapSubtitleFormat(track.format()) || caps.rfind("subpicture/", 0) == 0);
    return track;
}

// Everything the metadata pipeline owns, released in order on every exit.
struct MetadataPipeline {
    GstElement* pipeline = nullptr;
    GstElement* dataSource = nullptr;
    GstElement* parse = nullptr;
    std::shared_ptr<PadInfoCollector> collector = std::make_shared<PadInfoCollector>();
    GstTagList* tags = nullptr;
    std::unique_ptr<ProviderPullSource> feeder;

    ~MetadataPipeline() {
        if (tags) gst_tag_list_unref(tags);
        collector->releasePads();
        if (parse) gst_object_unref(parse);
        if (dataSource) gst_object_unref(dataSource);
        if (pipeline) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
        if (feeder) feeder->detach();
    }
};

pb::FileMetadataResponse extractMetadataViaAppsrc(FileAccessProvider& provider, const std::string& path,
                                                  int64_t fileSize, const std::string& containerCaps,
                                                  const GStreamerMetadataExtractor& extractor,
                                                  const std::stop_token& stopToken) {
    const AppLogger& logger = extractor.logger();
    MetadataPipeline owned;
    const std::string description = "appsrc name=data_src stream-type=2 format=2 is-live=false caps=\"" +
                                    containerCaps + "\" ! parsebin name=parse";
    GError* error = nullptr;
    owned.pipeline = gst_parse_launch(description.c_str(), &error);
    if (!owned.pipeline) throw GStreamerMetadataError::pipelineCreationFailed(takeErrorMessage(error));
    if (error) g_error_free(error);
    owned.dataSource = gst_bin_get_by_name(GST_BIN(owned.pipeline), "data_src");
    if (!owned.dataSource)
        throw GStreamerMetadataError::pipelineCreationFailed("Could not get appsrc element");
    owned.parse = gst_bin_get_by_name(GST_BIN(owned.pipeline), "parse");
    if (!owned.parse) throw GStreamerMetadataError::pipelineCreationFailed("Could not get parsebin element");

    auto* context = new ParsebinCallbackContext{owned.pipeline, owned.collector, logger};
    const gulong handler = g_signal_connect_data(
        owned.parse, "pad-added", G_CALLBACK(&parsebinPadAdded), context,
        [](gpointer data, GClosure*) { delete static_cast<ParsebinCallbackContext*>(data); },
        GConnectFlags(0));

    if (fileSize < 1) throw ProviderPullSourceError();
    auto reader = provider.makeFileReader(path);
    owned.feeder =
        std::make_unique<ProviderPullSource>(std::move(reader), fileSize, owned.dataSource, logger);
    owned.feeder->attach();

    if (gst_element_set_state(owned.pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
        throw GStreamerMetadataError::pipelineCreationFailed("Failed to set metadata pipeline to PAUSED");
    }
    const GstStateChangeReturn waited =
        gst_element_get_state(owned.pipeline, nullptr, nullptr,
                              std::chrono::duration_cast<std::chrono::nanoseconds>(kStateWait).count());
    GstBus* bus = gst_element_get_bus(owned.pipeline);
    const std::unique_ptr<GstBus, GObjectUnref> busOwner(bus);
    const auto inspectBus = [&] {
        if (!bus) return;
        if (auto text = popBusErrorMessage(bus)) throw GStreamerMetadataError::discoveryFailed(*text);
        collectTags(bus, owned.tags);
    };
    inspectBus();
    if (waited == GST_STATE_CHANGE_FAILURE) {
        throw GStreamerMetadataError::discoveryFailed("Metadata pipeline failed to reach PAUSED state");
    }

    // Settle: once at least one pad exists and none was added for half a second, or 10 seconds.
    const auto deadline = std::chrono::steady_clock::now() + kSettleLimit;
    size_t lastCount = 0;
    std::optional<std::chrono::steady_clock::time_point> lastChange;
    while (std::chrono::steady_clock::now() < deadline) {
        const size_t count = owned.collector->count();
        const auto now = std::chrono::steady_clock::now();
        if (count != lastCount) {
            lastCount = count;
            lastChange = now;
        } else if (count > 0 && lastChange && now - *lastChange >= kSettleQuiet) {
            break;
        }
        CancellationError::checkCancellation(stopToken);
        std::this_thread::sleep_for(kSettlePoll);
    }
    CancellationError::checkCancellation(stopToken);
    inspectBus();

    const auto pads = owned.collector->refreshedSnapshot(logger);
    if (pads.empty()) throw GStreamerMetadataError::noStreamsFound();

    pb::FileMetadataResponse response;
    response.set_path(path);
    int32_t videoIndex = 0;
    int32_t audioIndex = 0;
    int32_t subtitleIndex = 0;
    for (const auto& pad : pads) {
        switch (pad.streamType) {
            case DiscoveredPadInfo::StreamType::video:
                *response.add_video_tracks() = videoTrackInfoFromCaps(pad.capsString, videoIndex++);
                break;
            case DiscoveredPadInfo::StreamType::audio:
                *response.add_audio_tracks() = audioTrackInfoFromCaps(pad.capsString, audioIndex++);
                break;
            case DiscoveredPadInfo::StreamType::subtitle:
                *response.add_subtitle_tracks() = subtitleTrackInfoFromCaps(pad.capsString, subtitleIndex++);
                break;
        }
    }
    gint64 duration = 0;
    if (gst_element_query_duration(owned.pipeline, GST_FORMAT_TIME, &duration) && duration > 0) {
        response.set_duration_seconds(static_cast<double>(duration) / 1'000'000'000.0);
    }
    response.set_file_size(fileSize);
    if (bus) collectTags(bus, owned.tags);
    std::optional<pb::FileLocationInfo> location;
    if (owned.tags) location = extractor.buildLocation(owned.tags);
    if (location) *response.mutable_location() = *location;
    g_signal_handler_disconnect(owned.parse, handler);

    logger.info("Streaming metadata extracted: " + std::to_string(response.video_tracks_size()) + " video, " +
                std::to_string(response.audio_tracks_size()) + " audio, " +
                std::to_string(response.subtitle_tracks_size()) +
                " subtitle tracks, duration=" + formatOneDecimal(response.duration_seconds()) +
                "s, hasLocation=" + (location ? "true" : "false"));
    return response;
}

}  // namespace

std::optional<std::string> GStreamerMetadataExtractor::streamingContainerCaps(const std::string& extension) {
    static const std::map<std::string, std::string> table = {
        {"mkv", "video/x-matroska"},
        {"webm", "video/webm"},
        {"mp4", "video/quicktime"},
        {"m4v", "video/quicktime"},
        {"mov", "video/quicktime"},
        {"mxf", "application/mxf"},
        {"ts", "video/mpegts,systemstream=(boolean)true,packetsize=(int)188"},
        {"m2ts", "video/mpegts,systemstream=(boolean)true,packetsize=(int)192"},
        {"avi", "video/x-msvideo"},
        {"flv", "video/x-flv"},
        {"wmv", "video/x-ms-asf"},
    };
    if (auto found = table.find(extension); found != table.end()) return found->second;
    return std::nullopt;
}

pb::FileMetadataResponse GStreamerMetadataExtractor::extractMetadata(FileAccessProvider& provider,
                                                                     const std::string& path,
                                                                     std::stop_token stopToken) {
    // Keyed by the source as well as the path: the same path on two shares is two files.
    const std::string cacheKey = provider.sourceIdentityKey() + std::string(1, '\0') + path;
    if (auto cached = cache_.value(cacheKey)) {
        logger_.debug("Metadata cache hit for: " + path);
        return *cached;
    }
    if (!GStreamerInitializer::shared().isInitialized()) throw GStreamerMetadataError::notInitialized();
    if (provider.isLocal()) return extractMetadata(path, stopToken);
    const std::string extension = EditionFeatureRegistry::pathExtension(path);
    if (isCameraRawPath(path)) {
        // No camera RAW component can prepare remote clips here; the clip's format is unsupported.
        throw GStreamerMetadataError::unsupportedFormat(extension);
    }
    const auto caps = streamingContainerCaps(extension);
    if (!caps) throw GStreamerMetadataError::unsupportedFormat(extension);
    FileProviderInfo info;
    try {
        info = provider.fileInfo(path);
    } catch (const std::exception& error) {
        throw GStreamerMetadataError::fileNotFound("Remote object not found: " + path + " (" + error.what() +
                                                   ")");
    }
    logger_.info("Extracting streaming metadata via appsrc for: " + path +
                 " (size=" + std::to_string(info.size) + ")");
    pb::FileMetadataResponse response =
        extractMetadataViaAppsrc(provider, path, info.size, *caps, *this, stopToken);
    cache_.store(response, cacheKey);
    return response;
}

}  // namespace quillmoor
