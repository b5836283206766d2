#include "media/FragmentedMp4HlsSink.h"

#include <gst/base/gstbasesink.h>
#include <gst/gst.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "media/Mp4Boxes.h"

namespace quillmoor {

namespace {

struct SegmentEntry {
    std::string name;
    double durationSeconds = 0;
};

// Writes bytes under a hidden temporary name and moves them into place, so a reader never sees
// a half-written playlist or segment under its served name.
bool writeFileAtomically(const std::filesystem::path& path, const void* data, size_t size) {
    const auto temporary = path.parent_path() / ("." + path.filename().string() + ".partial");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out) return false;
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    return !error;
}

// Replaces the first "%0Nd" (or "%d") of a file-name template with the number.
std::string formatIndexedName(const std::string& pattern, unsigned index) {
    const auto percent = pattern.find('%');
    if (percent == std::string::npos) return pattern;
    size_t at = percent + 1;
    size_t width = 0;
    while (at < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[at]))) {
        width = width * 10 + static_cast<size_t>(pattern[at] - '0');
        ++at;
    }
    if (at >= pattern.size() || pattern[at] != 'd') return pattern;
    std::string number = std::to_string(index);
    if (number.size() < width) number.insert(0, width - number.size(), '0');
    return pattern.substr(0, percent) + number + pattern.substr(at + 1);
}

}  // namespace

struct Fmp4HlsSinkState {
    std::string location = "segment_%05d.m4s";
    std::string initLocation = "init_%05d.mp4";
    std::string playlistLocation = "playlist.m3u8";
    unsigned targetDuration = 4;

    std::vector<uint8_t> pending;      // bytes not yet forming whole boxes
    std::vector<uint8_t> initSegment;  // ftyp + moov
    bool initWritten = false;
    std::optional<mp4::TrackDefaults> track;
    std::vector<uint8_t> segment;       // moof + mdat pairs of the open segment
    std::vector<uint8_t> openFragment;  // the moof awaiting its mdat
    std::optional<mp4::FragmentTiming> openTiming;
    double segmentSeconds = 0;
    std::vector<SegmentEntry> segments;
    unsigned initIndex = 0;
    bool failed = false;
};

struct Fmp4HlsSink {
    GstBaseSink parent;
    Fmp4HlsSinkState* state;
};

struct Fmp4HlsSinkClass {
    GstBaseSinkClass parentClass;
};

G_DEFINE_TYPE(Fmp4HlsSink, fmp4_hls_sink, GST_TYPE_BASE_SINK)

