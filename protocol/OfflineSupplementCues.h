#pragma once

#include "streamdata.pb.h"

#include <google/protobuf/repeated_ptr_field.h>

#include <cstddef>
#include <string_view>

namespace quillmoor {

// The cue list of an offline supplement: its size limits and its order.
class OfflineSupplementCues {
public:
    static constexpr std::size_t maxCueCount = 100'000;
    static constexpr std::size_t maxCueTextBytes = 16'777'216;
    static constexpr std::string_view extractionSessionPrefix = "offsup-";

    // True while a collection of `cueCount` cues with `textBytes` bytes of UTF-8 cue text can
    // still be delivered; beyond either limit the file's cues count as unsupported.
    static bool withinLimits(std::size_t cueCount, std::size_t textBytes);

    // Orders cues by presentation time, then by track index, both ascending; cues equal in both
    // keep their order.
    static void sort(google::protobuf::RepeatedPtrField<pb::SubtitleData>& cues);
};

}  // namespace quillmoor
