#pragma once

// Small decisions shared by every pipeline builder: audio decoder chains, Dolby and MPEG audio
// decoder preferences, the AAC encoder, element capabilities, sample-rate snapping, frame-size
// fitting, the encoder keyframe interval, subtitle cue cleaning and GStreamer state names. The
// functions that look up element factories need an initialised GStreamer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

typedef struct _GObject GObject;

namespace quillmoor {

struct AudioDecoderChain {
    std::string chain;  // one or more elements joined by " ! "
    bool needsHighPassFilter = false;
    bool needsAudioRate = false;
    bool operator==(const AudioDecoderChain&) const = default;
};

struct AACEncoderChoice {
    std::string pipelineSegment;  // "avenc_aac bitrate=192000"
    std::string inputFormat;      // "F32LE" or "S16LE"
    std::string elementName;      // "avenc_aac" or "voaacenc"
};

struct FittedDimensions {
    int width = 0;
    int height = 0;
    bool scalingNeeded = false;
    bool operator==(const FittedDimensions&) const = default;
};

// The fragment that follows an audio decoder chain when it asks for a high-pass filter.
inline constexpr std::string_view kHighPassFilterElement =
    "audiowsinclimit mode=high-pass cutoff=20 length=501";
inline constexpr std::string_view kAudioRateElement = "audiorate skip-to-first=true";

// Whether an element factory of this name is registered.
bool elementFactoryExists(const char* name);

// Raises the libav Dolby decoders above every other and retires a52dec.
void primeDolbyDecoderRanks();
// Raises the libav MPEG audio decoders; retires mpg123audiodec only when one of them exists.
void primeMPEGAudioDecoderRanks();

AudioDecoderChain audioDecoderChain(std::string_view codec, bool useDecodebinForMPEGAudio,
                                    bool useDolbySwitchbin);
bool needsDolbySwitchbin(std::string_view container, std::string_view audioCodec,
                         bool hasDolbyCapsTagMismatch);
// Ranks the decoder of the stream's own Dolby codec above the other one (process-wide).
void preferDolbyDecoder(bool forEAC3);
std::string ac3DecoderChain(std::string_view codec, bool isEAC3);

// `exists` looks element factories up by name (the registry when absent).
std::optional<AACEncoderChoice> selectAACEncoder(int64_t bitrate, bool (*exists)(const char*) = nullptr);
bool isAACEncoderAvailable();

// Whether an element of this name belongs to a pipeline's video path (for stall diagnostics).
bool isVideoPathElementName(std::string_view name);
// Whether the factory can accept any of the caps; false when either is unknown.
bool elementCanSinkCaps(const char* factoryName, const std::string& caps);

int nearestStandardSampleRate(int rate);
FittedDimensions fitDimensions(int width, int height, int maxWidth, int maxHeight);
int keyframeIntervalFrames(double frameRate, double seconds);
std::string cleanSubtitleText(std::string_view text);
// A property value for a launch description: in double quotes, with every backslash doubled
// and every double quote preceded by a backslash.
std::string quotedLaunchValue(std::string_view value);

// "VOID_PENDING", "NULL", "READY", "PAUSED", "PLAYING", otherwise "UNKNOWN(n)".
std::string gstStateName(int state);
// "FAILURE", "SUCCESS", "ASYNC", "NO_PREROLL", otherwise "UNKNOWN(n)".
std::string gstStateChangeReturnName(int result);

// A string property of a GStreamer object, absent when its value is absent.
std::optional<std::string> gObjectStringProperty(GObject* object, const char* name);

}  // namespace quillmoor
