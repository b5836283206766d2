#pragma once

// The GStreamer launch description of an encode pipeline: raw video and audio enter through the
// appsrcs "video_src" and "audio_src", leave H.264 or HEVC (byte stream, access units, parameter
// sets repeated on every key frame) through the appsink "videosink" and AAC (ADTS) or raw PCM
// through "audiosink". The video encoder is named "videoencoder".

#include <cstdint>
#include <string>

#include "codecs.pb.h"
#include "foundation/AppLogger.h"
#include "media/DecodeMetadata.h"
#include "media/MediaSessionTypes.h"
#include "playback.pb.h"

namespace quillmoor {

struct AudioEncodePipelinePlan {
    std::string pipeline;  // between the audio appsrc and the audio appsink
    pb::AudioCodec outputCodec = pb::AUDIO_CODEC_PCM;
    int32_t outputSampleRate = 48000;
    int32_t outputChannels = 2;
    int32_t outputBitsPerSample = 32;  // 0 for AAC
};

struct EncodePipelineBuildResult {
    std::string pipelineString;
    AudioEncodePipelinePlan audioEncodePlan;
    pb::CodecPreference effectiveCodecPreference = pb::CODEC_PREFERENCE_UNSPECIFIED;
};

// The video encoders found by the one run-time probe for VA-API hardware encoding; both empty when
// no VA-API device is usable, which is the normal case and not worth a warning.
struct HardwareVideoEncoders {
    std::string h264;  // "vah264enc", "vaapih264enc" or empty
    std::string hevc;
    static const HardwareVideoEncoders& probe();
};

// The fixed format of the raw audio appsrc.
inline constexpr const char* kEncodeRawAudioCaps =
    "audio/x-raw,format=F32LE,channels=2,rate=48000,layout=interleaved";

EncodePipelineBuildResult buildEncodePipelineString(const DecodePipelineMetadata& metadata,
                                                    pb::CodecPreference codecPreference,
                                                    int64_t targetBitrate, int outputWidth, int outputHeight,
                                                    pb::AudioCodec outputAudioCodec,
                                                    SessionPacingMode pacingMode, const AppLogger& logger);

AudioEncodePipelinePlan buildAudioEncodePipelineSegment(int sourceChannels, int sourceSampleRate,
                                                        pb::AudioCodec outputCodec, const AppLogger& logger);

// Whether raw video caps name a format of more than 8 bits per component.
bool isHighBitDepthRawFormat(const std::string& caps);

}  // namespace quillmoor
