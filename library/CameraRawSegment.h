#pragma once

#include <optional>
#include <string_view>

namespace quillmoor {

// The segment number of one file of a camera RAW clip in the r3d format ("A001_C002_0101AB_002.R3D"
// gives 2), or nullopt when the name is no numbered segment. Callers skip segments numbered 2 or
// more so that only the clip's first file stands for it. Takes a file name or a path.
std::optional<int> cameraRawSegmentNumber(std::string_view path);

}  // namespace quillmoor
