#include "media/NativeSubtitleExtractionSession.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <cmath>

#include "media/GStreamerInitializer.h"
#include "media/GStreamerUtilities.h"
#include "media/MediaGLib.h"
#include "media/NativeRemuxHLSSupport.h"

namespace quillmoor {

namespace {

constexpr GstClockTime kPullTimeout = 100 * GST_MSECOND;
constexpr GstClockTime kPrerollTimeout = 10 * GST_SECOND;
constexpr double kSeekThresholdSeconds = 0.5;
constexpr double kMissingDurationSeconds = 3.0;
constexpr const char* kAppSinkNamePrefix = "subtitlesink_";

std::optional<std::string> demuxerFor(const pb::NativeSourceMediaCharacteristics& source) {
    const std::string container =
        NativeRemuxHLSSupport::resolvedContainerName(source.container(), source.path());
    if (NativeRemuxHLSSupport::isMatroskaContainer(container)) return "matroskademux";
    if (container == "mp4" || container == "m4v" || container == "mov") return "qtdemux";
    return std::nullopt;
}

std::string trackList(const std::vector<int32_t>& tracks) {
    std::string text = "[";
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(tracks[i]);
    }
    return text + "]";
}

// The mapped bytes as text, or "" when they are not valid UTF-8.
std::string utf8Text(const guint8* data, gsize size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    if (size == 0 || !g_utf8_validate(bytes, static_cast<gssize>(size), nullptr)) return {};
    return std::string(bytes, size);
}

}  // namespace

std::shared_ptr<NativeSubtitleExtractionSession> NativeSubtitleExtractionSession::make(
    std::string sessionID, std::string filePath, const pb::NativeSourceMediaCharacteristics& source,
    double startOffsetSeconds) {
    std::vector<int32_t> tracks;
    for (const auto& track : source.subtitle_tracks()) {
        if (track.is_text_format()) tracks.push_back(track.index());
    }
    if (tracks.empty()) return nullptr;
    std::optional<std::string> demuxer = demuxerFor(source);
    if (!demuxer) return nullptr;
    const double offset =
        std::isfinite(startOffsetSeconds) && startOffsetSeconds >= 0 ? startOffsetSeconds : 0;
    return std::shared_ptr<NativeSubtitleExtractionSession>(new NativeSubtitleExtractionSession(
        std::move(sessionID), std::move(filePath), std::move(*demuxer), std::move(tracks), offset));
}

NativeSubtitleExtractionSession::NativeSubtitleExtractionSession(std::string sessionID, std::string filePath,
                                                                 std::string demuxerName,
                                                                 std::vector<int32_t> trackIndices,
                                                                 double startOffsetSeconds)
    : sessionID_(std::move(sessionID)),
      filePath_(std::move(filePath)),
      demuxerName_(std::move(demuxerName)),
      trackIndices_(std::move(trackIndices)),
      startOffsetSeconds_(startOffsetSeconds),
      logger_(std::string(AppLogger::kSubsystem), "NativeSubtitles[" + sessionID_.substr(0, 8) + "]") {}

NativeSubtitleExtractionSession::~NativeSubtitleExtractionSession() {
    stop();
}

std::string NativeSubtitleExtractionSession::pipelineDescription() const {
    std::string description =
        "filesrc location=" + quotedLaunchValue(filePath_) + " ! " + demuxerName_ + " name=demux";
    for (int32_t track : trackIndices_) {
        const std::string index = std::to_string(track);
        description += " demux.subtitle_" + index +
                       " ! queue max-size-buffers=1024 max-size-bytes=0 max-size-time=0" +
                       " ! appsink name=" + kAppSinkNamePrefix + index +
                       " emit-signals=false sync=false drop=false max-buffers=256 wait-on-eos=false";
    }
    return description;
}

