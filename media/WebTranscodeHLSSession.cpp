#include "media/WebTranscodeHLSSession.h"

#include <gio/gio.h>
#include <gst/gst.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "foundation/AppLogger.h"
#include "foundation/DecimalText.h"
#include "media/GStreamerInitializer.h"
#include "media/GStreamerUtilities.h"
#include "media/SilentAudio.h"
#include "media/WebHLSError.h"

namespace quillmoor {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDecoderName = "decode";
constexpr const char* kSinkName = "webhls";
constexpr const char* kVideoQueueName = "webvideo";
constexpr const char* kAudioQueueName = "webaudio";
constexpr const char* kQueueLimits = " max-size-time=10000000000 max-size-buffers=0 max-size-bytes=0";
constexpr const char* kEventTypeLine = "#EXT-X-PLAYLIST-TYPE:EVENT";

AppLogger sessionLogger(const std::string& sessionID) {
    return AppLogger("WebTranscodeHLS[" + sessionID.substr(0, 8) + "]");
}

std::optional<std::string> readText(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream.is_open()) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (stream.bad()) return std::nullopt;
    return text;
}

// Writes through a temporary file and a rename, so a reader never sees half a playlist.
void writeAtomically(const fs::path& path, const std::string& text) {
    const fs::path temporary = path.string() + ".tmp";
    {
        std::ofstream stream(temporary, std::ios::binary | std::ios::trunc);
        if (!stream.is_open()) return;
        stream << text;
        if (!stream) return;
    }
    std::error_code ignored;
    fs::rename(temporary, path, ignored);
}

std::string trimmedLine(std::string line) {
    const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!line.empty() && isSpace(static_cast<unsigned char>(line.back()))) line.pop_back();
    std::size_t start = 0;
    while (start < line.size() && isSpace(static_cast<unsigned char>(line[start]))) ++start;
    return line.substr(start);
}

std::string formatGain(int channels) {
    if (channels <= 4) return "1.8";
    if (channels <= 6) return "2.5";
    return "3.0";
}

// The message text of an error or warning ("" when absent) and its debug text.
std::pair<std::optional<std::string>, std::optional<std::string>> parsedMessage(GstMessage* message) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        gst_message_parse_error(message, &error, &debug);
    } else {
        gst_message_parse_warning(message, &error, &debug);
    }
    std::optional<std::string> text;
    if (error && error->message) text = error->message;
    std::optional<std::string> debugText;
    if (debug) debugText = debug;
    if (error) g_error_free(error);
    g_free(debug);
    return {text, debugText};
}

// hlssink2 writes its playlists without a type; this stands in its playlist stream so that each
// playlist it renders is written as an EVENT playlist, whole, through a rename.
struct PlaylistWrite {
    std::string path;
};

void playlistStreamFinished(gpointer data, GObject* stream) {
    auto* write = static_cast<PlaylistWrite*>(data);
    auto* memory = G_MEMORY_OUTPUT_STREAM(stream);
    std::string text(static_cast<const char*>(g_memory_output_stream_get_data(memory)),
                     g_memory_output_stream_get_data_size(memory));
    if (text.find(kEventTypeLine) == std::string::npos) {
        const std::size_t header = text.find("#EXTM3U");
        if (header != std::string::npos) {
            const std::size_t lineEnd = text.find('\n', header);
            text.insert(lineEnd == std::string::npos ? text.size() : lineEnd + 1,
                        std::string(lineEnd == std::string::npos ? "\n" : "") + kEventTypeLine + "\n");
        }
    }
    writeAtomically(write->path, text);
    delete write;
}

GOutputStream* playlistStream(GstElement*, gchar* location, gpointer) {
    GOutputStream* stream = g_memory_output_stream_new_resizable();
    g_object_weak_ref(G_OBJECT(stream), playlistStreamFinished, new PlaylistWrite{location ? location : ""});
    return stream;
}

}  // namespace

// Links the decoder's streams once it has exposed them all: the chosen video and audio streams
// (by their place among the streams of their kind, in stream order) to the encoder branches,
// every other stream to a sink that discards it.
struct WebTranscodeHLSSession::Links {
    GstElement* pipeline = nullptr;  // not held: the session holds it
    GstElement* decoder = nullptr;   // held
    gulong padAdded = 0;
    gulong noMorePads = 0;
    int videoPosition = 0;
    std::optional<int> audioPosition;
    std::mutex lock;
    std::vector<GstPad*> pads;  // held

