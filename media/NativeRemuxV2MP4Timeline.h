#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillmoor {

class NativeRemuxV2TimelineError : public std::runtime_error {
  public:
    enum class Kind { missingMediaTimescale, tfdtVersion0Overflow, missingTFDTBox };
    explicit NativeRemuxV2TimelineError(Kind kind);
    Kind kind() const { return kind_; }
    bool operator==(const NativeRemuxV2TimelineError& other) const { return kind_ == other.kind_; }

  private:
    Kind kind_;
};

// Puts a CMAF fragment written by a short remux run onto the playlist timeline: its sequence
// number, its track fragments' decode times and, when asked, the last sample's duration are
// overwritten in place in a copy (no box changes size).
namespace NativeRemuxV2MP4Timeline {

struct Box {
    std::size_t offset = 0;
    std::size_t size = 0;
    std::size_t headerSize = 8;
    std::string type;
    bool operator==(const Box&) const = default;
};

struct Patch {
    std::size_t offset = 0;
    uint64_t value = 0;
    int width = 4;
};

// What a fragment walk found.
struct WalkState {
    std::vector<Patch> patches;
    std::optional<uint32_t> defaultSampleDuration;
    bool sawTFDT = false;
    uint64_t fragmentTFDT = 0;
    uint64_t durationSum = 0;
    uint32_t lastDuration = 0;
    std::optional<std::size_t> lastDurationPosition;
};

std::optional<Box> readBox(std::string_view bytes, std::size_t at, std::size_t end);
uint64_t readUInt64(std::string_view bytes, std::size_t at);
std::optional<uint32_t> mediaTimescale(std::string_view initSegment);
// Throws tfdtVersion0Overflow.
WalkState collectPatches(std::string_view fragment, uint64_t baseDecodeTime, int64_t sequenceNumber);
std::string retime(std::string_view fragment, std::string_view initSegment, int64_t sequenceNumber,
                   double durationSeconds, double startSeconds, bool keepsFragmentEnd);

}  // namespace NativeRemuxV2MP4Timeline

}  // namespace quillmoor
