#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>

#include "foundation/CancellationError.h"
#include "media/DecodeElementFragments.h"
#include "media/GStreamerAudioSession.h"
#include "media/GStreamerUtilities.h"
#include "media/MediaGLib.h"

namespace quillmoor {

namespace {

std::string launchQuoted(std::string_view value) {
    return "\"" + escapeQuoted(value) + "\"";
}

std::string lowercased(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

std::string_view trimmedWhitespace(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\v\f");
    return text.substr(first, last - first + 1);
}

// Trims hyphen-minus, en dash, em dash and space from both ends.
std::string trimmedDashes(std::string text) {
    static const std::string kDashes[] = {"-", " ", "\xE2\x80\x93", "\xE2\x80\x94"};
    bool changed = true;
    while (changed && !text.empty()) {
        changed = false;
        for (const std::string& dash : kDashes) {
            if (text.size() >= dash.size() && text.compare(0, dash.size(), dash) == 0) {
                text.erase(0, dash.size());
                changed = true;
            }
            if (text.size() >= dash.size() &&
                text.compare(text.size() - dash.size(), dash.size(), dash) == 0) {
                text.erase(text.size() - dash.size());
                changed = true;
            }
        }
    }
    return text;
}

}  // namespace

const char* const GStreamerAudioSession::kPCMTail =
    " ! audioconvert ! audiowsinclimit mode=high-pass cutoff=20 length=501 ! audioresample ! volume "
    "volume=1.0 ! "
    "audio/x-raw,format=F32LE,rate=44100,channels=2,layout=interleaved ! appsink name=audiosink "
    "emit-signals=false sync=false max-buffers=2";

std::string GStreamerAudioSession::buildAudioDecodeStage(const AudioSourceMode& mode,
                                                         const std::string& filePath,
                                                         const std::string& detectedContainer,
                                                         const std::string& detectedAudioCodec,
                                                         const AppLogger& logger) {
    switch (mode.kind) {
        case AudioSourceMode::Kind::httpRadio:
            return "souphttpsrc location=" + launchQuoted(mode.url) +
                   " user-agent=" + launchQuoted(mode.userAgent) +
                   " iradio-mode=true is-live=true ! icydemux ! decodebin";
        case AudioSourceMode::Kind::httpURL:
            return "souphttpsrc location=" + launchQuoted(mode.url) +
                   " user-agent=" + launchQuoted(mode.userAgent) + " ! decodebin";
        case AudioSourceMode::Kind::localFile:
            break;
    }
    const std::string codec = lowercased(detectedAudioCodec);
    const std::string source = "filesrc location=" + launchQuoted(filePath);
    std::string decoder;
    if (codec == "dts" || codec == "dts-hd" || codec == "dtshd" || codec == "dtshd-ma" ||
        codec == "dtshd-hra" || codec == "dtshd-secondary") {
        decoder = "dcaparse ! avdec_dca";
        logger.info("Using explicit DTS audio decoder (dcaparse ! avdec_dca)");
    } else if (codec == "truehd" || codec == "true-hd") {
        decoder = "avdec_truehd";
        logger.info("Using explicit TrueHD audio decoder (avdec_truehd)");
    } else {
        logger.info("Using decodebin for audio codec: " + (codec.empty() ? std::string("unknown") : codec));
        return source + " ! decodebin";
    }
    if (detectedContainer == "matroska") return source + " ! matroskademux ! queue ! " + decoder;
    if (detectedContainer == "mp4") return source + " ! qtdemux ! queue ! " + decoder;
    return source + " ! " + decoder;
}

std::pair<std::string, pb::AudioCodec> GStreamerAudioSession::buildAACPipelineString(
    const std::string& decodeStage, const AppLogger& logger) {
    auto exists = [](const char* name) {
        GstElementFactory* factory = gst_element_factory_find(name);
        if (factory) gst_object_unref(factory);
        return factory != nullptr;
    };
    std::string encoder;
    std::string rawFormat;
    if (exists("avenc_aac")) {
        encoder = "avenc_aac bitrate=192000";
        rawFormat = "F32LE";
    } else if (exists("voaacenc")) {
        encoder = "voaacenc bitrate=192000";
        rawFormat = "S16LE";
    } else {
        logger.warning("AAC output requested but no AAC encoder available; falling back to PCM pipeline");
        return {decodeStage + kPCMTail, pb::AUDIO_CODEC_PCM};
    }
    // Two channels and a standard AAC rate (the nearest one, picked by the resampler) are fixed
    // before the encoder, so that what is encoded is what the stream initialisation announces.
    // The first converter is named: the source's channel count is read at its input.
    return {
        decodeStage +
            " ! audioconvert name=sourceconvert ! audiowsinclimit mode=high-pass cutoff=20 length=501 ! "
            "audioresample ! volume name=gainvolume volume=1.0 ! audio/x-raw,format=" +
            rawFormat +
            ",channels=2,rate={96000,88200,64000,48000,44100,32000,24000,22050,16000,12000,11025,8000},"
            "layout=interleaved ! " +
            encoder +
            " ! aacparse ! audio/mpeg,mpegversion=(int)4,stream-format=(string)adts,framed=(boolean)true ! "
            "appsink name=audiosink emit-signals=false sync=false max-buffers=2",
        pb::AUDIO_CODEC_AAC};
}

std::pair<std::string, std::string> GStreamerAudioSession::detectMediaFormat() {
    GError* error = nullptr;
    std::unique_ptr<GstDiscoverer, GObjectUnref> discoverer(gst_discoverer_new(10 * GST_SECOND, &error));
    if (error) g_error_free(error);
    if (!discoverer) {
        logger_.warning("Failed to create discoverer for audio session, defaulting to auto/unknown");
        return {"auto", ""};
    }
    error = nullptr;
    std::unique_ptr<GstDiscovererInfo, GObjectUnref> info(gst_discoverer_discover_uri(
        discoverer.get(), fileURI(std::filesystem::absolute(filePath_)).c_str(), &error));
    if (error) g_error_free(error);
    if (!info) {
        logger_.warning("Failed to discover URI for audio session, defaulting to auto/unknown");
        return {"auto", ""};
    }
    std::string container = "auto";
    if (GstDiscovererStreamInfo* top = gst_discoverer_info_get_stream_info(info.get())) {
        const std::string caps = streamCapsText(top).value_or("");
        if (contains(caps, "video/x-matroska") || contains(caps, "audio/x-matroska") ||
            contains(caps, "video/x-webm"))
            container = "matroska";
        else if (contains(caps, "video/quicktime") || contains(caps, "audio/x-m4a"))
            container = "mp4";
        gst_discoverer_stream_info_unref(top);
    }
    if (container == "auto") {
        std::string extension = lowercased(std::filesystem::path(filePath_).extension().string());
        if (!extension.empty()) extension.erase(0, 1);
        if (extension == "mkv" || extension == "webm" || extension == "mka")
            container = "matroska";
        else if (extension == "mp4" || extension == "m4v" || extension == "mov" || extension == "m4a" ||
                 extension == "m4b")
            container = "mp4";
    }
    std::string codec;
    GList* audio = gst_discoverer_info_get_audio_streams(info.get());
    if (audio) {
        if (auto caps = streamCapsText(GST_DISCOVERER_STREAM_INFO(audio->data)))
            codec = parseAudioCodecFromCaps(*caps, logger_);
    }
    gst_discoverer_stream_info_list_free(audio);
    logger_.info("Audio session source probe: container=" + container +
                 ", codec=" + (codec.empty() ? std::string("unknown") : codec));
    return {container, codec};
}

std::string GStreamerAudioSession::parseAudioCodecFromCaps(const std::string& caps, const AppLogger& logger) {
    static const std::map<std::string, std::string, std::less<>> kCodecs = {
        {"audio/x-aac", "aac"},       {"audio/x-ac3", "ac3"},        {"audio/x-eac3", "eac3"},
        {"audio/x-dts", "dts"},       {"audio/x-true-hd", "truehd"}, {"audio/x-flac", "flac"},
        {"audio/x-vorbis", "vorbis"}, {"audio/x-opus", "opus"},      {"audio/x-alac", "alac"},
        {"audio/x-wma", "wma"},       {"audio/x-raw", "pcm"}};
    const auto first = caps.find_first_not_of(", ");
    const std::string mediaType =
        first == std::string::npos ? caps : caps.substr(first, caps.find_first_of(", ", first) - first);
    if (auto known = kCodecs.find(mediaType); known != kCodecs.end()) return known->second;
    if (mediaType == "audio/mpeg") {
        if (contains(caps, "mpegversion=(int)4") || contains(caps, "mpegversion=4")) return "aac";
        if (contains(caps, "mpegversion=(int)1") || contains(caps, "mpegversion=1")) {
            if (contains(caps, "layer=(int)3") || contains(caps, "layer=3")) return "mp3";
            if (contains(caps, "layer=(int)2") || contains(caps, "layer=2")) return "mp2";
            return "mp3";
        }
        return "aac";
    }
    if (contains(lowercased(caps), "dts")) return "dts";
    logger.warning("Audio session: unrecognized audio caps " + caps + "; will fall back to decodebin");
    return "";
}

std::optional<double> GStreamerAudioSession::downmixGain(int sourceChannels, int outputChannels) {
    if (outputChannels >= sourceChannels) return std::nullopt;
    if (sourceChannels <= 4) return 1.8;
    if (sourceChannels <= 6) return 2.5;
    return 3.0;
}

namespace {

// The integer field of the caps' first structure, when above 0.
std::optional<int> positiveCapsField(GstCaps* caps, const char* field) {
    if (!caps || gst_caps_get_size(caps) == 0) return std::nullopt;
    int value = 0;
    if (!gst_structure_get_int(gst_caps_get_structure(caps, 0), field, &value) || value <= 0)
        return std::nullopt;
    return value;
}

// The current caps on the named element's "sink" pad (a new reference, or null).
GstCaps* currentSinkCaps(GstElement* element) {
    if (!element) return nullptr;
    GstPad* pad = gst_element_get_static_pad(element, "sink");
    if (!pad) return nullptr;
    GstCaps* caps = gst_pad_get_current_caps(pad);
    gst_object_unref(pad);
    return caps;
}

}  // namespace

void GStreamerAudioSession::discoverNegotiatedAudioFormat() {
    std::lock_guard pipelineGuard(pipelineMutex_);
    if (!audioAppSink_) return;
    GstPad* pad = gst_element_get_static_pad(audioAppSink_, "sink");
    if (!pad) {
        logger_.warning("Could not get appsink sink pad for format discovery; using defaults");
        return;
    }
    GstCaps* caps = gst_pad_get_current_caps(pad);
    gst_object_unref(pad);
    if (!caps) {
        logger_.warning("No negotiated caps on appsink sink pad; using defaults");
        return;
    }
    logger_.info("Appsink negotiated caps: " + capsText(caps).value_or(""));
    if (gst_caps_get_size(caps) == 0) {
        logger_.warning("No structure in appsink caps; using defaults");
        gst_caps_unref(caps);
        return;
    }
    int sampleRate = 44100;
    if (auto rate = positiveCapsField(caps, "rate")) {
        sampleRate = nearestStandardSampleRate(*rate);
        logger_.info("Discovered source sample rate: " + std::to_string(*rate) +
                     "Hz, snapped to AAC rate: " + std::to_string(sampleRate) + "Hz");
    } else {
        logger_.warning("Could not discover sample rate from caps; defaulting to 44100Hz");
    }
    // The encoder is fed two channels at most; the source's own count is read before the downmix.
    std::optional<int> channels;
    if (pipeline_) {
        GstElement* converter = gst_bin_get_by_name(GST_BIN(pipeline_), "sourceconvert");
        if (GstCaps* sourceCaps = currentSinkCaps(converter)) {
            channels = positiveCapsField(sourceCaps, "channels");
            gst_caps_unref(sourceCaps);
        }
        if (converter) gst_object_unref(converter);
    }
    if (!channels) channels = positiveCapsField(caps, "channels");
    gst_caps_unref(caps);
    int channelCount = 2;
    if (channels) {
        channelCount = std::min(*channels, 2);
        logger_.info("Discovered source channels: " + std::to_string(*channels) +
                     ", clamped for AAC: " + std::to_string(channelCount));
        if (auto gain = downmixGain(*channels, channelCount)) {
            applyVolumeGainLocked(*gain);
            logger_.info("Applied downmix gain compensation: " + formatOneDecimal(*gain) + "x for " +
                         std::to_string(*channels) + " -> " + std::to_string(channelCount) +
                         " channel downmix");
        }
    } else {
        logger_.warning("Could not discover channel count from caps; defaulting to 2");
    }
    std::lock_guard guard(mutex_);
    discoveredSampleRate_ = sampleRate;
    discoveredChannelCount_ = channelCount;
}

void GStreamerAudioSession::discoverLiveNegotiatedAudioFormat() {
    bool negotiated = false;
    for (int attempt = 0; attempt < 50 && !negotiated; ++attempt) {
        throwIfStartupTerminated();
        throwIfStopped();
        {
            std::lock_guard pipelineGuard(pipelineMutex_);
            if (!audioAppSink_) break;
            GstCaps* caps = currentSinkCaps(audioAppSink_);
            negotiated = caps != nullptr;
            if (caps) gst_caps_unref(caps);
        }
        if (!negotiated) sleepFor(0.1, {});
    }
    if (!negotiated)
        logger_.warning(
            "Live radio caps did not negotiate within the discovery window; stream init will carry defaults");
    discoverNegotiatedAudioFormat();
}

void GStreamerAudioSession::applyVolumeGainLocked(double gain) {
    if (!pipeline_) return;
    GstElement* volume = gst_bin_get_by_name(GST_BIN(pipeline_), "gainvolume");
    if (!volume) {
        logger_.warning("Could not find gainvolume element to apply downmix gain");
        return;
    }
    g_object_set(volume, "volume", gain, nullptr);
    gst_object_unref(volume);
}

// --- Bus ---

int GStreamerAudioSession::busSyncHandler(GstBus*, GstMessage* message, void* userData) {
    auto* context = static_cast<BusContext*>(userData);
    if (!message || !context) return GST_BUS_PASS;
    if (auto session = context->session.lock()) session->busCallback(message, context->generation);
    gst_mini_object_unref(GST_MINI_OBJECT(message));
    return GST_BUS_DROP;
}

void GStreamerAudioSession::busCallback(GstMessage* message, uint64_t generation) {
    GstObject* source = GST_MESSAGE_SRC(message);
    auto sourceName = [&](const char* unnamed) -> std::string {
        if (!source) return "Unknown";
        gchar* name = gst_object_get_name(source);
        std::string text = name ? name : unnamed;
        g_free(name);
        return text;
    };
    switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_EOS:
            logger_.info("End of stream from " + sourceName("-"));
            terminalSignals_.recordEndOfStream(generation);
            break;
        case GST_MESSAGE_ERROR: {
            GError* error = nullptr;
            gchar* debug = nullptr;
            gst_message_parse_error(message, &error, &debug);
            const std::string text = error && error->message ? error->message : "Unknown error";
            logger_.error("GST ERROR from " + sourceName("-") + ": " + text);
            logger_.error(std::string("Debug info: ") + (debug ? debug : "No debug info"));
            if (error) g_error_free(error);
            g_free(debug);
            const std::string failure = "Audio pipeline failed: " + text;
            if (!terminalSignals_.recordFailure(failure, generation)) break;
            handOffs_.start([weak = weak_from_this(), failure, generation] {
                auto session = weak.lock();
                if (!session) return;
                {
                    std::lock_guard guard(session->mutex_);
                    if (generation != session->pipelineGeneration_ ||
                        session->state_.kind == GStreamerAudioState::Kind::stopped)
                        return;
                    session->state_ = {GStreamerAudioState::Kind::failed, failure};
                    session->isRunning_ = false;
                }
                session->finishStreams(false, true, false);
            });
            break;
        }
        case GST_MESSAGE_WARNING: {
            GError* warning = nullptr;
            gchar* debug = nullptr;
            gst_message_parse_warning(message, &warning, &debug);
            logger_.warning("GST WARNING from " + sourceName("-") + ": " +
                            (warning && warning->message ? warning->message : "Unknown warning"));
            if (warning) g_error_free(warning);
            g_free(debug);
            break;
        }
        case GST_MESSAGE_TAG: {
            if (sourceMode_.kind != AudioSourceMode::Kind::httpRadio || !source) break;
            // The ICY demuxer hands its titles downstream as tag events, and the appsink posts them:
            // both sources are taken.
            gchar* name = gst_object_get_name(source);
            const bool fromICY =
                name && (contains(lowercased(name), "icydemux") || std::string_view(name) == "audiosink");
            g_free(name);
            if (!fromICY) break;
            GstTagList* tags = nullptr;
            gst_message_parse_tag(message, &tags);
            gchar* title = nullptr;
            if (tags && gst_tag_list_get_string(tags, GST_TAG_TITLE, &title) && title) {
                handOffs_.start([weak = weak_from_this(), text = std::string(title), generation] {
                    if (auto session = weak.lock()) session->handleNowPlayingTitle(text, generation);
                });
            }
            g_free(title);
            if (tags) gst_tag_list_unref(tags);
            break;
        }
        case GST_MESSAGE_STATE_CHANGED: {
            if (!source) break;
            gchar* name = gst_object_get_name(source);
            if (!name) break;
            const std::string text = name;
            g_free(name);
            GstState oldState, newState, pending;
            gst_message_parse_state_changed(message, &oldState, &newState, &pending);
            if (contains(text, "pipeline"))
                logger_.debug(text + " state changed: " + gstStateName(oldState) + " -> " +
                              gstStateName(newState));
            break;
        }
        default:
            break;
    }
}

// --- Terminal signals ---

void AudioPipelineTerminalSignalStore::beginGeneration(uint64_t generation) {
    std::lock_guard guard(lock_);
    activeGeneration_ = generation;
    sawEOS_ = false;
    failure_.reset();
}

void AudioPipelineTerminalSignalStore::recordEndOfStream(uint64_t generation) {
    std::lock_guard guard(lock_);
    if (generation == activeGeneration_) sawEOS_ = true;
}

bool AudioPipelineTerminalSignalStore::recordFailure(const std::string& message, uint64_t generation) {
    std::lock_guard guard(lock_);
    if (generation != activeGeneration_ || failure_) return false;
    failure_ = StreamEndOverride{pb::STREAM_END_REASON_UNSPECIFIED, message};
    return true;
}

std::optional<AudioPipelineTerminalSignalStore::TerminalState>
AudioPipelineTerminalSignalStore::terminalState(uint64_t generation) const {
    std::lock_guard guard(lock_);
    if (generation != activeGeneration_) return std::nullopt;
    return TerminalState{sawEOS_, failure_};
}

std::optional<StreamEndOverride> AudioPipelineTerminalSignalStore::takeFailure() {
    std::lock_guard guard(lock_);
    return std::exchange(failure_, std::nullopt);
}

// --- ICY titles ---

std::string strippingTrailingICYAttributes(std::string_view text) {
    for (size_t at = text.find("=\""); at != std::string_view::npos; at = text.find("=\"", at + 1)) {
        const size_t space = text.rfind(' ', at);
        if (space == std::string_view::npos) continue;
        const std::string_view before = trimmedWhitespace(text.substr(0, space));
        if (!before.empty()) return std::string(before);
    }
    return std::string(text);
}

std::string cleanedICYTitle(std::string_view raw) {
    const std::string_view title = trimmedWhitespace(raw);
    if (title.empty()) return "";
    const size_t attribute = title.find("text=\"");
    if (attribute == std::string_view::npos) return strippingTrailingICYAttributes(title);
    const std::string artist = trimmedDashes(std::string(trimmedWhitespace(title.substr(0, attribute))));
    const size_t valueStart = attribute + 6;
    const size_t close = title.find('"', valueStart);
    if (close == std::string_view::npos) return strippingTrailingICYAttributes(title);
    const std::string value(trimmedWhitespace(title.substr(valueStart, close - valueStart)));
    if (!artist.empty() && !value.empty()) return artist + " - " + value;
    return artist.empty() ? value : artist;
}

}  // namespace quillmoor
