#include "media/DecodePipelineDescription.h"

#include <cmath>

#include "foundation/Text.h"
#include "foundation/URLRedactor.h"
#include "media/GStreamerUtilities.h"
#include "media/LiveHLSHTTPSourcePreference.h"
#include "media/MediaFormatDetection.h"
#include "media/SilentAudio.h"

namespace quillmoor {

namespace {

constexpr const char* kVideoQueue =
    "queue name=video_demux_queue max-size-time=10000000000 max-size-buffers=0 max-size-bytes=0";
constexpr const char* kAudioQueue =
    "queue name=audio_demux_queue max-size-time=10000000000 max-size-buffers=0 max-size-bytes=0";
constexpr const char* kVideoSink =
    " ! appsink name=raw_videosink emit-signals=false sync=false max-buffers=4 ";
constexpr const char* kAudioSink =
    " ! appsink name=raw_audiosink emit-signals=false sync=false max-buffers=512";
constexpr const char* kRawAudioCaps = "audio/x-raw,format=F32LE,channels=2,rate=48000,layout=interleaved";

std::string demuxerFor(ContainerFormat container) {
    switch (container) {
        case ContainerFormat::mp4:
            return "qtdemux";
        case ContainerFormat::matroska:
        case ContainerFormat::webm:
            return "matroskademux";
        case ContainerFormat::mpegTS:
            return "tsdemux";
        case ContainerFormat::flv:
            return "flvdemux";
    }
    return "qtdemux";
}

std::string hostOf(const std::string& url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return "?";
    size_t start = scheme + 3;
    const size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (const size_t at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
    if (!authority.empty() && authority.front() == '[') return authority.substr(0, authority.find(']') + 1);
    authority = authority.substr(0, authority.find(':'));
    return authority.empty() ? "?" : authority;
}

struct DemuxBranches {
    std::string video;
    std::string audio;
    bool autoPads = false;
};

DemuxBranches demuxBranches(bool autoPads, const DecodePipelineSettings& settings,
                            const DetectedMediaFormat& detected) {
    if (autoPads) {
        return {std::string("demux. ! ") + kVideoQueue + " ! capsfilter caps=\"" +
                    videoCapsFilter(detected.videoCodec) + "\" !",
                std::string("demux. ! ") + kAudioQueue + " ! capsfilter caps=\"" +
                    audioCapsFilter(detected.audioCodec) + "\" !",
                true};
    }
    return {"demux.video_" + std::to_string(settings.videoTrackIndex) + " ! " + kVideoQueue + " !",
            "demux.audio_" + std::to_string(settings.audioTrackIndex) + " ! " + kAudioQueue + " !", false};
}

}  // namespace

bool usesLiveHLSSoupSource(const DecodePipelineSettings& settings) {
    const auto* http = std::get_if<HTTPStreamingSource>(&settings.dataSourceMode);
    return settings.isLive && http && http->layout == HTTPStreamingConfig::hlsManifest &&
           elementFactoryExists("souphttpsrc");
}

DecodePipelineBuildResult buildDecodePipelineString(const DecodePipelineSettings& settings,
                                                    const DetectedMediaFormat& detected,
                                                    const AppLogger& logger) {
    DecodePipelineBuildResult result;
    auto& properties = result.elementProperties;

    const bool softwareH264 = detected.prefersSoftwareH264Decoder || settings.forceSoftwareForH264Decoder;
    const bool softwareHEVC = detected.prefersSoftwareHEVCDecoder || settings.preferSoftwareForHEVCDecoder;
    const std::string demuxer = demuxerElementName(detected.container);
    std::string videoChain = videoDecoderChain(detected.videoCodec, softwareH264, softwareHEVC,
                                               settings.videoPostParseQueueLimits);
    const std::string videoCodec = text::lowercase(detected.videoCodec);
    const auto profile = selectMediaCompatibilityProfile(
        detected.container, detected.videoCodec, detected.audioCodec, detected.hasPackedBFrames, logger);
    const bool dolbySwitchbin =
        needsDolbySwitchbin(detected.container, detected.audioCodec, detected.hasDolbyCapsTagMismatch);
    const std::string audioBranch =
        audioBranchDescription(detected.audioCodec, profile, detected.audioChannels, dolbySwitchbin);
    const std::string silentAudio = SilentAudio::pipelineFragment();

    std::string subtitleBranches;
    for (int32_t index : settings.textSubtitleTrackIndices) {
        const std::string i = std::to_string(index);
        subtitleBranches += " demux.subtitle_" + i +
                            " ! queue max-size-time=5000000000 max-size-buffers=0 max-size-bytes=0 "
                            "leaky=downstream ! appsink name=subtitlesink_" +
                            i + " emit-signals=false sync=false drop=true max-buffers=64";
    }
    const std::string& container = detected.container;
    const bool autoPads =
        container == "mpeg-ts" || container == "mpeg-ps" || container == "flv" || container == "mxf";
    const DemuxBranches branches = demuxBranches(autoPads, settings, detected);
    const std::string subtitles = autoPads ? std::string() : subtitleBranches;
    const std::string audioPath = detected.hasAudio ? branches.audio + " " + audioBranch : silentAudio;

    std::string& description = result.pipelineString;
    const DataSourceMode& mode = settings.dataSourceMode;
    if (const auto* file = std::get_if<FileSource>(&mode)) {
        // The path is set as a property after parsing: the launch text cannot carry every file name.
        properties.push_back({"file_src", "location", file->path});
        description = "filesrc name=file_src ! " + demuxer + " name=demux " + branches.video + " " +
                      videoChain + kVideoSink + audioPath + kAudioSink + subtitles;
    } else if (const auto* camera = std::get_if<std::shared_ptr<CameraRawPlaybackSource>>(&mode)) {
        const auto& source = **camera;
        const double rate = source.rawVideoFrameRate();
        const int frames = source.rawVideoFrameCount();
        const long long duration =
            frames == 0 || !std::isfinite(rate) || rate <= 0 ? 0 : std::llround(frames / rate * 1e9);
        description =
            "appsrc name=camera_raw_video_src block=true max-buffers=4 max-bytes=0 is-live=false "
            "format=time stream-type=0 duration=" +
            std::to_string(duration) + " caps=\"" + source.rawVideoCaps() +
            "\" ! identity name=video_decoder ! appsink name=raw_videosink emit-signals=false sync=false "
            "max-buffers=4\n" +
            (detected.hasAudio
                 ? source.audioSourceDescription(settings.audioTrackIndex, kAudioQueue) + " ! " + audioBranch
                 : silentAudio) +
            kAudioSink;
        videoChain = "identity name=video_decoder";
    } else if (const auto* pushed = std::get_if<AppSrcConfig>(&mode)) {
        description = "appsrc name=data_src stream-type=" + std::to_string(pushed->streamType) +
                      " format=" + std::to_string(pushed->format) +
                      " is-live=" + (pushed->isLive ? "true" : "false") +
                      " block=" + (pushed->block ? "true" : "false") +
                      " max-bytes=" + std::to_string(pushed->maxBytes) + " caps=\"" + pushed->capsString +
                      "\" ! " + (pushed->demuxerPrefix ? *pushed->demuxerPrefix + " ! " : "") +
                      pushed->demuxerElement + " name=demux ";
        const std::string decoder = pushed->useDecodebinForVideo ? "decodebin" : videoChain;
        std::string videoPart, audioPart;
        if (pushed->videoCapsFilter && pushed->audioCapsFilter) {
            videoPart =
                "demux. ! queue name=video_demux_queue max-size-buffers=200 max-size-time=5000000000 "
                "max-size-bytes=0 ! capsfilter caps=\"" +
                *pushed->videoCapsFilter + "\" ! " + decoder;
            audioPart =
                "demux. ! queue name=audio_demux_queue max-size-buffers=200 max-size-time=5000000000 "
                "max-size-bytes=0 ! capsfilter caps=\"" +
                *pushed->audioCapsFilter + "\" ! " + audioBranch;
        } else {
            videoPart = branches.video + " " + decoder;
            audioPart = branches.audio + " " + audioBranch;
        }
        description +=
            videoPart + kVideoSink + (detected.hasAudio ? audioPart : silentAudio) + kAudioSink + subtitles;
    } else if (const auto* http = std::get_if<HTTPStreamingSource>(&mode)) {
        const auto videoPart = [&] {
            return "vdemux.video_" + std::to_string(settings.videoTrackIndex) + " ! " + kVideoQueue + " ! " +
                   videoChain + " ! appsink name=raw_videosink emit-signals=false sync=false max-buffers=4";
        };
        const auto audioPart = [&] {
            return "ademux.audio_" + std::to_string(settings.audioTrackIndex) + " ! " + kAudioQueue + " ! " +
                   audioBranch + kAudioSink;
        };
        switch (http->layout) {
            case HTTPStreamingConfig::singleContainer: {
                primeHTTPStreamingPlugins();
                const std::string source =
                    httpSourceDescription("http_src", http->url, http->headers, true,
                                          http->httpSourceTimeoutSeconds, std::nullopt, properties);
                const bool httpAutoPads =
                    http->container == ContainerFormat::mpegTS || http->container == ContainerFormat::flv;
                const DemuxBranches httpBranches = demuxBranches(httpAutoPads, settings, detected);
                description = source + " ! " + demuxerFor(http->container) + " name=demux " +
                              httpBranches.video + " " + videoChain + kVideoSink + httpBranches.audio + " " +
                              audioBranch + kAudioSink;
                break;
            }
            case HTTPStreamingConfig::dualContainer: {
                primeHTTPStreamingPlugins();
                const std::string source =
                    httpSourceDescription("http_src", http->videoURL, http->headers, true,
                                          http->httpSourceTimeoutSeconds, std::nullopt, properties);
                description = source + " ! " + demuxerFor(http->videoContainer) + " name=vdemux " +
                              videoPart() +
                              " appsrc name=trailer_audio_src block=true emit-signals=false is-live=false "
                              "format=bytes max-bytes=4194304 ! " +
                              demuxerFor(http->audioContainer) + " name=ademux " + audioPart();
                break;
            }
            case HTTPStreamingConfig::dualContainerSeekable:
                logger.info(
                    "[YOUTUBE_SEEK_DIAG] Building seekable adaptive dual-container pipeline videoBytes=" +
                    std::to_string(http->videoContentLength) +
                    " audioBytes=" + std::to_string(http->audioContentLength));
                description =
                    "appsrc name=trailer_video_src block=true emit-signals=true is-live=false stream-type=1 "
                    "format=time max-bytes=16777216 ! " +
                    demuxerFor(http->videoContainer) + " name=vdemux " + videoPart() +
                    " appsrc name=trailer_audio_src block=true emit-signals=true is-live=false "
                    "stream-type=1 format=time max-bytes=4194304 ! " +
                    demuxerFor(http->audioContainer) + " name=ademux " + audioPart();
                break;
            case HTTPStreamingConfig::dashManifest:
                throw PipelineBuilderError("HTTPStreamingConfig.dashManifest is reserved for a future phase");
            case HTTPStreamingConfig::hlsManifest: {
                const int limit = settings.isLive ? 16 : 4;
                const bool soup = usesLiveHLSSoupSource(settings);
                if (!soup) primeHTTPStreamingPlugins();
                const std::string source =
                    httpSourceDescription("http_src", http->url, http->headers, true, 45u,
                                          soup ? std::optional<int32_t>(5) : std::nullopt, properties);
                const std::string videoCaps = videoCapsFilter(detected.videoCodec);
                const std::string audioCaps = audioCapsFilter(detected.audioCodec);
                const std::string hlsDemuxer = hlsDemuxerElementName(settings.isLive);
                const std::string live = settings.isLive ? "true" : "false";
                logger.info("[iptv.hls.pipeline] Building HLS pipeline using " + hlsDemuxer +
                            " for playlist host=" + hostOf(http->url) + " isLive=" + live +
                            " max-buffers=" + std::to_string(limit) + " video-caps=\"" + videoCaps +
                            "\" audio-caps=\"" + audioCaps + "\"");
                logger.info(
                    "[IPTV_PLAYBACK_DIAG] live_hls_pipeline session=" + settings.sessionID.substr(0, 8) +
                    " demuxer=" + hlsDemuxer + " isLive=" + live + " source=souphttpsrc http_timeout=45s " +
                    "http_retries=5 max_video_buffers=" + std::to_string(limit) + " " +
                    redactedURLDescription(http->url));
                // The adaptive demuxer hands out one elementary stream per pad; the legacy one hands
                // out the segments' container, which a parser splits. Each branch takes its stream by
                // caps, so the order in which the pads appear does not matter.
                const bool legacy = hlsDemuxer == "hlsdemux";
                const std::string middle =
                    legacy ? " name=demux ! parsebin name=hls_parser " : " name=demux ";
                const std::string lead =
                    legacy ? "hls_parser. ! capsfilter caps=\"" : "demux. ! capsfilter caps=\"";
                description = source + " ! " + hlsDemuxer + middle + lead + videoCaps + "\" ! " +
                              kVideoQueue + " ! " + videoChain +
                              " ! appsink name=raw_videosink emit-signals=false sync=false max-buffers=" +
                              std::to_string(limit) + " " + lead + audioCaps + "\" ! " + kAudioQueue + " ! " +
                              audioBranch + kAudioSink;
                break;
            }
        }
    } else if (const auto* rtsp = std::get_if<RTSPCameraSourceConfig>(&mode)) {
        const auto depayloader = rtpDepayloader(detected.videoCodec);
        if (!depayloader)
            throw PipelineBuilderError("RTSP camera video codec '" + detected.videoCodec +
                                       "' has no RTP depayloader mapping");
        if (videoCodec == "av1" && videoChain.find("av1parse") == std::string::npos &&
            elementFactoryExists("av1parse"))
            videoChain = "av1parse ! " + videoChain;
        const std::string source = rtspSourceDescription(*rtsp, properties);
        const std::string videoPart =
            std::string(kVideoQueue) + " ! capsfilter caps=\"application/x-rtp,media=(string)video\" ! " +
            *depayloader + " ! " + videoChain +
            " ! appsink name=raw_videosink emit-signals=false sync=false max-buffers=16";
        const std::string audioTail =
            "audioresample ! volume volume=" + channelGain(detected.audioChannels) + " ! " + kRawAudioCaps +
            " ! appsink name=raw_audiosink emit-signals=false sync=false max-buffers=512";
        const std::string audioPart =
            rtsp->hasAudio
                ? std::string(kAudioQueue) +
                      " ! capsfilter caps=\"application/x-rtp,media=(string)audio\" ! decodebin ! identity "
                      "name=camera_audio_restamp ! audioconvert" +
                      (text::lowercase(detected.audioCodec) == "aac"
                           ? std::string()
                           : " ! " + std::string(kHighPassFilterElement)) +
                      " ! " + audioTail
                : "audiotestsrc wave=silence is-live=true ! audioconvert ! " + audioTail;
        const auto hardware = hardwareVideoDecoder(videoCodec);
        logger.info(
            "[camera.rtsp.pipeline] Building RTSP camera pipeline host=" + hostOf(rtsp->connection.url) +
            " transport=" + (rtsp->connection.transport == RTSPCameraTransport::udp ? "udp" : "tcp") +
            " latency=" + std::to_string(rtsp->latencyMilliseconds) + "ms video=" + detected.videoCodec +
            " depay=" + *depayloader + " decoder=" +
            (hardware && videoChain.find(*hardware) != std::string::npos ? *hardware : "software") +
            " audio=" + (rtsp->hasAudio ? detected.audioCodec : "silence"));
        description = source + " " + videoPart + " " + audioPart;
    }

    auto& metadata = result.metadata;
    const auto hardware = hardwareVideoDecoder(videoCodec);
    const bool usesHardware = hardware && videoChain.find(*hardware) != std::string::npos;
    metadata.detectedAudioCodec = detected.audioCodec;
    metadata.detectedContainer = detected.container;
    metadata.detectedVideoCodec = detected.videoCodec;
    metadata.sourceFrameRate = detected.videoFrameRate;
    metadata.hasPackedBFrames = detected.hasPackedBFrames;
    metadata.compatibilityProfile = profile;
    metadata.sourceWidth = detected.videoWidth;
    metadata.sourceHeight = detected.videoHeight;
    metadata.isHDRVideo = detected.isHDRVideo;
    metadata.isInterlaced = detected.isInterlaced;
    metadata.usesHardwareDecoder = usesHardware;
    metadata.activeVideoDecoderChain = videoChain;
    metadata.usingHEVCHardwareDecoderPath = usesHardware && (videoCodec == "hevc" || videoCodec == "h265");
    metadata.usingH264HardwareDecoderPath = usesHardware && videoCodec == "h264";
    metadata.needsPARCorrection = detected.needsPARCorrection;
    metadata.prefersSoftwareH264Decoder = softwareH264;
    metadata.detectedAudioChannels = detected.audioChannels;
    metadata.detectedAudioSampleRate = detected.audioSampleRate;
    return result;
}

}  // namespace quillmoor
