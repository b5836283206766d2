#pragma once

// What is known about a source from its examination to the description of its encode pipeline.

#include <optional>
#include <string>
#include <string_view>

#include "media/MediaNames.h"

namespace quillmoor {

// The one compatibility treatment that changes both pipelines: AVI files with MPEG-4 Part 2 video
// and MPEG layer 1-3 audio decode their audio through decodebin with audiorate, and the encode
// side holds more video buffers.
enum class MediaCompatibilityProfile { standard, legacyAviMpeg4LayerAudio };

std::string_view rawValue(MediaCompatibilityProfile profile);
// Exactly "standard" or "legacyAviMpeg4LayerAudio" (case-sensitive); none otherwise.
std::optional<MediaCompatibilityProfile> mediaCompatibilityProfile(std::string_view rawValue);

// What format detection finds in a source; the defaults are what it uses for a property it cannot
// determine.
struct DetectedMediaFormat {
    std::string container{medianame::kMatroska};
    std::string videoCodec{medianame::kH264};
    std::string audioCodec{medianame::kAAC};  // "silence" when the source has no audio
    bool hasDolbyCapsTagMismatch = false;
    int audioChannels = 2;
    int audioSampleRate = 48000;
    int videoWidth = 1920;  // display width, after pixel-aspect correction
    int videoHeight = 1080;
    double videoFrameRate = 30.0;
    bool isHDRVideo = false;
    bool hasPackedBFrames = false;
    bool needsPARCorrection = false;
    bool prefersSoftwareH264Decoder = false;
    bool prefersSoftwareHEVCDecoder = false;
    bool isInterlaced = false;
    bool hasAudio = true;

    bool operator==(const DetectedMediaFormat&) const = default;
};

// What the decode pipeline description derived from the detected format and the decoder chain it
// chose; the encode pipeline's description reads it.
struct DecodePipelineMetadata {
    std::string detectedAudioCodec;
    std::string detectedContainer;
    std::string detectedVideoCodec;
    double sourceFrameRate = 30.0;
    bool hasPackedBFrames = false;
    MediaCompatibilityProfile compatibilityProfile = MediaCompatibilityProfile::standard;
    int sourceWidth = 1920;
    int sourceHeight = 1080;
    bool isHDRVideo = false;
    bool isInterlaced = false;
    bool usesHardwareDecoder = false;
    std::string activeVideoDecoderChain;
    bool usingHEVCHardwareDecoderPath = false;
    bool usingH264HardwareDecoderPath = false;
    bool needsPARCorrection = false;
    bool prefersSoftwareH264Decoder = false;
    int detectedAudioChannels = 2;
    int detectedAudioSampleRate = 48000;
    std::string decodedRawVideoCaps = "video/x-raw";

    bool operator==(const DecodePipelineMetadata&) const = default;
};

}  // namespace quillmoor