    ~Links() {
        if (decoder) {
            if (padAdded) g_signal_handler_disconnect(decoder, padAdded);
            if (noMorePads) g_signal_handler_disconnect(decoder, noMorePads);
            gst_object_unref(decoder);
        }
        for (GstPad* pad : pads) gst_object_unref(pad);
    }

    static void onPadAdded(GstElement*, GstPad* pad, gpointer data) {
        auto* links = static_cast<Links*>(data);
        std::lock_guard guard(links->lock);
        links->pads.push_back(GST_PAD(gst_object_ref(pad)));
    }

    static std::string kindOf(GstPad* pad) {
        GstCaps* caps = gst_pad_get_current_caps(pad);
        if (!caps) caps = gst_pad_query_caps(pad, nullptr);
        std::string kind;
        if (caps && gst_caps_get_size(caps) > 0) {
            const std::string name = gst_structure_get_name(gst_caps_get_structure(caps, 0));
            if (name.starts_with("video/")) kind = "video";
            if (name.starts_with("audio/")) kind = "audio";
        }
        if (caps) gst_caps_unref(caps);
        return kind;
    }

    static std::string streamIDOf(GstPad* pad) {
        gchar* id = nullptr;
        if (GST_IS_GHOST_PAD(pad)) {
            if (GstPad* target = gst_ghost_pad_get_target(GST_GHOST_PAD(pad))) {
                id = gst_pad_get_stream_id(target);
                gst_object_unref(target);
            }
        }
        if (!id) id = gst_pad_get_stream_id(pad);
        std::string text = id ? id : "";
        g_free(id);
        return text;
    }

    void discard(GstPad* pad) const {
        GstElement* sink = gst_element_factory_make("fakesink", nullptr);
        if (!sink) return;
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
        gst_bin_add(GST_BIN(pipeline), sink);
        gst_element_sync_state_with_parent(sink);
        GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
        gst_pad_link(pad, sinkPad);
        gst_object_unref(sinkPad);
    }

    bool linkToQueue(GstPad* pad, const char* queueName) const {
        GstElement* queue = gst_bin_get_by_name(GST_BIN(pipeline), queueName);
        if (!queue) return false;
        GstPad* sinkPad = gst_element_get_static_pad(queue, "sink");
        const bool linked = sinkPad && gst_pad_link(pad, sinkPad) == GST_PAD_LINK_OK;
        if (sinkPad) gst_object_unref(sinkPad);
        gst_object_unref(queue);
        return linked;
    }

    void fail(const std::string& text) const {
        GError* error = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED, text.c_str());
        gst_element_post_message(decoder, gst_message_new_error(GST_OBJECT(decoder), error, nullptr));
        g_error_free(error);
    }

    static void onNoMorePads(GstElement*, gpointer data) {
        auto* links = static_cast<Links*>(data);
        std::vector<GstPad*> pads;
        {
            std::lock_guard guard(links->lock);
            pads = links->pads;
        }
        std::vector<std::pair<std::string, GstPad*>> videos, audios;
        for (GstPad* pad : pads) {
            if (gst_pad_is_linked(pad)) continue;
            const std::string kind = kindOf(pad);
            if (kind == "video") {
                videos.emplace_back(streamIDOf(pad), pad);
            } else if (kind == "audio") {
                audios.emplace_back(streamIDOf(pad), pad);
            } else {
                links->discard(pad);
            }
        }
        // Stream order: the demuxers' stream identifiers end with their track numbers.
        const auto byStream = [](const auto& a, const auto& b) { return a.first < b.first; };
        std::stable_sort(videos.begin(), videos.end(), byStream);
        std::stable_sort(audios.begin(), audios.end(), byStream);
        const auto route = [&](const std::vector<std::pair<std::string, GstPad*>>& streams,
                               std::optional<int> position, const char* queue, const char* missing) {
            if (position && *position >= static_cast<int>(streams.size())) links->fail(missing);
            for (int i = 0; i < static_cast<int>(streams.size()); ++i) {
                if (position && i == *position) {
                    if (!links->linkToQueue(streams[i].second, queue)) links->fail(missing);
                } else {
                    links->discard(streams[i].second);
                }
            }
        };
        route(videos, links->videoPosition, kVideoQueueName, "Selected video track unavailable");
        route(audios, links->audioPosition, kAudioQueueName, "Selected audio track unavailable");
    }
};

