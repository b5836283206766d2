#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "sourcefiles.pb.h"

namespace quillmoor {

// Random access to the bytes of a source (a mapped local file, a cached provider reader).
class NativeRemuxV2ByteSource {
  public:
    virtual ~NativeRemuxV2ByteSource() = default;
    virtual int64_t count() const = 0;
    // The byte at an offset in [0, count()); may throw.
    virtual uint8_t byte(int64_t offset) = 0;
};

class NativeRemuxV2IndexError : public std::runtime_error {
  public:
    enum class Kind { invalidSource, missingCues };
    static NativeRemuxV2IndexError invalidSource(std::string message) {
        return NativeRemuxV2IndexError(Kind::invalidSource, std::move(message));
    }
    static NativeRemuxV2IndexError missingCues() {
        return NativeRemuxV2IndexError(
            Kind::missingCues,
            "Remux HLS v2 requires a Matroska cue table with at least two video random-access points.");
    }
    Kind kind() const { return kind_; }

  private:
    NativeRemuxV2IndexError(Kind kind, std::string text) : std::runtime_error(std::move(text)), kind_(kind) {}
    Kind kind_;
};

struct NativeRemuxV2Segment {
    int ordinal = 0;
    double startSeconds = 0;
    double durationSeconds = 0;
    bool operator==(const NativeRemuxV2Segment&) const = default;
};

// The independently playable segments of a Matroska or WebM source, planned from its cue table.
struct NativeRemuxV2Index {
    static constexpr int kFormatVersion = 4;

    int formatVersion = kFormatVersion;
    std::string cacheKey;
    int64_t sourceSizeBytes = 0;
    int64_t sourceModifiedAtUnixMs = 0;
    std::string sourceEntityTag;
    double durationSeconds = 0;
    uint64_t videoTrackNumber = 0;
    int32_t videoTrackOrdinal = 0;
    uint64_t timecodeScaleNanoseconds = 1'000'000;
    std::vector<NativeRemuxV2Segment> segments;
    std::chrono::system_clock::time_point createdAt;
    bool operator==(const NativeRemuxV2Index&) const = default;

    // The segment a playback position lies in (the first for times before it or not a number,
    // the last for times past the end).
    const NativeRemuxV2Segment& segment(double seconds) const;
};

struct NativeRemuxV2CueAddress {
    struct RelativePosition {
        uint64_t value;
        auto operator<=>(const RelativePosition&) const = default;
    };
    struct BlockNumber {
        uint64_t value;
        auto operator<=>(const BlockNumber&) const = default;
    };
    uint64_t clusterPosition = 0;
    std::variant<RelativePosition, BlockNumber> locator;
    auto operator<=>(const NativeRemuxV2CueAddress&) const = default;
};

struct NativeRemuxV2Cue {
    uint64_t timeUnits = 0;
    NativeRemuxV2CueAddress address;
};

// Reads the EBML structure of a Matroska/WebM source (SeekHead, Info, Tracks, Cues) and builds
// its cue index. One reader per build; reads the source on the calling thread.
class NativeRemuxV2EBMLReader {
  public:
    struct ElementHeader {
        uint64_t id = 0;
        int64_t headerOffset = 0;
        int64_t dataStart = 0;
        int64_t dataEnd = 0;
    };

    static constexpr double kMinimumSegmentSeconds = 0.25;
    static constexpr double kAssumedLastIntervalSeconds = 4.0;
    static constexpr int kMaxSeekHeadHops = 8;

    explicit NativeRemuxV2EBMLReader(NativeRemuxV2ByteSource& source) : source_(source) {}

    NativeRemuxV2Index buildIndex(const std::string& cacheKey, const pb::SourceFileFingerprint& fingerprint,
                                  int32_t videoTrackOrdinal, double fallbackDurationSeconds);

    std::pair<uint64_t, int> readVariableInteger(int64_t offset, int64_t limit, bool keepingMarker);
    ElementHeader readElementHeader(int64_t offset, int64_t parentEnd);
    void parseSeekHead(int64_t dataStart, int64_t dataEnd);
    void followChainedSeekHeads();
    std::pair<uint64_t, double> parseInfo(int64_t dataStart, int64_t dataEnd);
    std::vector<uint64_t> parseVideoTrackNumbers(int64_t dataStart, int64_t dataEnd);
    std::vector<double> parseCueTimes(int64_t dataStart, int64_t dataEnd, uint64_t videoTrackNumber,
                                      uint64_t timecodeScaleNanoseconds);
    static std::vector<double> trimCueBoundaries(std::vector<double> times, double durationSeconds);

  private:
    uint64_t readUnsigned(const ElementHeader& element);
    double readFloat(const ElementHeader& element);

    NativeRemuxV2ByteSource& source_;
    std::map<uint64_t, int64_t> seekPositions_;
    int64_t segmentDataStart_ = 0;
    int64_t segmentEnd_ = 0;
};

}  // namespace quillmoor
