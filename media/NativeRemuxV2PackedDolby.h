#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GstSample GstSample;

namespace quillmoor {

// The Dolby codec of a packed audio segment.
enum class NativeRemuxV2PackedDolbyCodec { ac3, eac3 };
std::string_view rawValue(NativeRemuxV2PackedDolbyCodec codec);
std::optional<NativeRemuxV2PackedDolbyCodec> packedDolbyCodec(std::string_view raw);

// One buffer of a Dolby audio track: whole syncframes with their presentation time.
struct NativeRemuxV2PackedAudioSample {
    std::string data;
    // Nanoseconds; absent (or UINT64_MAX) when the buffer carries no time.
    std::optional<uint64_t> pts;
    std::optional<int> channelCount;
};

class NativeRemuxV2PackedDolbyError : public std::runtime_error {
  public:
    enum class Kind {
        pipelineCreationFailed,
        pipelineStateFailed,
        pipelineFailed,
        invalidSyncframe,
        timestampDiscontinuity,
        invalidRange,
        seekFailed,
        extractionTimedOut,
        missingTimestamp,
        emptySegment
    };

    static NativeRemuxV2PackedDolbyError invalidSyncframe(std::string message);
    static NativeRemuxV2PackedDolbyError timestampDiscontinuity(uint64_t expected, uint64_t actual);
    static NativeRemuxV2PackedDolbyError simple(Kind kind);
    static NativeRemuxV2PackedDolbyError pipeline(Kind kind, std::string message);

    Kind kind() const { return kind_; }
    // The message of an invalid syncframe or pipeline failure.
    const std::string& message() const { return message_; }
    uint64_t expected() const { return expected_; }
    uint64_t actual() const { return actual_; }
    bool operator==(const NativeRemuxV2PackedDolbyError& other) const {
        return kind_ == other.kind_ && message_ == other.message_ && expected_ == other.expected_ &&
               actual_ == other.actual_;
    }

  private:
    NativeRemuxV2PackedDolbyError(Kind kind, std::string text, std::string message, uint64_t expected = 0,
                                  uint64_t actual = 0);
    Kind kind_;
    std::string message_;
    uint64_t expected_;
    uint64_t actual_;
};

// AC-3 / E-AC-3 syncframe parsing and the ID3 transport-stream timestamp tag of packed audio.
namespace NativeRemuxV2PackedDolby {

struct Frame {
    std::size_t begin = 0;
    std::size_t end = 0;
    int sampleRate = 0;
    bool isEAC3 = false;
    bool isIndependent = true;
    int sampleCount = 0;
    bool operator==(const Frame&) const = default;
};

struct AccessUnit {
    std::size_t begin = 0;
    std::size_t end = 0;
    int sampleRate = 0;
    int sampleCount = 0;
    bool operator==(const AccessUnit&) const = default;
};

inline constexpr std::string_view kTimestampOwner = "com.apple.streaming.transportStreamTimestamp";
inline constexpr std::size_t kTimestampTagSize = 73;

std::pair<uint64_t, uint64_t> nanosecondRange(double startSeconds, double endSeconds);
std::vector<Frame> parseSyncframes(std::string_view bytes, bool allowEAC3);
Frame parseAC3Frame(std::string_view bytes, std::size_t at);
Frame parseEAC3Frame(std::string_view bytes, std::size_t at);
std::vector<AccessUnit> accessUnits(const std::vector<Frame>& frames, std::string_view bytes);
// 90 kHz ticks of a time in nanoseconds, rounded to the nearest tick, modulo 2^33.
uint64_t transportStreamTicks(uint64_t nanoseconds);
std::string transportStreamTimestampTag(uint64_t nanoseconds);
uint64_t transportStreamTimestamp(std::string_view tagged);
std::string payloadAfterID3Tag(std::string_view tagged);
std::string syncSafeBytes(uint32_t value);
uint32_t syncSafeInteger(std::string_view bytes);
std::optional<int> channelCount(GstSample* sample);

}  // namespace NativeRemuxV2PackedDolby

struct NativeRemuxV2PackedDolbySegment {
    std::string data;
    std::size_t payloadByteCount = 0;
    int accessUnitCount = 0;
    int64_t sampleCount = 0;
    int sampleRate = 0;
    std::optional<int> channelCount;
    NativeRemuxV2PackedDolbyCodec codec = NativeRemuxV2PackedDolbyCodec::ac3;
    uint64_t firstPTSNanoseconds = 0;
    uint64_t lastPTSNanoseconds = 0;
    bool operator==(const NativeRemuxV2PackedDolbySegment&) const = default;
};

// Collects the Dolby access units whose times fall in one segment's window
// [ownershipStart, ownershipStop) and packs them behind their timestamp tag.
class NativeRemuxV2PackedDolbyAssembler {
  public:
    NativeRemuxV2PackedDolbyAssembler(uint64_t ownershipStart, uint64_t ownershipStop)
        : ownershipStart(ownershipStart), ownershipStop(ownershipStop) {}

    void append(const NativeRemuxV2PackedAudioSample& sample);
    NativeRemuxV2PackedDolbySegment finish(NativeRemuxV2PackedDolbyCodec plannedCodec) const;

    const uint64_t ownershipStart;
    const uint64_t ownershipStop;
    std::string payload;
    bool sawEAC3 = false;
    std::optional<uint64_t> firstPTS;
    std::optional<uint64_t> lastPTS;
    std::optional<int> sampleRate;
    std::optional<int> channelCount;
    int ownedUnitCount = 0;
    int64_t ownedSampleCount = 0;
    std::optional<uint64_t> expectedNextPTS;
    std::optional<uint64_t> deliveredStartPTS;
    std::optional<uint64_t> deliveredEndPTS;
};

}  // namespace quillmoor