std::shared_ptr<SubtitleCueStream> NativeSubtitleExtractionSession::start() {
    // start() and stop() never overlap: a stop waits for a start in progress and then releases
    // what it built.
    std::lock_guard lifecycle(lifecycle_);
    if (isStopped()) {
        auto finished = std::make_shared<SubtitleCueStream>();
        finished->finish();
        return finished;
    }
    GStreamerInitializer::shared().initialize();

    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(pipelineDescription().c_str(), &error);
    if (error) {
        const std::string message = takeErrorMessage(error);
        if (pipeline) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
        throw NativeSubtitleExtractionError(1, "Subtitle extraction pipeline creation failed: " + message);
    }
    if (!pipeline) throw NativeSubtitleExtractionError(1, "Subtitle extraction pipeline creation failed");
    {
        std::lock_guard guard(actor_);
        pipeline_ = pipeline;
        bus_ = gst_element_get_bus(pipeline);
    }
    const auto fail = [&](int code, const std::string& description) {
        teardownPipeline();
        return NativeSubtitleExtractionError(code, description);
    };
    for (int32_t track : trackIndices_) {
        GstElement* sink =
            gst_bin_get_by_name(GST_BIN(pipeline), (kAppSinkNamePrefix + std::to_string(track)).c_str());
        if (!sink) throw fail(2, "Subtitle extraction appsink missing for track " + std::to_string(track));
        std::lock_guard guard(actor_);
        appSinks_[track] = sink;
    }
    if (gst_element_set_state(pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE ||
        gst_element_get_state(pipeline, nullptr, nullptr, kPrerollTimeout) == GST_STATE_CHANGE_FAILURE) {
        throw fail(3, "Subtitle extraction pipeline could not preroll");
    }
    if (startOffsetSeconds_ > kSeekThresholdSeconds) {
        const auto position = static_cast<gint64>(std::llround(startOffsetSeconds_ * 1e9));
        if (!gst_element_seek_simple(pipeline, GST_FORMAT_TIME,
                                     static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT),
                                     position)) {
            logger_.warning("Subtitle extraction seek to " + formatOffset(startOffsetSeconds_) +
                            "s failed; extracting from 0");
        }
    }
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        throw fail(4, "Subtitle extraction pipeline could not start");
    }

    auto cues = std::make_shared<SubtitleCueStream>();
    auto remaining = std::make_shared<RemainingTracks>();
    const std::weak_ptr<NativeSubtitleExtractionSession> weakSelf = weak_from_this();
    {
        std::lock_guard guard(actor_);
        cueContinuation_ = cues;
        remaining->count = appSinks_.size();
        for (const auto& [track, sink] : appSinks_) {
            gst_object_ref(sink);
            pullTasks_.emplace_back([weakSelf, track, sink, cues, remaining](std::stop_token stop) {
                if (auto self = weakSelf.lock()) self->pullCues(track, GST_APP_SINK(sink), *cues, stop);
                bool last = false;
                {
                    std::lock_guard counter(remaining->lock);
                    last = --remaining->count == 0;
                }
                if (last) {
                    // Logged before the stream ends, so a reader that saw the end finds the line.
                    if (auto self = weakSelf.lock()) self->noteExtractionComplete();
                    cues->finish();
                }
                gst_object_unref(sink);
            });
        }
    }
    logger_.info("Subtitle extraction started: tracks=" + trackList(trackIndices_) + " demuxer=" +
                 demuxerName_ + " startOffset=" + formatThreeDecimals(startOffsetSeconds_) + "s");
    return cues;
}

bool NativeSubtitleExtractionSession::isStopped() {
    std::lock_guard guard(actor_);
    return stopped_;
}

bool NativeSubtitleExtractionSession::shouldKeepPulling(const std::stop_token& stop) {
    if (stop.stop_requested() || isStopped()) return false;
    std::lock_guard guard(failureLock_);
    return !failureFlag_;
}