std::shared_ptr<WebTranscodeHLSSession> WebTranscodeHLSSession::create(
    const std::string& sessionID, const std::string& filePath,
    const pb::NativeSourceMediaCharacteristics& source, int32_t videoTrackIndex, int32_t audioTrackIndex,
    const fs::path& temporaryDirectory, WebHLSElementProbe probe) {
    std::shared_ptr<WebTranscodeHLSSession> session(new WebTranscodeHLSSession());
    const std::optional<int> video = chosenTrackPosition(source.video_tracks(), videoTrackIndex);
    if (!video) throw WebHLSError(kErrorDomain, 1, "Selected video track unavailable");
    session->videoPosition_ = *video;
    session->videoTrack_ = source.video_tracks(*video);
    if (source.audio_tracks_size() == 0) {
        session->audioTrack_ = SilentAudio::trackInfo();
    } else {
        const std::optional<int> audio = chosenTrackPosition(source.audio_tracks(), audioTrackIndex);
        if (!audio) throw WebHLSError(kErrorDomain, 2, "Selected audio track unavailable");
        session->audioPosition_ = *audio;
        session->audioTrack_ = source.audio_tracks(*audio);
    }
    const auto videoEncoder = WebHLSVideoEncoderSelection::select(kWebHLSVideoBitrateKbps, probe);
    if (!videoEncoder) {
        throw WebHLSError(kErrorDomain, 3, "Web HLS requires VideoToolbox H.264 or a software H.264 encoder");
    }
    session->videoEncoder_ = *videoEncoder;
    const WebHLSElementProbe exists = probe ? probe : elementFactoryExists;
    const auto audioEncoder = webHLSAACEncoderSelection(kWebHLSAACBitrate, probe);
    if (!exists("aacparse") || !audioEncoder) {
        throw WebHLSError(kErrorDomain, 4, "Web HLS requires an AAC-LC encoder and aacparse");
    }
    session->audioEncoder_ = *audioEncoder;
    session->sessionID_ = sessionID;
    session->filePath_ = filePath;
    session->source_ = source;
    std::string directory = (temporaryDirectory / "quillmoor-web-hls" / sessionID).string();
    if (!directory.ends_with('/')) directory += '/';
    session->outputDirectory_ = std::move(directory);
    return session;
}

WebTranscodeHLSSession::~WebTranscodeHLSSession() {
    // The bus handler holds this session unretained: it goes before the session does.
    cleanup(false);
}

std::string WebTranscodeHLSSession::makePipelineDescription(const PipelineInput& input) {
    const fs::path directory(input.outputDirectory);
    std::string description =
        "filesrc location=" + quotedLaunchValue(input.filePath) + " ! decodebin name=" + kDecoderName + " ";
    description += std::string("hlssink2 name=") + kSinkName +
                   " location=" + quotedLaunchValue((directory / (input.sessionID + "_%05d.ts")).string()) +
                   " playlist-location=" + quotedLaunchValue((directory / kPlaylistName).string()) +
                   " target-duration=4 playlist-length=0 max-files=0";
    int width = 1280;
    int height = 720;
    if (input.videoTrack.width() >= 1 && input.videoTrack.height() >= 1) {
        const FittedDimensions fitted =
            fitDimensions(input.videoTrack.width(), input.videoTrack.height(), 1920, 1080);
        width = std::max(fitted.width / 2 * 2, 2);
        height = std::max(fitted.height / 2 * 2, 2);
    }
    description += std::string(" queue name=") + kVideoQueueName + kQueueLimits + " ! video/x-raw ! ";
    description += "videoconvert ! videoscale add-borders=true ! video/x-raw,format=I420,width=" +
                   std::to_string(width) + ",height=" + std::to_string(height) +
                   ",pixel-aspect-ratio=1/1 ! " + input.videoEncoder.pipelineSegment +
                   " ! h264parse config-interval=-1 ! "
                   "video/x-h264,stream-format=(string)byte-stream,alignment=(string)au";
    description += std::string(" ! queue ! ") + kSinkName + ".video ";
    if (input.audioTrack.codec() == "silence") {
        description += SilentAudio::pipelineFragment();
    } else {
        description += std::string("queue name=") + kAudioQueueName + kQueueLimits + " ! audio/x-raw";
    }
    description += " ! audioconvert ! audioresample";
    if (input.audioTrack.channel_count() >= 3) {
        description += " ! volume volume=" + formatGain(input.audioTrack.channel_count());
    }
    description += " ! audioconvert ! audio/x-raw,format=" + input.audioEncoder.inputFormat +
                   ",rate=" + std::to_string(nearestStandardSampleRate(input.audioTrack.sample_rate())) +
                   ",channels=2,layout=interleaved ! " + input.audioEncoder.pipelineSegment + " ! aacparse";
    description += std::string(" ! queue ! ") + kSinkName + ".audio";
    return description;
}

