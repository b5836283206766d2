#pragma once

// The media of one indexed remux segment, made on demand: one bounded remux run over exactly the
// segment's cue interval, proven to cover it, its first video (and CMAF audio) fragment re-timed
// onto the playlist timeline, or its Dolby audio packed behind a transport-stream timestamp.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "codecs.pb.h"
#include "foundation/AppLogger.h"
#include "media/NativeRemuxHLSSession.h"
#include "media/NativeRemuxV2Index.h"
#include "media/NativeRemuxV2PackedDolby.h"
#include "media/NativeRemuxV2SegmentRun.h"
#include "native.pb.h"

namespace quillmoor {

struct NativeRemuxV2FragmentBundle {
    int ordinal = 0;
    std::string videoInit;
    std::optional<std::string> audioInit;
    std::optional<int> audioChannelCount;
    std::optional<NativeRemuxV2PackedDolbyCodec> packedAudioCodec;
    std::string videoFragment;
    std::string audioFragment;
};

// How a session carries its audio: packed Dolby syncframes, or CMAF (fragmented MP4).
struct NativeRemuxV2AudioPackaging {
    enum class Kind { packedDolby, fragmentedMP4 };
    Kind kind = Kind::fragmentedMP4;
    NativeRemuxV2PackedDolbyCodec codec = NativeRemuxV2PackedDolbyCodec::ac3;  // packed only

    static NativeRemuxV2AudioPackaging packed(NativeRemuxV2PackedDolbyCodec codec) {
        return {Kind::packedDolby, codec};
    }
    static NativeRemuxV2AudioPackaging fragmented() { return {}; }
    bool isPacked() const { return kind == Kind::packedDolby; }
    bool operator==(const NativeRemuxV2AudioPackaging& other) const {
        return kind == other.kind && (kind == Kind::fragmentedMP4 || codec == other.codec);
    }
};

NativeRemuxV2AudioPackaging audioPackaging(const NativeRemuxHLSAudioOutput& output);

class NativeRemuxV2SessionError : public std::runtime_error {
  public:
    enum class Kind {
        seekLandedOutsideTolerance,
        videoDecoderConfigurationChanged,
        fragmentCoverageMismatch,
        packedAudioCodecChanged,
        selectedTracksUnavailable,
        missingStartupResources,
        missingVideoInit,
        audioDecoderConfigurationChanged
    };

    static NativeRemuxV2SessionError seekLandedOutsideTolerance(double effectiveStart, double indexedStart);
    static NativeRemuxV2SessionError videoDecoderConfigurationChanged(std::string detail);
    static NativeRemuxV2SessionError fragmentCoverageMismatch(int ordinal, std::string rendition,
                                                              double indexedStart, double indexedEnd,
                                                              double deliveredStart, double deliveredEnd,
                                                              std::string reason);
    static NativeRemuxV2SessionError packedAudioCodecChanged(int ordinal, std::string settled,
                                                             std::string detected);
    static NativeRemuxV2SessionError simple(Kind kind);

    Kind kind() const { return kind_; }
    // The case's payload texts and numbers, in declaration order (for equality).
    const std::string& payloadText() const { return payload_; }
    bool operator==(const NativeRemuxV2SessionError& other) const {
        return kind_ == other.kind_ && payload_ == other.payload_;
    }

  private:
    NativeRemuxV2SessionError(Kind kind, std::string text, std::string payload)
        : std::runtime_error(std::move(text)), kind_(kind), payload_(std::move(payload)) {}
    Kind kind_;
    std::string payload_;
};

// What one generation works on: a copy of the session's inputs.
struct NativeRemuxV2GenerationInputs {
    std::string sessionID;
    NativeRemuxSourceInput sourceInput;
    pb::NativeSourceMediaCharacteristics source;
    NativePlaybackTrackSelection selection;
    pb::ClientCapabilities clientCapabilities;
    NativeRemuxHLSAudioOutput audioOutput;
    pb::AudioTrackInfo audioTrack;
};

namespace NativeRemuxV2BundleGeneration {

struct PlaylistEntry {
    std::optional<std::string> mapName;
    std::string fragmentName;
    double durationSeconds = 0;
    bool operator==(const PlaylistEntry&) const = default;
};

struct Shortfall {
    double head = 0;
    double tail = 0;
    // Set for a video check that passed because the source's video ends before the declared end.
    bool videoEndsAtSourceEnd = false;
};

// The run's output directory and configuration for one segment.
std::string runDirectory(const std::string& sessionID, const std::string& runID);
NativeRemuxHLSSessionConfiguration runConfiguration(const std::string& outputDirectory,
                                                    double durationSeconds, bool emitsAudioRendition);

// The first ".m4s" fragment after a parseable "#EXTINF:" tag, with the map named before it.
std::optional<PlaylistEntry> firstFragmentEntry(std::string_view playlist);

Shortfall checkFragmentCoverage(const std::string& rendition, int ordinal, double indexedStart,
                                double indexedEnd, double deliveredStart, double deliveredEnd,
                                const NativeRemuxV2SeekLanding& landing, double firstCueStartSeconds,
                                bool isLastSegment, const AppLogger& logger);

void logAcceptedAudioShortfall(const Shortfall& shortfall, int ordinal,
                               std::optional<std::pair<double, double>> deliveredExtent,
                               const AppLogger& logger);

std::string decoderConfigurationChangeDetail(std::string_view previousInit, std::string_view newInit);
// Either both absent, or both present and byte-equal.
bool sameDecoderConfiguration(std::string_view previousInit, std::string_view newInit);

bool isPermanentBundleFailure(const std::exception_ptr& error);

// Makes one segment. Throws the run's errors, NativeRemuxV2SessionError, NativeRemuxV2TimelineError,
// NativeRemuxV2PackedDolbyError, NativePlaybackSessionError (unsupportedResource), file read
// errors, and CancellationError once `stop` is requested.
NativeRemuxV2FragmentBundle generateBundle(const NativeRemuxV2GenerationInputs& inputs,
                                           const NativeRemuxV2Segment& segment, double firstCueStartSeconds,
                                           bool isLastSegment, std::stop_token stop = {});

}  // namespace NativeRemuxV2BundleGeneration

// The plan with remux HLS v2 moved to its ineligible mechanisms, with this reason.
pb::NativePlaybackPlanResponse withRemuxV2Ineligibility(
    pb::NativePlaybackPlanResponse plan,
    const std::optional<std::pair<pb::NativePlaybackReasonCode, std::string>>& ineligibility);

}  // namespace quillmoor
