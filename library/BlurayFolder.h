#pragma once

#include <cstdint>
#include <filesystem>

namespace quillmoor {

// True when the folder holds a folder "BDMV" with an item "index.bdmv" and a folder "STREAM"; false
// on any file-system error.
bool isBDMVFolder(const std::filesystem::path& folder);
// The sum of the sizes of the files below the folder, hidden items skipped; an unreadable item
// counts 0, an unreadable folder gives 0.
int64_t directoryTotalSize(const std::filesystem::path& folder);

}  // namespace quillmoor