namespace {

GstBusSyncReply syncHandler(GstBus*, GstMessage* message, gpointer context) {
    if (!message || !context) return GST_BUS_PASS;
    static_cast<WebTranscodeHLSSession*>(context)->busCallback(message);
    gst_message_unref(message);
    return GST_BUS_DROP;
}

}  // namespace

void WebTranscodeHLSSession::busCallback(GstMessage* message) {
    const AppLogger logger = sessionLogger(sessionID_);
    const char* sourceName = GST_MESSAGE_SRC(message) ? GST_OBJECT_NAME(GST_MESSAGE_SRC(message)) : nullptr;
    const std::string source = sourceName ? sourceName : "Unknown";
    switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_EOS: {
            logger.info("Web HLS reached EOS from " + source);
            {
                std::lock_guard guard(busLock_);
                busReachedEndOfStream_ = true;
            }
            std::lock_guard guard(lock_);
            if (state_ == State::stopped) return;
            pipelineReachedEndOfStream_ = true;
            finalizePlaylist();
            return;
        }
        case GST_MESSAGE_WARNING: {
            const auto [text, debug] = parsedMessage(message);
            logger.warning("Web HLS GST warning from " + source + ": " + text.value_or("Unknown warning") +
                           "; debug=" + debug.value_or("No debug info"));
            return;
        }
        case GST_MESSAGE_ERROR: {
            const auto [text, debug] = parsedMessage(message);
            logger.error("Web HLS GST error from " + source + ": " + text.value_or("Unknown error") +
                         "; debug=" + debug.value_or("No debug info"));
            std::string failure = source + ": " + text.value_or("Unknown error");
            if (debug && !debug->empty()) failure += " (" + *debug + ")";
            {
                std::lock_guard guard(busLock_);
                busFailureMessage_ = failure;
            }
            std::lock_guard guard(lock_);
            if (state_ == State::stopped) return;
            pipelineFailureMessage_ = failure;
            state_ = State::failed;
            stateMessage_ = failure;
            return;
        }
        default:
            return;
    }
}

void WebTranscodeHLSSession::finalizePlaylist() const {
    const fs::path playlist = fs::path(outputDirectory_) / kPlaylistName;
    std::optional<std::string> text = readText(playlist);
    if (!text || text->find("#EXT-X-ENDLIST") != std::string::npos) return;
    if (!text->empty() && !text->ends_with('\n')) *text += '\n';
    *text += "#EXT-X-ENDLIST\n";
    writeAtomically(playlist, *text);
}

void WebTranscodeHLSSession::setFailed(const std::string& message) {
    std::lock_guard guard(lock_);
    state_ = State::failed;
    stateMessage_ = message;
}

std::optional<std::string> WebTranscodeHLSSession::popBusErrorMessage() {
    GstBus* bus = nullptr;
    {
        std::lock_guard guard(lock_);
        if (bus_) bus = GST_BUS(gst_object_ref(bus_));
    }
    if (!bus) return std::nullopt;
    GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    gst_object_unref(bus);
    if (!message) return std::nullopt;
    const auto [text, debug] = parsedMessage(message);
    gst_message_unref(message);
    std::string result = text.value_or("Unknown GStreamer error");
    if (debug && !debug->empty()) result += " (" + *debug + ")";
    return result;
}

