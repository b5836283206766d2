#include "media/NativeRemuxHLSSession.h"

#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include <cerrno>
#include <cstring>

#include "foundation/AtomicFile.h"
#include "foundation/DecimalText.h"
#include "foundation/MediaResourceResponder.h"
#include "media/FragmentedMp4HlsSink.h"
#include "media/GStreamerInitializer.h"
#include "media/GStreamerUtilities.h"
#include "media/MediaGLib.h"
#include "media/NativeRemuxMP4InitDiagnostics.h"
#include "media/NativeRemuxMP4InitMasteringFix.h"
#include "media/NativeRemuxPlaylists.h"
#include "media/ProviderPullSource.h"
#include "media/SilentAudio.h"

namespace quillmoor {

namespace {

constexpr const char* kQueue = "queue max-size-time=10000000000 max-size-buffers=0 max-size-bytes=0";
constexpr int64_t kConversionBitrate = 384000;

[[noreturn]] void fail(int code, const std::string& message) {
    throw NativeRemuxHLSError(code, message);
}

bool fileSystemIsPlaylist(std::string_view name) {
    return name.ends_with(".m3u8");
}

}  // namespace

bool NativeRemuxHLSResourceReadinessTracker::recordSample(const std::string& name,
                                                          std::optional<int64_t> size, bool isPlaylist) {
    if (!size || *size < 1) {
        observations_.erase(name);
        return false;
    }
    if (isPlaylist) return true;
    auto& observation = observations_[name];
    observation.consecutiveStableSamples =
        observation.size == *size && observation.consecutiveStableSamples > 0
            ? observation.consecutiveStableSamples + 1
            : 1;
    observation.size = *size;
    return observation.consecutiveStableSamples >= 3;
}

std::shared_ptr<NativeRemuxHLSSession> NativeRemuxHLSSession::make(
    std::string sessionID, NativeRemuxSourceInput sourceInput, pb::NativeSourceMediaCharacteristics source,
    NativePlaybackTrackSelection selection, const pb::ClientCapabilities& clientCapabilities,
    NativeRemuxHLSSessionConfiguration configuration, std::optional<NativeRemuxHLSAudioOutput> audioOutput) {
    auto copyOf = [](const auto* track) { return track ? std::optional(*track) : std::nullopt; };
    std::optional<pb::VideoTrackInfo> video;
    if (selection.videoTrackIndex >= 0) {
        video =
            copyOf(NativeRemuxHLSSupport::selectedTrack(source.video_tracks(), selection.videoTrackIndex));
    }
    if (!video) fail(1, "Selected video track unavailable");
    std::optional<pb::AudioTrackInfo> audio;
    if (source.audio_tracks().empty()) {
        audio = NativeRemuxHLSSupport::silentPlaceholderTrack();
    } else if (selection.audioTrackIndex >= 0) {
        audio =
            copyOf(NativeRemuxHLSSupport::selectedTrack(source.audio_tracks(), selection.audioTrackIndex));
    }
    if (!audio) fail(2, "Selected audio track unavailable");
    std::optional<pb::SubtitleTrackInfo> subtitle;
    if (selection.subtitleTrackIndex >= 0) {
        subtitle = copyOf(
            NativeRemuxHLSSupport::selectedTrack(source.subtitle_tracks(), selection.subtitleTrackIndex));
        if (!subtitle) fail(12, "Selected subtitle track unavailable");
    }
    if (!audioOutput) audioOutput = NativeRemuxHLSSupport::remuxAudioOutput(*audio, &clientCapabilities);
    if (!audioOutput) fail(17, "Selected audio track cannot be packaged or converted for native remux-HLS");

    std::shared_ptr<NativeRemuxHLSSession> session(new NativeRemuxHLSSession(
        std::move(sessionID), std::move(sourceInput), std::move(source), std::move(configuration)));
    session->videoTrack_ = *video;
    session->audioTrack_ = *audio;
    session->subtitleTrack_ = subtitle;
    session->audioOutput_ = *audioOutput;
    session->demuxPadIndexes_ = {video->index(), audio->index(),
                                 subtitle ? std::optional<int32_t>(subtitle->index()) : std::nullopt};
    return session;
}

NativeRemuxHLSSession::NativeRemuxHLSSession(std::string sessionID, NativeRemuxSourceInput sourceInput,
                                             pb::NativeSourceMediaCharacteristics source,
                                             NativeRemuxHLSSessionConfiguration configuration)
    : sessionID_(std::move(sessionID)),
      sourceInput_(std::move(sourceInput)),
      source_(std::move(source)),
      configuration_(std::move(configuration)),
      logger_(std::string(AppLogger::kSubsystem), "NativeRemuxHLS[" + sessionID_.substr(0, 8) + "]") {
    outputDirectory_ =
        configuration_.outputDirectory
            ? *configuration_.outputDirectory
            : (std::filesystem::temp_directory_path() / "quillmoor-native-remux" / sessionID_ / "").string();
}

NativeRemuxHLSSession::~NativeRemuxHLSSession() {
    std::unique_lock lock(actor_);
    cleanup(false);
    joinRetiredBridgeTasks(lock);
}

// MARK: - State

void NativeRemuxHLSSession::absorbBusEvents() {
    if (state_.kind == NativeRemuxHLSState::Kind::stopped) return;
    std::optional<std::string> failure;
    bool ended = false;
    {
        std::lock_guard lock(busEventLock_);
        failure = busEventState_.failureMessage;
        ended = busEventState_.reachedEndOfStream;
    }
    if (failure && pipelineFailureMessage_ != failure) {
        pipelineFailureMessage_ = failure;
        recordFailure(*failure);
    }
    if (ended && !pipelineReachedEndOfStream_) {
        pipelineReachedEndOfStream_ = true;
        logger_.info("Native remux-HLS media playlists complete after EOS");
    }
}

// A stopped session records nothing more.
void NativeRemuxHLSSession::recordFailure(const std::string& text) {
    if (state_.kind != NativeRemuxHLSState::Kind::stopped) state_ = {NativeRemuxHLSState::Kind::failed, text};
}

NativeRemuxHLSState NativeRemuxHLSSession::state() {
    std::lock_guard lock(actor_);
    absorbBusEvents();
    return state_;
}

double NativeRemuxHLSSession::effectiveStartOffsetSeconds() {
    std::lock_guard lock(actor_);
    return effectiveStartOffsetSeconds_;
}

double NativeRemuxHLSSession::playlistStartOffsetSeconds() {
    std::lock_guard lock(actor_);
    return playlistStartOffsetSeconds_;
}

std::optional<std::string> NativeRemuxHLSSession::currentFailure() {
    std::lock_guard lock(actor_);
    return currentFailureLocked();
}

std::optional<std::string> NativeRemuxHLSSession::currentFailureLocked() {
    if (pipelineFailureMessage_) return pipelineFailureMessage_;
    {
        std::lock_guard lock(busEventLock_);
        if (busEventState_.failureMessage) return busEventState_.failureMessage;
    }
    return pendingBusErrorMessage();
}

std::optional<std::string> NativeRemuxHLSSession::pendingBusErrorMessage() {
    for (auto* bus : buses_) {
        GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
        if (!message) continue;
        std::string text = errorMessageText(message);
        gst_message_unref(message);
        return text;
    }
    return std::nullopt;
}

void NativeRemuxHLSSession::ensureNotTornDown(uint64_t generation) const {
    if (teardownGeneration_ != generation) fail(38, "Native remux-HLS session was stopped while starting");
}

std::pair<int64_t, int64_t> NativeRemuxHLSSession::masterPlaylistBandwidths() const {
    return remuxplaylist::remuxBandwidths(source_, videoTrack_, audioTrack_, audioOutput_.isPassthrough());
}

// MARK: - Start

double NativeRemuxHLSSession::start(double startOffsetSeconds, std::optional<double> stopOffsetSeconds) {
    std::unique_lock lock(actor_);
    if (state_.kind != NativeRemuxHLSState::Kind::starting)
        fail(3, "Native remux-HLS session already started");
    const uint64_t generation = teardownGeneration_;
    if (!GStreamerInitializer::shared().isInitialized()) fail(4, "GStreamer is not initialized");
    ensureNotTornDown(generation);
    std::filesystem::create_directories(outputDirectory_);

    double offset = std::isfinite(startOffsetSeconds) && startOffsetSeconds > 0 ? startOffsetSeconds : 0;
    if (!stopOffsetSeconds && std::isfinite(source_.duration_seconds()) && source_.duration_seconds() > 1) {
        offset = std::min(offset, std::max(0.0, source_.duration_seconds() - 1));
    }
    try {
        if (stopOffsetSeconds || offset > 0.001) {
            startBridge(offset, stopOffsetSeconds, generation, lock);
        } else {
            effectiveStartOffsetSeconds_ = offset;
            startDirect(generation, lock);
        }
    } catch (...) {
        cleanup(true);
        joinRetiredBridgeTasks(lock);
        throw;
    }
    return source_.duration_seconds();
}

void NativeRemuxHLSSession::startDirect(uint64_t generation, std::unique_lock<std::mutex>& lock) {
    if (!registerFragmentedMp4HlsSink())
        fail(5, "Failed to create native remux-HLS pipeline: HLS segmenter missing");
    const auto description = directPipelineDescription();
    logger_.info("Native remux-HLS pipeline: " + description);
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (!pipeline || error) {
        const std::string message = error && error->message ? error->message : "Unknown error";
        if (error) g_error_free(error);
        if (pipeline) gst_object_unref(pipeline);
        recordFailure(message);
        fail(5, "Failed to create native remux-HLS pipeline: " + message);
    }
    pipeline_ = pipeline;
    setupBus(pipeline_, true);
    attachProviderSourceIfNeeded(pipeline_, generation, lock);
    ensureNotTornDown(generation);
    playlistStartOffsetSeconds_ = 0;
    if (effectiveStartOffsetSeconds_ > 0) {
        logger_.info("Starting native remux-HLS from source offset " +
                     formatOffset(effectiveStartOffsetSeconds_) + "s with playlist start offset " +
                     formatOffset(0) + "s");
    }
    if (gst_element_set_state(pipeline_, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
        fail(6, "Failed to set native remux-HLS pipeline to PAUSED");
    }
    if (gst_element_get_state(pipeline_, nullptr, nullptr, 10 * GST_SECOND) == GST_STATE_CHANGE_FAILURE) {
        fail(7, currentFailureLocked().value_or("Failed waiting for native remux-HLS pipeline PAUSED state"));
    }
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        fail(8, currentFailureLocked().value_or("Failed to set native remux-HLS pipeline to PLAYING"));
    }
    waitForStartupResources(configuration_.directStartupSegmentCount,
                            configuration_.directStartupDurationSeconds, configuration_.directStartupTimeout,
                            generation, lock);
    finishStart(true);
}

void NativeRemuxHLSSession::waitForStartupResources(int minimumSegmentCount, double minimumDurationSeconds,
                                                    double timeout, uint64_t generation,
                                                    std::unique_lock<std::mutex>& lock) {
    std::vector<std::string> required{videoPlaylistName};
    if (configuration_.emitsAudioRendition) required.push_back(audioPlaylistName);
    std::set<std::string> missing(required.begin(), required.end());
    NativeRemuxHLSResourceReadinessTracker tracker;
    // Measured on the steady clock so a wall-clock step neither cuts the wait short nor stretches it.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(std::max(0.0, timeout)));
    while (true) {
        if (std::chrono::steady_clock::now() >= deadline) {
            std::string names;
            for (const auto& name : missing) names += (names.empty() ? "" : ", ") + name;
            const std::string text = "Native remux-HLS did not produce startup media resource(s): " + names;
            recordFailure(text);
            fail(14, text);
        }
        ensureNotTornDown(generation);
        absorbBusEvents();
        if (auto failure = currentFailureLocked()) {
            recordFailure(*failure);
            fail(13, *failure);
        }
        missing.clear();
        for (const auto& playlist : required) {
            missing.merge(
                missingStartupResources(playlist, minimumSegmentCount, minimumDurationSeconds, tracker));
        }
        if (missing.empty()) return;
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        lock.lock();
    }
}

std::set<std::string> NativeRemuxHLSSession::missingStartupResources(
    const std::string& playlist, int minimumSegmentCount, double minimumDurationSeconds,
    NativeRemuxHLSResourceReadinessTracker& tracker) {
    if (!tracker.recordSample(playlist, fileSizeLocked(playlist), true)) return {playlist};
    std::ifstream in(outputPath(playlist), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto names =
        in ? remuxplaylist::startupResourceNames(text, minimumSegmentCount, minimumDurationSeconds)
           : std::nullopt;
    if (!names) return {playlist + ":startup-buffer"};
    std::set<std::string> result;
    for (const auto& name : *names) {
        const auto size = fileSizeLocked(name);
        if (!size || *size < 1) {
            tracker.forget(name);
            result.insert(name);
        } else if (!fileSystemIsPlaylist(name) && !tracker.recordSample(name, size, false)) {
            result.insert(name);
        }
    }
    return result;
}

void NativeRemuxHLSSession::repairVideoInitSegmentMastering() {
    std::ifstream in(outputPath(videoPlaylistName), std::ios::binary);
    if (!in) return;
    const std::string playlist((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto names = remuxplaylist::startupResourceNames(playlist, 1, 0);
    if (!names) return;
    const auto metadata = videoTrack_.mastering_display_metadata().empty()
                              ? std::nullopt
                              : std::optional<std::string>(videoTrack_.mastering_display_metadata());
    for (const auto& name : *names) {
        if (name.find("_init_") == std::string::npos || !name.ends_with(".mp4")) continue;
        std::ifstream file(outputPath(name), std::ios::binary);
        if (!file) continue;
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const std::span<const uint8_t> before(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        const auto repaired = NativeRemuxMP4InitMasteringFix::repairedInitSegment(before, metadata);
        if (!repaired) continue;
        const auto session = sessionID_.substr(0, 8);
        try {
            AtomicFile::write(
                outputPath(name),
                std::string_view(reinterpret_cast<const char*>(repaired->data()), repaired->size()));
        } catch (const std::exception& error) {
            logger_.warning("Native remux init mdcv repair failed to write: session=" + session +
                            " resource=" + name + " error=" + error.what());
            continue;
        }
        logger_.info(
            "Native remux repaired init mdcv mastering metadata: session=" + session + " resource=" + name +
            " before=" + NativeRemuxMP4InitMasteringFix::masteringPayloadHex(before).value_or("none") +
            " after=" + NativeRemuxMP4InitMasteringFix::masteringPayloadHex(*repaired).value_or("none") +
            " metadata=" + metadata.value_or("none"));
    }
}

void NativeRemuxHLSSession::logStartupDiagnostics() {
    const auto session = sessionID_.substr(0, 8);
    std::vector<std::string> playlists{videoPlaylistName};
    if (configuration_.emitsAudioRendition) playlists.push_back(audioPlaylistName);
    for (const auto& playlistName : playlists) {
        std::ifstream in(outputPath(playlistName), std::ios::binary);
        if (!in) {
            logger_.warning("Native remux startup diagnostic unavailable: playlist=" + playlistName +
                            " reason=read_failed");
            continue;
        }
        const std::string playlist((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        logger_.info("Native remux media playlist diagnostic: session=" + session + " playlist=" +
                     playlistName + " " + NativeRemuxMP4InitDiagnostics::mediaPlaylistSummary(playlist));
        const auto names = remuxplaylist::startupResourceNames(playlist, 1, 0);
        if (!names) continue;
        for (const auto& name : *names) {
            if (name.find("_init_") == std::string::npos || !name.ends_with(".mp4")) continue;
            std::ifstream file(outputPath(name), std::ios::binary);
            if (!file) {
                logger_.warning("Native remux init segment diagnostic unavailable: session=" + session +
                                " resource=" + name + " error=" + std::strerror(errno));
                continue;
            }
            const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            logger_.info("Native remux init segment diagnostic: session=" + session + " " +
                         NativeRemuxMP4InitDiagnostics::initSegmentSummary(
                             name, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                            bytes.size())));
        }
    }
}

void NativeRemuxHLSSession::finishStart(bool writePlaylists) {
    repairVideoInitSegmentMastering();
    logStartupDiagnostics();
    if (auto failure = currentFailureLocked()) fail(13, *failure);
    if (writePlaylists) writeMasterAndSubtitlePlaylists();
    state_ = {NativeRemuxHLSState::Kind::playing, {}};
}

void NativeRemuxHLSSession::writeMasterAndSubtitlePlaylists() {
    auto write = [&](const char* name, const std::string& text) {
        std::ofstream out(outputPath(name), std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) {
            throw std::filesystem::filesystem_error("Could not write playlist", outputPath(name),
                                                    std::make_error_code(std::errc::io_error));
        }
    };
    if (subtitleTrack_) {
        write(subtitlePlaylistName,
              remuxplaylist::makeSubtitlePlaylist(subtitleSegmentName, source_.duration_seconds()));
    }
    NativeRemuxAudioRendition audio{
        audioPlaylistName,
        remuxplaylist::hlsAudioCodecString(audioOutput_.isPassthrough() ? audioOutput_.codec : "aac"),
        std::nullopt};
    const auto [peak, average] = masterPlaylistBandwidths();
    write(masterPlaylistName,
          remuxplaylist::makeMasterPlaylist(
              videoPlaylistName, audio,
              subtitleTrack_ ? std::optional<std::string>(subtitlePlaylistName) : std::nullopt,
              subtitleTrack_ ? subtitleTrack_->language() : "", playlistStartOffsetSeconds_, videoTrack_,
              peak, average));
}

// MARK: - Bus

void NativeRemuxHLSSession::setupBus(GstElement* element, bool completesPlaylists) {
    GstBus* bus = gst_element_get_bus(element);
    if (!bus) return;
    buses_.push_back(bus);
    {
        std::lock_guard lock(busEventLock_);
        if (completesPlaylists)
            busEventState_.eosCompletingBusKeys.insert(reinterpret_cast<uintptr_t>(bus));
        else
            busEventState_.eosCompletingBusKeys.erase(reinterpret_cast<uintptr_t>(bus));
    }
    // The handler runs on GStreamer's threads; cleanup stops the pipelines before it removes the
    // handler, and the session is never destroyed before cleanup, so `this` outlives every call.
    gst_bus_set_sync_handler(
        bus,
        [](GstBus* b, GstMessage* m, gpointer data) { return GstBusSyncReply(busSyncHandler(b, m, data)); },
        this, nullptr);
    logger_.debug("Bus sync handler installed for native remux-HLS pipeline");
}

int NativeRemuxHLSSession::busSyncHandler(GstBus* bus, GstMessage* message, void* data) {
    if (!bus || !message || !data) return GST_BUS_PASS;
    static_cast<NativeRemuxHLSSession*>(data)->busCallback(bus, message);
    gst_message_unref(message);
    return GST_BUS_DROP;
}

void NativeRemuxHLSSession::busCallback(GstBus* bus, GstMessage* message) {
    const std::string source =
        GST_MESSAGE_SRC(message) ? GST_OBJECT_NAME(GST_MESSAGE_SRC(message)) : "Unknown";
    switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_EOS: {
            logger_.info("Native remux-HLS reached EOS from " + source);
            std::lock_guard lock(busEventLock_);
            if (!busEventState_.eosCompletingBusKeys.contains(reinterpret_cast<uintptr_t>(bus))) {
                logger_.info("Native remux-HLS bridge reader EOS ignored for playlist completion from " +
                             source);
                return;
            }
            busEventState_.reachedEndOfStream = true;
            return;
        }
        case GST_MESSAGE_WARNING:
        case GST_MESSAGE_ERROR: {
            const bool isError = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR;
            GError* error = nullptr;
            gchar* debugText = nullptr;
            if (isError)
                gst_message_parse_error(message, &error, &debugText);
            else
                gst_message_parse_warning(message, &error, &debugText);
            const std::string text =
                error && error->message ? error->message : (isError ? "Unknown error" : "Unknown warning");
            const std::string debug = debugText ? debugText : "No debug info";
            if (error) g_error_free(error);
            g_free(debugText);
            if (!isError) {
                logger_.warning("Native remux-HLS GST warning from " + source + ": " + text +
                                "; debug=" + debug);
                return;
            }
            logger_.error("Native remux-HLS GST error from " + source + ": " + text + "; debug=" + debug);
            std::string failure = source + ": " + text;
            if (!debug.empty() && debug != "No debug info") failure += " (" + debug + ")";
            std::lock_guard lock(busEventLock_);
            busEventState_.failureMessage = failure;
            return;
        }
        default:
            return;
    }
}

// MARK: - Stop

void NativeRemuxHLSSession::stop() {
    std::unique_lock lock(actor_);
    if (state_.kind == NativeRemuxHLSState::Kind::stopped) return;
    cleanup(true);
    state_ = {NativeRemuxHLSState::Kind::stopped, {}};
    joinRetiredBridgeTasks(lock);
}

void NativeRemuxHLSSession::cleanup(bool removeOutputDirectory) {
    ++teardownGeneration_;
    // The bridge thread needs the session's lock for its next step, so it is joined later by
    // whoever holds that lock, once it is let go.
    if (bridgeTask_.joinable()) {
        bridgeTask_.request_stop();
        retiredBridgeTasks_.push_back(std::move(bridgeTask_));
    }
    {
        std::lock_guard lock(busEventLock_);
        busEventState_.eosCompletingBusKeys.clear();
    }
    for (auto** element : {&videoAppSink_, &audioAppSink_, &videoAppSrc_, &audioAppSrc_}) {
        if (*element) gst_object_unref(*element);
        *element = nullptr;
    }
    // The pipelines stop first so no streaming thread is inside a bus handler when it goes.
    for (auto** pipeline : {&pipeline_, &readerPipeline_, &writerPipeline_}) {
        if (!*pipeline) continue;
        gst_element_set_state(*pipeline, GST_STATE_NULL);
        gst_object_unref(*pipeline);
        *pipeline = nullptr;
    }
    for (auto* bus : buses_) {
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
    }
    buses_.clear();
    if (providerPullSource_) {
        providerPullSource_->detach();
        providerPullSource_.reset();
    }
    if (providerSourceElement_) {
        gst_object_unref(providerSourceElement_);
        providerSourceElement_ = nullptr;
    }
    bridgeVideoEOSSignaled_ = false;
    bridgeAudioEOSSignaled_ = false;
    bridgeBoundedStopNs_.reset();
    bridgeStartGateNs_.reset();
    bridgeReaderRequestedStartSeconds_.reset();
    bridgeReaderLandingNs_.reset();
    bridgeFirstPushedVideoNs_.reset();
    bridgeFirstPushedAudioNs_.reset();
    harvestedAudioSamples_.clear();
    harvestedAudioByteCount_ = 0;
    if (removeOutputDirectory) {
        std::error_code ignored;
        std::filesystem::remove_all(outputDirectory_, ignored);
    }
}

// MARK: - Pipeline descriptions

std::string NativeRemuxHLSSession::outputPath(const std::string& name) const {
    return (std::filesystem::path(outputDirectory_) / name).string();
}

std::string NativeRemuxHLSSession::fragmentedMp4SinkDescription(const std::string& stream,
                                                                const char* playlistName) const {
    return "mp4mux fragment-duration=1000 streamable=true ! " + std::string(kFragmentedMp4HlsSinkName) +
           " name=" + stream + "hls location=" + quotedLaunchValue(outputPath(stream + "_%05d.m4s")) +
           " init-location=" + quotedLaunchValue(outputPath(stream + "_init_%05d.mp4")) +
           " playlist-location=" + quotedLaunchValue(outputPath(playlistName)) +
           " target-duration=" + std::to_string(configuration_.targetDurationSeconds) + " sync=false";
}

std::string NativeRemuxHLSSession::videoSinkDescription() const {
    return fragmentedMp4SinkDescription("video", videoPlaylistName);
}

std::string NativeRemuxHLSSession::audioSinkDescription() const {
    if (audioOutput_.isPassthrough() && audioOutput_.codec == "ac3") {
        // Copied AC-3 goes into MPEG-TS segments, which fragmented MP4 players do not need.
        return "hlssink2 name=audiohls location=" + quotedLaunchValue(outputPath("audio_%05d.ts")) +
               " playlist-location=" + quotedLaunchValue(outputPath(audioPlaylistName)) +
               " target-duration=" + std::to_string(configuration_.targetDurationSeconds) +
               " playlist-length=0 max-files=0";
    }
    return fragmentedMp4SinkDescription("audio", audioPlaylistName);
}

std::string NativeRemuxHLSSession::sourceElementDescription() const {
    if (sourceInput_.isProvider()) return "appsrc name=remux_source stream-type=2 format=2 is-live=false";
    return "filesrc location=" + quotedLaunchValue(sourceInput_.localPath.string());
}

void NativeRemuxHLSSession::attachProviderSourceIfNeeded(GstElement* pipeline, uint64_t generation,
                                                         std::unique_lock<std::mutex>& lock) {
    if (!sourceInput_.isProvider()) return;
    GstElement* element = gst_bin_get_by_name(GST_BIN(pipeline), "remux_source");
    if (!element) throw std::runtime_error("Pipeline is missing its remux_source appsrc");
    if (sourceInput_.fileSizeBytes <= 0) {
        gst_object_unref(element);
        throw ProviderPullSourceError();
    }
    // Opening a remote file may take a while: the session stays usable (a stop may come) meanwhile.
    std::unique_ptr<ProviderFileReader> reader;
    lock.unlock();
    try {
        reader = sourceInput_.provider->makeFileReader(sourceInput_.providerPath);
    } catch (...) {
        lock.lock();
        gst_object_unref(element);
        throw;
    }
    lock.lock();
    auto pullSource =
        std::make_unique<ProviderPullSource>(std::move(reader), sourceInput_.fileSizeBytes, element, logger_);
    pullSource->attach();
    if (teardownGeneration_ != generation) {
        pullSource->detach();
        gst_object_unref(element);
        ensureNotTornDown(generation);
    }
    providerPullSource_ = std::move(pullSource);
    providerSourceElement_ = element;
}

// Parsing the selected video into access units, without timestamping (which the bridge leaves to
// its writer).
std::string NativeRemuxHLSSession::bridgeReaderVideoChain() const {
    const auto parser = NativeRemuxHLSSupport::videoParserElementName(videoTrack_.codec());
    if (!parser) fail(10, "Unsupported native remux-HLS video codec: " + videoTrack_.codec());
    if (*parser == "h264parse") {
        return "h264parse config-interval=-1 ! video/x-h264,stream-format=(string)avc,alignment=(string)au";
    }
    if (*parser == "h265parse") {
        const auto format =
            NativeRemuxHLSSupport::cleanedName(videoTrack_.hevc_sample_entry()) == "hev1" ? "hev1" : "hvc1";
        return std::string("h265parse config-interval=-1 ! video/x-h265,stream-format=(string)") + format +
               ",alignment=(string)au";
    }
    return "av1parse ! video/x-av1,stream-format=(string)obu-stream,alignment=(string)tu";
}

std::optional<std::string> NativeRemuxHLSSession::bridgeWriterVideoTimestamper() const {
    const auto parser = NativeRemuxHLSSupport::videoParserElementName(videoTrack_.codec());
    if (!parser) fail(10, "Unsupported native remux-HLS video codec: " + videoTrack_.codec());
    if (*parser == "h264parse") return "h264timestamper";
    if (*parser == "h265parse") return "h265timestamper";
    return std::nullopt;
}

std::string NativeRemuxHLSSession::directVideoChain() const {
    const auto chain = bridgeReaderVideoChain();
    const auto timestamper = bridgeWriterVideoTimestamper();
    return timestamper ? chain + " ! " + *timestamper : chain;
}

std::string NativeRemuxHLSSession::directAudioBranchDescription() const {
    // The direct pipeline's silent track lasts as long as the source, in 1024-sample buffers at 48 kHz.
    const double duration =
        std::isfinite(source_.duration_seconds()) ? std::max(0.0, source_.duration_seconds()) : 0;
    const auto buffers = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(duration * 48000 / 1024)));
    return audioBranchDescription(audioSinkDescription(),
                                  "audiotestsrc name=silent_audio_src wave=silence samplesperbuffer=1024 "
                                  "num-buffers=" +
                                      std::to_string(buffers) +
                                      " ! audio/x-raw,format=F32LE,channels=2,rate=48000,layout=interleaved");
}

// The selected audio copied or converted to AAC into `sink`; `silentSource` stands in for a source
// without audio.
std::string NativeRemuxHLSSession::audioBranchDescription(const std::string& sink,
                                                          const std::string& silentSource) const {
    const std::string upstream =
        "demux.audio_" + std::to_string(demuxPadIndexes_.audioTrackIndex) + " ! " + kQueue;
    if (audioOutput_.isPassthrough()) {
        if (audioOutput_.codec == "aac") {
            return upstream + " ! aacparse ! audio/mpeg,mpegversion=(int)4,stream-format=(string)raw ! " +
                   sink;
        }
        if (audioOutput_.codec == "eac3") {
            return upstream +
                   " ! ac3parse ! audio/x-eac3,framed=(boolean)true,alignment=(string)iec61937 ! " + sink;
        }
        if (audioOutput_.codec == "ac3") return upstream + " ! ac3parse ! " + sink;
        fail(11, "Unsupported native remux-HLS passthrough audio codec: " + audioTrack_.codec());
    }
    const bool silent = audioTrack_.codec() == "silence";
    const auto codec = NativeRemuxHLSSupport::normalizedAudioCodecName(audioTrack_.codec());
    if (!silent && !NativeRemuxHLSSupport::convertibleAudioCodecs().contains(
                       NativeRemuxHLSSupport::normalizedAudioCodecName(codec))) {
        fail(11, "Unsupported native remux-HLS audio conversion codec: " + audioTrack_.codec());
    }
    const auto encoder = selectAACEncoder(kConversionBitrate);
    if (!encoder) fail(18, "Native remux-HLS audio conversion requires an AAC encoder");
    const bool switching = NativeRemuxHLSSupport::usesSwitchingDolbyDecode(
        NativeRemuxHLSSupport::resolvedContainerName(source_.container(), source_.path()), audioTrack_,
        audioOutput_);
    std::string sourcePart;
    std::string filterPart;
    if (silent) {
        sourcePart = silentSource;
    } else {
        const auto decoder = audioDecoderChain(codec, false, switching);
        sourcePart = upstream + " ! " + decoder.chain;
        if (decoder.needsAudioRate) filterPart += std::string(" ! ") + std::string(kAudioRateElement);
        if (decoder.needsHighPassFilter)
            filterPart += std::string(" ! ") + std::string(kHighPassFilterElement);
    }
    const int channels = audioTrack_.channel_count();
    std::string gain;
    if (channels >= 7)
        gain = " ! volume volume=3.0";
    else if (channels >= 5)
        gain = " ! volume volume=2.5";
    else if (channels >= 3)
        gain = " ! volume volume=1.8";
    const int rate =
        nearestStandardSampleRate(audioTrack_.sample_rate() > 0 ? audioTrack_.sample_rate() : 48000);
    const int outputChannels = channels < 1 ? 1 : std::min(channels, 2);
    const std::string split =
        switching ? " ! audiobuffersplit output-buffer-duration=1024/" + std::to_string(rate) : "";
    return sourcePart + " ! audioconvert" + filterPart + " ! audioresample" + gain +
           " ! audioconvert ! audio/x-raw,format=" + encoder->inputFormat + ",rate=" + std::to_string(rate) +
           ",channels=" + std::to_string(outputChannels) + ",layout=interleaved" + split + " ! " +
           encoder->pipelineSegment +
           " ! aacparse ! audio/mpeg,mpegversion=(int)4,stream-format=(string)raw ! " + sink;
}

std::string NativeRemuxHLSSession::subtitleBranchDescription() const {
    if (!demuxPadIndexes_.subtitleTrackIndex) return "";
    if (!subtitleTrack_) fail(12, "Selected subtitle track unavailable");
    const auto format = NativeRemuxHLSSupport::remuxSubtitleFormatName(subtitleTrack_->format());
    const std::string parse = format == "ass" || format == "ssa" ? " ! ssaparse" : "";
    return "demux.subtitle_" + std::to_string(*demuxPadIndexes_.subtitleTrackIndex) +
           " ! queue max-size-time=5000000000 max-size-buffers=0 max-size-bytes=0 leaky=downstream" + parse +
           " ! webvttenc ! filesink location=" + quotedLaunchValue(outputPath(subtitleSegmentName)) +
           " sync=false";
}

namespace {

std::string appSinkDescription(const char* name, int maxBuffers) {
    return std::string("appsink name=") + name +
           " emit-signals=false sync=false max-buffers=" + std::to_string(maxBuffers) + " wait-on-eos=false";
}

std::string appSrcDescription(const char* name, int64_t maxBytes) {
    return std::string("appsrc name=") + name +
           " is-live=false format=time do-timestamp=false block=true emit-signals=false max-bytes=" +
           std::to_string(maxBytes) + " ! " + kQueue + " ! ";
}

}  // namespace

std::string NativeRemuxHLSSession::bridgeReaderPipelineDescription() const {
    const auto container = NativeRemuxHLSSupport::resolvedContainerName(source_.container(), source_.path());
    if (!NativeRemuxHLSSupport::isMatroskaContainer(container)) {
        fail(9, "Unsupported native remux-HLS container: " + container);
    }
    const auto video = bridgeReaderVideoChain();
    const auto audioSink = appSinkDescription("audiosink", 256);
    // Without an audio rendition the encoded audio reaches the app sink unparsed, to be collected.
    const auto audio = configuration_.emitsAudioRendition
                           ? audioBranchDescription(audioSink, SilentAudio::pipelineFragment())
                           : "demux.audio_" + std::to_string(demuxPadIndexes_.audioTrackIndex) + " ! " +
                                 kQueue + " ! " + audioSink;
    return sourceElementDescription() + " ! matroskademux name=demux demux.video_" +
           std::to_string(demuxPadIndexes_.videoTrackIndex) + " ! " + kQueue + " ! " + video + " ! " +
           appSinkDescription("videosink", 64) + " " + audio;
}

std::string NativeRemuxHLSSession::bridgeWriterPipelineDescription() const {
    const auto timestamper = bridgeWriterVideoTimestamper();
    std::string description = appSrcDescription("video_src", bridgeVideoAppSrcMaxBytes()) +
                              (timestamper ? *timestamper + " ! " : "") + videoSinkDescription();
    if (configuration_.emitsAudioRendition) {
        description += " " + appSrcDescription("audio_src", 16777216) + audioSinkDescription();
    }
    return description;
}

// The bytes of video the writer may hold ahead of its sinks: the lead time at the higher of the
// track's and the estimated bit rate, from 64 MiB up to 256 MiB.
int64_t NativeRemuxHLSSession::bridgeVideoAppSrcMaxBytes() const {
    double bitrate = double(std::max<int64_t>(videoTrack_.bitrate(), masterPlaylistBandwidths().first));
    if (bitrate < 2) bitrate = 1;
    const double bytes = std::trunc(bitrate * configuration_.bridgeTargetLeadSeconds * 0.125);
    constexpr int64_t minimum = 67108864, maximum = 268435456;
    if (!(bytes > double(minimum))) return minimum;
    return bytes >= double(maximum) ? maximum : static_cast<int64_t>(bytes);
}

std::string NativeRemuxHLSSession::directPipelineDescription() const {
    const auto container = NativeRemuxHLSSupport::resolvedContainerName(source_.container(), source_.path());
    if (!NativeRemuxHLSSupport::isMatroskaContainer(container)) {
        fail(9, "Unsupported native remux-HLS container: " + container);
    }
    const auto video = directVideoChain();
    const auto audio = directAudioBranchDescription();
    const auto subtitle = subtitleBranchDescription();
    return sourceElementDescription() + " ! matroskademux name=demux demux.video_" +
           std::to_string(demuxPadIndexes_.videoTrackIndex) + " ! " + kQueue + " ! " + video + " ! " +
           videoSinkDescription() + " " + audio + " " + subtitle;
}

// MARK: - Resources

std::optional<int64_t> NativeRemuxHLSSession::fileSizeLocked(const std::string& name) const {
    if (!isSafeHTTPFileName(name)) return std::nullopt;
    std::error_code error;
    const auto size = std::filesystem::file_size(outputPath(name), error);
    if (error) return std::nullopt;
    return static_cast<int64_t>(size);
}

std::optional<int64_t> NativeRemuxHLSSession::resourceFileSize(const std::string& name) {
    std::lock_guard lock(actor_);
    return fileSizeLocked(name);
}

bool NativeRemuxHLSSession::waitForResource(const std::string& name, double timeoutSeconds) {
    if (!isSafeHTTPFileName(name)) return false;
    const bool playlist = fileSystemIsPlaylist(name);
    NativeRemuxHLSResourceReadinessTracker tracker;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(std::max(0.0, timeoutSeconds)));
    while (true) {
        const auto size = resourceFileSize(name);
        if (std::chrono::steady_clock::now() >= deadline) return tracker.recordSample(name, size, playlist);
        if (tracker.recordSample(name, size, playlist)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

NativeRemuxResourceInfo NativeRemuxHLSSession::resourceInfo(const std::string& name) {
    std::lock_guard lock(actor_);
    if (!isSafeHTTPFileName(name) || !std::filesystem::exists(outputPath(name)))
        throw NativeRemuxResourceError();
    return {name, static_cast<int64_t>(std::filesystem::file_size(outputPath(name))), mimeType(name),
            fileSystemIsPlaylist(name)};
}

std::string NativeRemuxHLSSession::readResource(const std::string& name, int64_t offset, int64_t length) {
    std::lock_guard lock(actor_);
    if (length < 1 || !isSafeHTTPFileName(name)) throw NativeRemuxResourceError();
    std::ifstream in(outputPath(name), std::ios::binary);
    if (!in) {
        throw std::filesystem::filesystem_error("Could not open resource", outputPath(name),
                                                std::make_error_code(std::errc::no_such_file_or_directory));
    }
    in.seekg(std::max<int64_t>(0, offset));
    std::string bytes(static_cast<size_t>(length), '\0');
    in.read(bytes.data(), length);
    bytes.resize(static_cast<size_t>(std::max<std::streamsize>(0, in.gcount())));
    return bytes;
}

bool NativeRemuxHLSSession::isPlaylistComplete(const std::string& name) {
    std::lock_guard lock(actor_);
    absorbBusEvents();
    bool ended = pipelineReachedEndOfStream_;
    if (!ended) {
        std::lock_guard busLock(busEventLock_);
        ended = busEventState_.reachedEndOfStream;
    }
    return ended && (name == videoPlaylistName || name == audioPlaylistName);
}

}  // namespace quillmoor
