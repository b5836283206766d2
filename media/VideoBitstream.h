#pragma once

// Conversions and searches over encoded H.264 and HEVC access units: Annex B to 4-byte
// length-prefixed form, key frame detection, parameter-set extraction and random access points.
// Plain functions over byte buffers, safe from any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "codecs.pb.h"
#include "streamdata.pb.h"

namespace quillmoor {

struct VideoParameterSets {
    std::optional<std::string> vps;
    std::optional<std::string> sps;
    std::optional<std::string> pps;
};

// Every NAL unit of an Annex B buffer, each preceded by its 4-byte big-endian length; parameter
// sets (H.264 SPS/PPS, HEVC VPS/SPS/PPS) are left out when asked.
std::string annexBToLengthPrefixed(std::string_view annexB, pb::VideoCodec codec, bool dropParameterSets);

// A key frame when one unit is an H.264 IDR slice or an HEVC IDR or CRA picture.
pb::FrameType frameTypeOfLengthPrefixedAccessUnit(std::string_view accessUnit, pb::VideoCodec codec);

// The parameter sets in a buffer of Annex B form, or failing that of length-prefixed form; any
// codec other than H.264 is read as HEVC. Sets not found stay absent.
VideoParameterSets extractParameterSets(std::string_view buffer, pb::VideoCodec codec);

// SPS and PPS present, and the VPS too unless the codec is H.264.
bool hasCompleteParameterSets(pb::VideoCodec codec, const VideoParameterSets& sets);

// Whether an Annex B / PES payload holds a random access point between `from` and `to` (exclusive)
// for the codec name ("h264", "hevc"/"h265", "mpeg2"/"mpeg1", "vc1").
bool containsRandomAccessPoint(std::string_view buffer, std::size_t from, std::size_t to,
                               std::string_view codecName);

}  // namespace quillmoor