std::optional<std::string> WebTranscodeHLSSession::pipelineFailure() {
    {
        std::lock_guard guard(lock_);
        if (pipelineFailureMessage_) return pipelineFailureMessage_;
    }
    {
        std::lock_guard guard(busLock_);
        if (busFailureMessage_) return busFailureMessage_;
    }
    return popBusErrorMessage();
}

void WebTranscodeHLSSession::failStart(int code, const std::string& description, bool removeDirectory) {
    cleanup(removeDirectory);
    throw WebHLSError(kErrorDomain, code, description);
}

WebTranscodeHLSSession::StartResult WebTranscodeHLSSession::start(double startOffsetSeconds,
                                                                  std::stop_token cancel) {
    const AppLogger logger = sessionLogger(sessionID_);
    {
        std::lock_guard guard(lock_);
        if (state_ != State::starting || pipeline_)
            throw WebHLSError(kErrorDomain, 5, "Web HLS session already started");
    }
    if (!GStreamerInitializer::shared().isInitialized()) {
        throw WebHLSError(kErrorDomain, 6, "GStreamer is not initialized");
    }
    fs::create_directories(outputDirectory_);
    const std::string description =
        makePipelineDescription({sessionID_, filePath_, outputDirectory_, source_, videoTrack_, audioTrack_,
                                 videoEncoder_, audioEncoder_});
    logger.info("Web HLS transcode pipeline: " + description);
    GError* parseError = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &parseError);
    if (!pipeline) {
        const std::string message = parseError && parseError->message ? parseError->message : "Unknown error";
        if (parseError) g_error_free(parseError);
        setFailed(message);
        failStart(7, "Failed to create web HLS pipeline: " + message);
    }
    if (parseError) g_error_free(parseError);
    auto links = std::make_unique<Links>();
    links->pipeline = pipeline;
    links->videoPosition = videoPosition_;
    links->audioPosition = audioPosition_;
    links->decoder = gst_bin_get_by_name(GST_BIN(pipeline), kDecoderName);
    if (links->decoder) {
        links->padAdded =
            g_signal_connect(links->decoder, "pad-added", G_CALLBACK(Links::onPadAdded), links.get());
        links->noMorePads =
            g_signal_connect(links->decoder, "no-more-pads", G_CALLBACK(Links::onNoMorePads), links.get());
    }
    if (GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), kSinkName)) {
        g_signal_connect(sink, "get-playlist-stream", G_CALLBACK(playlistStream), nullptr);
        gst_object_unref(sink);
    }
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, syncHandler, this, nullptr);
    {
        std::lock_guard guard(lock_);
        pipeline_ = pipeline;
        bus_ = bus;
        links_ = std::move(links);
    }

    if (gst_element_set_state(pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
        failStart(8, pipelineFailure().value_or("Failed to set web HLS pipeline to PAUSED"));
    }
    if (gst_element_get_state(pipeline, nullptr, nullptr,
                              static_cast<GstClockTime>(kPausedWaitSeconds * GST_SECOND)) ==
        GST_STATE_CHANGE_FAILURE) {
        failStart(9, pipelineFailure().value_or("Failed waiting for web HLS pipeline PAUSED state"));
    }
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        failStart(10, pipelineFailure().value_or("Failed to set web HLS pipeline to PLAYING"));
    }

    const double duration = source_.duration_seconds();
    double offset = 0;
    if (std::isfinite(startOffsetSeconds) && startOffsetSeconds > 0) {
        offset = startOffsetSeconds;
        if (std::isfinite(duration) && duration > 1) offset = std::min(offset, std::max(duration - 1, 0.0));
        if (!gst_element_seek_simple(pipeline, GST_FORMAT_TIME,
                                     static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT),
                                     static_cast<gint64>(std::llround(offset * 1e9)))) {
            logger.warning("Web HLS initial seek to " + formatOffset(offset) +
                           "s failed; starting from beginning");
            offset = 0;
        }
    }
    {
        std::lock_guard guard(lock_);
        effectiveStartOffsetSeconds_ = offset;
    }
    if (audioTrack_.codec() == "silence") {
        try {
            SilentAudio::bound(pipeline, offset, duration);
        } catch (...) {
            cleanup(true);
            throw;
        }
    }
    try {
        waitForStartupResources(cancel);
    } catch (...) {
        cleanup(true);
        throw;
    }
    if (const std::optional<std::string> failure = pipelineFailure()) {
        setFailed(*failure);
        failStart(11, *failure);
    }
    std::lock_guard guard(lock_);
    state_ = State::playing;
    return {outputDirectory_, duration, offset};
}