namespace {

enum { PROP_0, PROP_LOCATION, PROP_INIT_LOCATION, PROP_PLAYLIST_LOCATION, PROP_TARGET_DURATION };

Fmp4HlsSinkState& stateOf(gpointer object) {
    return *reinterpret_cast<Fmp4HlsSink*>(object)->state;
}

std::string playlistText(const Fmp4HlsSinkState& state, bool ended) {
    double longest = 0;
    for (const auto& entry : state.segments) longest = std::max(longest, entry.durationSeconds);
    const auto target =
        std::max<long>(std::max(1u, state.targetDuration), static_cast<long>(std::ceil(longest)));
    std::string text = "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-PLAYLIST-TYPE:EVENT\n#EXT-X-TARGETDURATION:" +
                       std::to_string(target) + "\n#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-INDEPENDENT-SEGMENTS\n";
    text +=
        "#EXT-X-MAP:URI=\"" +
        std::filesystem::path(formatIndexedName(state.initLocation, state.initIndex)).filename().string() +
        "\"\n";
    char duration[32];
    for (const auto& entry : state.segments) {
        std::snprintf(duration, sizeof duration, "%.6f", entry.durationSeconds);
        text += std::string("#EXTINF:") + duration + ",\n" + entry.name + "\n";
    }
    if (ended) text += "#EXT-X-ENDLIST\n";
    return text;
}

bool writePlaylist(Fmp4HlsSinkState& state, bool ended) {
    const auto text = playlistText(state, ended);
    return writeFileAtomically(state.playlistLocation, text.data(), text.size());
}

bool closeSegment(Fmp4HlsSinkState& state) {
    if (state.segment.empty()) return true;
    const auto path =
        std::filesystem::path(formatIndexedName(state.location, unsigned(state.segments.size())));
    if (!writeFileAtomically(path, state.segment.data(), state.segment.size())) return false;
    state.segments.push_back({path.filename().string(), state.segmentSeconds});
    state.segment.clear();
    state.segmentSeconds = 0;
    return writePlaylist(state, false);
}

// Takes one whole top-level box of the muxer's output.
bool takeBox(Fmp4HlsSinkState& state, const mp4::Box& box, std::span<const uint8_t> bytes) {
    if (box.type == "ftyp") {
        state.initSegment.assign(bytes.begin(), bytes.end());
        return true;
    }
    if (box.type == "moov") {
        state.initSegment.insert(state.initSegment.end(), bytes.begin(), bytes.end());
        state.track = mp4::readTrackDefaults(box.body);
        if (!state.track) return false;
        const auto path = formatIndexedName(state.initLocation, state.initIndex);
        state.initWritten = writeFileAtomically(path, state.initSegment.data(), state.initSegment.size());
        return state.initWritten;
    }
    if (box.type == "moof") {
        if (!state.track) return false;
        state.openTiming = mp4::readFragmentTiming(box.body, *state.track);
        if (!state.openTiming) return false;
        state.openFragment.assign(bytes.begin(), bytes.end());
        return true;
    }
    if (box.type == "mdat" && state.openTiming) {
        const double seconds = double(state.openTiming->duration) / state.track->timescale;
        if (!state.segment.empty() && state.segmentSeconds >= state.targetDuration &&
            state.openTiming->startsWithSyncSample) {
            if (!closeSegment(state)) return false;
        }
        state.segment.insert(state.segment.end(), state.openFragment.begin(), state.openFragment.end());
        state.segment.insert(state.segment.end(), bytes.begin(), bytes.end());
        state.segmentSeconds += seconds;
        state.openFragment.clear();
        state.openTiming.reset();
    }
    // Other boxes (an index at the end, free space) are not part of the HLS output.
    return true;
}

GstFlowReturn render(GstBaseSink* sink, GstBuffer* buffer) {
    auto& state = stateOf(sink);
    if (state.failed) return GST_FLOW_ERROR;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_FLOW_ERROR;
    state.pending.insert(state.pending.end(), map.data, map.data + map.size);
    gst_buffer_unmap(buffer, &map);

    size_t consumed = 0;
    std::span<const uint8_t> all(state.pending);
    while (consumed < all.size()) {
        const auto rest = all.subspan(consumed);
        // A size field of 0 means "to the end of the file"; wait for more bytes instead.
        if (rest.size() >= 4 && mp4::readU32(rest, 0) == 0) break;
        auto box = mp4::readBox(rest);
        if (!box) break;
        if (!takeBox(state, *box, rest.first(box->totalSize))) {
            state.failed = true;
            GST_ELEMENT_ERROR(
                sink, RESOURCE, WRITE, ("Could not write HLS output"),
                ("fragmented MP4 segmenting failed near a %.4s box", std::string(box->type).c_str()));
            return GST_FLOW_ERROR;
        }
        consumed += box->totalSize;
    }
    state.pending.erase(state.pending.begin(), state.pending.begin() + static_cast<std::ptrdiff_t>(consumed));
    return GST_FLOW_OK;
}

gboolean handleEvent(GstBaseSink* sink, GstEvent* event) {
    if (GST_EVENT_TYPE(event) == GST_EVENT_EOS) {
        auto& state = stateOf(sink);
        if (!state.failed && (!closeSegment(state) || !writePlaylist(state, true))) {
            GST_ELEMENT_ERROR(sink, RESOURCE, WRITE, ("Could not write HLS output"),
                              ("final segment or playlist not written"));
        }
    }
    return GST_BASE_SINK_CLASS(fmp4_hls_sink_parent_class)->event(sink, event);
}

gboolean startSink(GstBaseSink* sink) {
    auto& state = stateOf(sink);
    state.pending.clear();
    state.initSegment.clear();
    state.initWritten = false;
    state.track.reset();
    state.segment.clear();
    state.openFragment.clear();
    state.openTiming.reset();
    state.segmentSeconds = 0;
    state.segments.clear();
    state.failed = false;
    return TRUE;
}

void setProperty(GObject* object, guint id, const GValue* value, GParamSpec* paramSpec) {
    auto& state = stateOf(object);
    auto text = [&] { return std::string(g_value_get_string(value) ? g_value_get_string(value) : ""); };
    switch (id) {
        case PROP_LOCATION:
            state.location = text();
            break;
        case PROP_INIT_LOCATION:
            state.initLocation = text();
            break;
        case PROP_PLAYLIST_LOCATION:
            state.playlistLocation = text();
            break;
        case PROP_TARGET_DURATION:
            state.targetDuration = g_value_get_uint(value);
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, paramSpec);
    }
}

