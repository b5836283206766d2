#include "media/EncodePipelineDescription.h"

#include <algorithm>
#include <cmath>

#include "foundation/Text.h"
#include "media/GStreamerUtilities.h"
#include "media/MediaNames.h"

namespace quillmoor {

namespace {

constexpr double kKeyframeIntervalSeconds = 3.5;
constexpr int64_t kAACBitrate = 192000;

std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

std::string preferenceName(pb::CodecPreference preference) {
    switch (preference) {
        case pb::CODEC_PREFERENCE_UNSPECIFIED:
            return "unspecified";
        case pb::CODEC_PREFERENCE_HEVC:
            return "hevc";
        case pb::CODEC_PREFERENCE_H264:
            return "h264";
        default:
            return "unknown(" + std::to_string(static_cast<int>(preference)) + ")";
    }
}

std::string audioCodecName(pb::AudioCodec codec) {
    switch (codec) {
        case pb::AUDIO_CODEC_AAC:
            return "aac";
        case pb::AUDIO_CODEC_PCM:
            return "pcm";
        case pb::AUDIO_CODEC_OPUS:
            return "opus";
        case pb::AUDIO_CODEC_FLAC:
            return "flac";
        case pb::AUDIO_CODEC_PASSTHROUGH:
            return "passthrough";
        default:
            return "unspecified";
    }
}

}  // namespace

const HardwareVideoEncoders& HardwareVideoEncoders::probe() {
    static const HardwareVideoEncoders encoders = [] {
        HardwareVideoEncoders found;
        for (const char* name : {"vah264enc", "vaapih264enc"}) {
            if (found.h264.empty() && elementFactoryExists(name)) found.h264 = name;
        }
        for (const char* name : {"vah265enc", "vaapih265enc"}) {
            if (found.hevc.empty() && elementFactoryExists(name)) found.hevc = name;
        }
        return found;
    }();
    return encoders;
}

bool isHighBitDepthRawFormat(const std::string& caps) {
    static constexpr std::string_view kMarkers[] = {
        "_10",  "_12",    "_16",    "P010",    "P012",    "Y210",   "Y212",   "Y410",
        "Y412", "GBR_10", "GBR_12", "GBRA_10", "GBRA_12", "GRAY10", "GRAY12", "GRAY16"};
    const std::string upper = text::uppercase(caps);
    return std::any_of(std::begin(kMarkers), std::end(kMarkers),
                       [&](std::string_view marker) { return upper.find(marker) != std::string::npos; });
}

AudioEncodePipelinePlan buildAudioEncodePipelineSegment(int sourceChannels, int sourceSampleRate,
                                                        pb::AudioCodec outputCodec, const AppLogger& logger) {
    if (outputCodec == pb::AUDIO_CODEC_AAC) {
        if (auto encoder = selectAACEncoder(kAACBitrate)) {
            const int channels = sourceChannels >= 2 ? 2 : 1;
            const int rate = nearestStandardSampleRate(sourceSampleRate);
            if (rate != sourceSampleRate) {
                logger.info("AAC output resample required: " + std::to_string(sourceSampleRate) + "Hz -> " +
                            std::to_string(rate) + "Hz");
            }
            // The converter lets an encoder that wants integer samples take the float input.
            const std::string converter = encoder->inputFormat == "F32LE" ? "" : "audioconvert ! ";
            AudioEncodePipelinePlan plan;
            plan.pipeline =
                converter + "audio/x-raw,format=" + encoder->inputFormat +
                ",channels=" + std::to_string(channels) + ",rate=" + std::to_string(rate) +
                ",layout=interleaved ! " + encoder->pipelineSegment +
                " ! aacparse ! audio/mpeg,mpegversion=(int)4,stream-format=(string)adts,framed=(boolean)true";
            plan.outputCodec = pb::AUDIO_CODEC_AAC;
            plan.outputSampleRate = rate;
            plan.outputChannels = channels;
            plan.outputBitsPerSample = 0;
            return plan;
        }
        logger.warning(
            "AAC output requested but no AAC encoder found during pipeline build; falling back to PCM "
            "output");
    } else {
        logger.info("PCM output path selected: " + std::to_string(sourceChannels) + "ch -> 2ch @ 48000Hz");
    }
    AudioEncodePipelinePlan plan;
    plan.pipeline = kEncodeRawAudioCaps;
    plan.outputCodec = pb::AUDIO_CODEC_PCM;
    plan.outputSampleRate = 48000;
    plan.outputChannels = 2;
    plan.outputBitsPerSample = 32;
    return plan;
}

EncodePipelineBuildResult buildEncodePipelineString(const DecodePipelineMetadata& metadata,
                                                    pb::CodecPreference codecPreference,
                                                    int64_t targetBitrate, int outputWidth, int outputHeight,
                                                    pb::AudioCodec outputAudioCodec, SessionPacingMode,
                                                    const AppLogger& logger) {
    EncodePipelineBuildResult result;
    const HardwareVideoEncoders& hardware = HardwareVideoEncoders::probe();

    const std::string videoCodec = text::lowercase(metadata.detectedVideoCodec);
    const bool legacyProgramStream = metadata.detectedContainer == medianame::kMPEGProgramStream &&
                                     (videoCodec == medianame::kMPEG1 || videoCodec == medianame::kMPEG2);
    pb::CodecPreference effective = codecPreference;
    const bool wantsHEVC =
        codecPreference == pb::CODEC_PREFERENCE_UNSPECIFIED || codecPreference == pb::CODEC_PREFERENCE_HEVC;
    if (wantsHEVC && !metadata.usesHardwareDecoder) {
        effective = pb::CODEC_PREFERENCE_H264;
        logger.info(
            "Overriding HEVC -> H.264: decoder outputs CPU memory. HEVC encoding from CPU memory is ~13x "
            "slower than "
            "H.264.");
    }
    const bool hevc = effective == pb::CODEC_PREFERENCE_UNSPECIFIED || effective == pb::CODEC_PREFERENCE_HEVC;

    const int64_t kbps = targetBitrate > 0 ? targetBitrate / 1000 : 2000;
    const int interval = keyframeIntervalFrames(metadata.sourceFrameRate, kKeyframeIntervalSeconds);
    const double fps = (std::isfinite(metadata.sourceFrameRate) && metadata.sourceFrameRate > 0)
                           ? metadata.sourceFrameRate
                           : 30.0;
    logger.info("Encoder keyframe interval set to " + std::to_string(interval) +
                " frames (source fps=" + format("%.3f", metadata.sourceFrameRate) + ", GOP~" +
                format("%.2f", interval / std::max(0.001, fps)) + "s)");

    const std::string rate = std::to_string(kbps);
    const std::string keyInterval = std::to_string(interval);
    const std::string x264 = "x264enc name=videoencoder bitrate=" + rate +
                             " speed-preset=veryfast tune=zerolatency key-int-max=" + keyInterval +
                             " bframes=0 byte-stream=true";
    auto vaapi = [&](const std::string& element) {
        return element + " name=videoencoder bitrate=" + rate + " key-int-max=" + keyInterval + " b-frames=0";
    };
    std::string encoder;
    bool hardwareEncoder = false;
    if (hevc) {
        if (!hardware.hevc.empty()) {
            encoder = vaapi(hardware.hevc);
            hardwareEncoder = true;
        } else {
            encoder = "x265enc name=videoencoder bitrate=" + rate +
                      " speed-preset=veryfast tune=zerolatency key-int-max=" + keyInterval;
        }
    } else if (!hardware.h264.empty() && metadata.prefersSoftwareH264Decoder &&
               elementFactoryExists("x264enc")) {
        encoder = x264;
        logger.warning("Using x264enc fallback for H.264 software-decoder compatibility path");
    } else if (!hardware.h264.empty() && legacyProgramStream && elementFactoryExists("x264enc")) {
        encoder = x264;
        logger.warning("Using x264enc fallback for legacy MPEG-PS/MPEG-1/2 input");
    } else if (!hardware.h264.empty()) {
        encoder = vaapi(hardware.h264);
        hardwareEncoder = true;
    } else {
        encoder = x264;
    }
    const auto codecEntry = *elementaryCodec(hevc ? medianame::kHEVC : medianame::kH264);
    const std::string parser = std::string(codecEntry.parser) + " config-interval=-1";
    const std::string outputCaps =
        std::string(codecEntry.capsName) + ",stream-format=byte-stream,alignment=au";
    // x265enc takes planar I420, not NV12.
    const std::string encoderFormat = hevc && !hardwareEncoder ? "I420" : "NV12";

    const FittedDimensions fitted =
        fitDimensions(metadata.sourceWidth, metadata.sourceHeight, outputWidth, outputHeight);
    const std::string sourceSize =
        std::to_string(metadata.sourceWidth) + "x" + std::to_string(metadata.sourceHeight);
    const std::string outputSize = std::to_string(fitted.width) + "x" + std::to_string(fitted.height);
    if (fitted.scalingNeeded) {
        logger.info("Scaling required: " + sourceSize + " -> " + outputSize + " (maintaining aspect ratio)");
    } else {
        logger.info("No scaling needed: source " + sourceSize + " fits within " +
                    std::to_string(outputWidth) + "x" + std::to_string(outputHeight));
    }
    const bool highBitDepth = isHighBitDepthRawFormat(metadata.decodedRawVideoCaps);
    const std::string deinterlace = metadata.isInterlaced ? "deinterlace fields=top ! " : "";
    const bool scaling = fitted.scalingNeeded || metadata.needsPARCorrection;
    const std::string queue = (!metadata.usesHardwareDecoder && scaling)
                                  ? "! queue max-size-buffers=4 max-size-bytes=0 max-size-time=0 "
                                  : "";
    const std::string scale = "videoscale ! video/x-raw,width=" + std::to_string(fitted.width) +
                              ",height=" + std::to_string(fitted.height) + ",pixel-aspect-ratio=1/1";
    const std::string convert = "videoconvert ! video/x-raw,format=" + encoderFormat;
    std::string segment;
    std::string label;
    if (scaling && !metadata.usesHardwareDecoder && highBitDepth) {
        segment = queue + "! " + deinterlace + convert + (metadata.isHDRVideo ? "" : ",colorimetry=bt709") +
                  " ! " + scale;
        label = "videoconvert -> videoscale (high-bit-depth: convert to 8-bit before scaling)";
    } else if (scaling && metadata.isHDRVideo) {
        segment = queue + "! " + deinterlace + scale + " ! " + convert;
        label = "videoscale -> videoconvert (HDR, " + encoderFormat + " encoder input)";
    } else if (scaling) {
        segment = queue + "! " + deinterlace + scale + " ! " + convert + ",colorimetry=bt709";
        label = "videoscale -> videoconvert (scaling)";
    } else if (metadata.usesHardwareDecoder && hardwareEncoder) {
        segment = "! " + deinterlace + "capssetter caps=\"video/x-raw,colorimetry=bt709\"";
        label = "capssetter only (no scaling needed, hardware passthrough)";
    } else {
        segment = "! " + deinterlace + convert + ",colorimetry=bt709";
        label = "videoconvert (no scaling, " + encoderFormat + " encoder input)";
    }
    logger.info("Video processing: " + std::string(metadata.isInterlaced ? "deinterlace -> " : "") + label);

    result.audioEncodePlan = buildAudioEncodePipelineSegment(2, 48000, outputAudioCodec, logger);
    result.effectiveCodecPreference = effective;
    const char* videoSinkBuffers =
        metadata.compatibilityProfile == MediaCompatibilityProfile::legacyAviMpeg4LayerAudio ? "64" : "2";
    result.pipelineString =
        "appsrc name=video_src block=true emit-signals=false is-live=true format=time caps=\"" +
        metadata.decodedRawVideoCaps + "\" ! " +
        "queue name=video_postdecode_queue max-size-buffers=8 max-size-time=0 max-size-bytes=0 " + segment +
        " ! " + encoder + " ! " +
        "queue name=video_postencode_queue max-size-buffers=16 max-size-time=0 max-size-bytes=0" + " ! " +
        parser + " ! " + outputCaps +
        " ! appsink name=videosink emit-signals=false sync=false max-buffers=" + videoSinkBuffers +
        " appsrc name=audio_src block=true emit-signals=false is-live=true format=time caps=\"" +
        kEncodeRawAudioCaps + "\" ! " + result.audioEncodePlan.pipeline +
        " ! appsink name=audiosink emit-signals=false sync=false drop=false max-buffers=512";

    const std::string encoderName = encoder.substr(0, encoder.find(' '));
    logger.info("=== ENCODE PIPELINE ===");
    logger.info("Video Dimensions: " + sourceSize + " -> " + outputSize + (scaling ? " (scaled)" : ""));
    logger.info("Output: " + preferenceName(effective) +
                " preferred, selected encoder=" + (encoderName.empty() ? "unknown" : encoderName) +
                ", bitrate=" + rate + "kbps, quality=0.5 -> " + outputCaps);
    logger.info("Audio encode: " + audioCodecName(result.audioEncodePlan.outputCodec) + " (" +
                std::to_string(result.audioEncodePlan.outputChannels) + "ch @ " +
                std::to_string(result.audioEncodePlan.outputSampleRate) + "Hz)");
    logger.info("========================");
    return result;
}

}  // namespace quillmoor