void WebTranscodeHLSSession::waitForStartupResources(const std::stop_token& cancel) {
    const auto deadline =
        std::chrono::system_clock::now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                               std::chrono::duration<double>(readinessDeadlineSeconds_));
    std::set<std::string> missing = {kPlaylistName};
    while (std::chrono::system_clock::now() < deadline) {
        if (const std::optional<std::string> failure = pipelineFailure()) {
            setFailed(*failure);
            throw WebHLSError(kErrorDomain, 11, *failure);
        }
        missing = missingStartupResources();
        if (missing.empty()) return;
        if (cancel.stop_requested()) throw WebHLSError(kErrorDomain, 11, "Web HLS start was cancelled");
        std::this_thread::sleep_for(std::chrono::duration<double>(kReadinessPollSeconds));
    }
    std::string names;
    for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
    const std::string description = "Web HLS did not produce startup media resource(s): " + names;
    setFailed(description);
    throw WebHLSError(kErrorDomain, 12, description);
}

std::set<std::string> WebTranscodeHLSSession::missingStartupResources() const {
    const fs::path playlist = fs::path(outputDirectory_) / kPlaylistName;
    std::error_code error;
    if (!fs::exists(playlist, error)) return {kPlaylistName};
    const std::optional<std::string> text = readText(playlist);
    if (!text) return {"playlist:read"};
    std::vector<std::string> uris;
    std::size_t start = 0;
    while (start <= text->size()) {
        const std::size_t end = text->find('\n', start);
        const std::string line =
            trimmedLine(text->substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (!line.empty() && !line.starts_with('#')) uris.push_back(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (uris.empty()) return {"playlist:first-segment"};
    std::set<std::string> missing;
    for (const std::string& uri : uris) {
        if (isSegmentMissing(uri)) missing.insert(uri);
    }
    return missing;
}

bool WebTranscodeHLSSession::isSegmentMissing(const std::string& uri) const {
    std::error_code error;
    const auto size = fs::file_size(fs::path(outputDirectory_) / uri, error);
    return error || size < 1;
}

double WebTranscodeHLSSession::currentPositionSeconds() {
    GstElement* pipeline = nullptr;
    double fallback = 0;
    {
        std::lock_guard guard(lock_);
        fallback = effectiveStartOffsetSeconds_;
        if (pipeline_) pipeline = GST_ELEMENT(gst_object_ref(pipeline_));
    }
    if (!pipeline) return fallback;
    gint64 position = 0;
    const bool known = gst_element_query_position(pipeline, GST_FORMAT_TIME, &position);
    gst_object_unref(pipeline);
    return known ? static_cast<double>(position) / 1e9 : fallback;
}

void WebTranscodeHLSSession::stop() {
    {
        std::lock_guard guard(lock_);
        if (state_ == State::stopped) return;
        state_ = State::stopped;
        stateMessage_.reset();
    }
    cleanup(true);
}

void WebTranscodeHLSSession::cleanup(bool removeOutputDirectory) {
    GstElement* pipeline = nullptr;
    GstBus* bus = nullptr;
    std::unique_ptr<Links> links;
    {
        std::lock_guard guard(lock_);
        std::swap(pipeline, pipeline_);
        std::swap(bus, bus_);
        std::swap(links, links_);
    }
    // No lock is held while the pipeline stops: its streaming threads report to this session.
    if (bus) {
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
    }
    if (pipeline) {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        links.reset();
        gst_object_unref(pipeline);
    }
    if (removeOutputDirectory) {
        std::error_code ignored;
        fs::remove_all(outputDirectory_, ignored);
    }
}

WebTranscodeHLSSession::State WebTranscodeHLSSession::state() const {
    std::lock_guard guard(lock_);
    return state_;
}

std::optional<std::string> WebTranscodeHLSSession::stateMessage() const {
    std::lock_guard guard(lock_);
    return stateMessage_;
}

bool WebTranscodeHLSSession::pipelineReachedEndOfStream() const {
    std::lock_guard guard(lock_);
    return pipelineReachedEndOfStream_;
}

}  // namespace quillmoor
