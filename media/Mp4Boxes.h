#pragma once

// Reading of ISO base media (MP4) boxes: the top-level box walk over a byte range, child look-up,
// and the few fields the HLS segmenter needs from an initialization segment (timescale, handler,
// track defaults) and from a movie fragment (start time, sample durations, first-sample sync).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillmoor::mp4 {

struct Box {
    std::string_view type;          // four characters
    std::span<const uint8_t> body;  // content after the header
    size_t totalSize = 0;           // header and body
};

// The box that starts the bytes, when its header and whole body are present. A box whose size
// field is 0 ("to the end") takes the rest of the bytes.
std::optional<Box> readBox(std::span<const uint8_t> bytes);
// The first direct child of this type inside a container's body.
std::optional<Box> findChild(std::span<const uint8_t> body, std::string_view type);
// A path of direct children, e.g. {"trak", "mdia", "mdhd"}.
std::optional<Box> findPath(std::span<const uint8_t> body, std::initializer_list<std::string_view> path);

uint32_t readU32(std::span<const uint8_t> bytes, size_t offset);
uint64_t readU64(std::span<const uint8_t> bytes, size_t offset);

// What a one-track initialization segment (ftyp + moov) says about its track.
struct TrackDefaults {
    uint32_t timescale = 0;
    std::string handler;  // "vide", "soun", "text" ... (a copy: the box bytes do not outlive the read)
    uint32_t defaultSampleDuration = 0;
    uint32_t defaultSampleFlags = 0;
};
std::optional<TrackDefaults> readTrackDefaults(std::span<const uint8_t> moovBody);

// What a movie fragment (moof body) holds for its first track.
struct FragmentTiming {
    uint64_t baseDecodeTime = 0;
    uint64_t duration = 0;  // sum of sample durations, in the track timescale
    uint32_t sampleCount = 0;
    bool startsWithSyncSample = true;
};
std::optional<FragmentTiming> readFragmentTiming(std::span<const uint8_t> moofBody,
                                                 const TrackDefaults& defaults);

}  // namespace quillmoor::mp4