void getProperty(GObject* object, guint id, GValue* value, GParamSpec* paramSpec) {
    auto& state = stateOf(object);
    switch (id) {
        case PROP_LOCATION:
            g_value_set_string(value, state.location.c_str());
            break;
        case PROP_INIT_LOCATION:
            g_value_set_string(value, state.initLocation.c_str());
            break;
        case PROP_PLAYLIST_LOCATION:
            g_value_set_string(value, state.playlistLocation.c_str());
            break;
        case PROP_TARGET_DURATION:
            g_value_set_uint(value, state.targetDuration);
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, paramSpec);
    }
}

void finalize(GObject* object) {
    delete reinterpret_cast<Fmp4HlsSink*>(object)->state;
    G_OBJECT_CLASS(fmp4_hls_sink_parent_class)->finalize(object);
}

}  // namespace

static void fmp4_hls_sink_init(Fmp4HlsSink* sink) {
    sink->state = new Fmp4HlsSinkState;
    gst_base_sink_set_sync(GST_BASE_SINK(sink), FALSE);
}

static void fmp4_hls_sink_class_init(Fmp4HlsSinkClass* klass) {
    auto* objectClass = G_OBJECT_CLASS(klass);
    objectClass->set_property = setProperty;
    objectClass->get_property = getProperty;
    objectClass->finalize = finalize;
    const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
    g_object_class_install_property(
        objectClass, PROP_LOCATION,
        g_param_spec_string("location", "Segment location", "Media segment file template", nullptr, flags));
    g_object_class_install_property(
        objectClass, PROP_INIT_LOCATION,
        g_param_spec_string("init-location", "Init location", "Initialization segment file template", nullptr,
                            flags));
    g_object_class_install_property(
        objectClass, PROP_PLAYLIST_LOCATION,
        g_param_spec_string("playlist-location", "Playlist location", "Media playlist file", nullptr, flags));
    g_object_class_install_property(
        objectClass, PROP_TARGET_DURATION,
        g_param_spec_uint("target-duration", "Target duration", "Target segment duration in seconds", 1, 3600,
                          4, flags));

    auto* elementClass = GST_ELEMENT_CLASS(klass);
    static GstStaticPadTemplate sinkTemplate = GST_STATIC_PAD_TEMPLATE(
        "sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/quicktime; video/x-m4v"));
    gst_element_class_add_static_pad_template(elementClass, &sinkTemplate);
    gst_element_class_set_static_metadata(elementClass, "Fragmented MP4 HLS sink", "Sink/File",
                                          "Writes fragmented MP4 as HLS segments and an event playlist",
                                          "Quillmoor");

    auto* baseSinkClass = GST_BASE_SINK_CLASS(klass);
    baseSinkClass->render = render;
    baseSinkClass->event = handleEvent;
    baseSinkClass->start = startSink;
}

bool registerFragmentedMp4HlsSink() {
    static std::once_flag once;
    static bool registered = false;
    std::call_once(once, [] {
        registered =
            gst_element_register(nullptr, kFragmentedMp4HlsSinkName, GST_RANK_NONE, fmp4_hls_sink_get_type());
    });
    return registered;
}

}  // namespace quillmoor