void NativeSubtitleExtractionSession::pullCues(int32_t trackIndex, GstAppSink* appSink,
                                               SubtitleCueStream& cues, std::stop_token stop) {
    int64_t sent = 0;
    while (shouldKeepPulling(stop)) {
        GstSample* sample = gst_app_sink_try_pull_sample(appSink, kPullTimeout);
        if (!sample) {
            if (gst_app_sink_is_eos(appSink) || popBusError()) break;
            continue;
        }
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            gst_sample_unref(sample);
            continue;
        }
        const std::string raw = utf8Text(map.data, map.size);
        gst_buffer_unmap(buffer, &map);
        if (!GST_BUFFER_PTS_IS_VALID(buffer)) {
            gst_sample_unref(sample);
            continue;
        }
        std::string text = cleanSubtitleText(raw);
        if (text.empty()) {
            gst_sample_unref(sample);
            continue;
        }
        pb::SubtitleData cue;
        cue.set_track_index(trackIndex);
        cue.set_text(std::move(text));
        cue.set_presentation_timestamp(static_cast<double>(GST_BUFFER_PTS(buffer)) / 1e9);
        cue.set_duration_seconds(GST_BUFFER_DURATION_IS_VALID(buffer)
                                     ? static_cast<double>(GST_BUFFER_DURATION(buffer)) / 1e9
                                     : kMissingDurationSeconds);
        cues.yield(std::move(cue));
        ++sent;
        gst_sample_unref(sample);
        if (stop.stop_requested()) break;
    }
    logger_.info("Subtitle extraction track ended: track=" + std::to_string(trackIndex) +
                 " cues=" + std::to_string(sent));
}

bool NativeSubtitleExtractionSession::popBusError() {
    GstMessage* message = nullptr;
    {
        std::lock_guard guard(actor_);
        if (bus_) message = gst_bus_pop_filtered(bus_, GST_MESSAGE_ERROR);
    }
    if (!message) {
        std::lock_guard guard(failureLock_);
        return failureFlag_;
    }
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    std::string line = "Subtitle extraction pipeline error (subtitles unavailable for this session): " +
                       std::string(error && error->message ? error->message : "unknown error");
    if (debug && *debug) line += " (" + std::string(debug) + ")";
    if (error) g_error_free(error);
    g_free(debug);
    logger_.warning(line);
    {
        std::lock_guard guard(failureLock_);
        failureFlag_ = true;
    }
    gst_message_unref(message);
    return true;
}

void NativeSubtitleExtractionSession::noteExtractionComplete() {
    if (!isStopped()) logger_.info("Subtitle extraction complete");
}

void NativeSubtitleExtractionSession::stop() {
    std::lock_guard lifecycle(lifecycle_);
    std::vector<std::jthread> tasks;
    std::shared_ptr<SubtitleCueStream> cues;
    {
        std::lock_guard guard(actor_);
        if (stopped_) return;
        stopped_ = true;
        tasks.swap(pullTasks_);
        cues = std::move(cueContinuation_);
    }
    for (auto& task : tasks) task.request_stop();
    // Cues not read yet belong to a playback that is over: they are dropped with the stream.
    if (cues) cues->cancel();
    for (auto& task : tasks) {
        // The last owner of the session can be a pull thread ending its loop.
        if (task.get_id() == std::this_thread::get_id())
            task.detach();
        else if (task.joinable())
            task.join();
    }
    teardownPipeline();
}

void NativeSubtitleExtractionSession::teardownPipeline() {
    std::map<int32_t, GstElement*> sinks;
    GstBus* bus = nullptr;
    GstElement* pipeline = nullptr;
    {
        std::lock_guard guard(actor_);
        sinks.swap(appSinks_);
        bus = std::exchange(bus_, nullptr);
        pipeline = std::exchange(pipeline_, nullptr);
    }
    for (auto& [track, sink] : sinks) gst_object_unref(sink);
    if (bus) gst_object_unref(bus);
    if (pipeline) {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
}

}  // namespace quillmoor
