#pragma once

#include <cstdint>
#include <filesystem>

namespace quillmoor {

// True when the folder holds "BDMV/index.bdmv" (of any kind) and a directory "BDMV/STREAM".
// Anything else of the structure is not looked at; a file-system error gives false.
bool isBDMVFolder(const std::filesystem::path& folder);
// The sum of the sizes of every file below the folder, recursively. Hidden entries (and all
// that lies in hidden folders) are skipped, unreadable entries add nothing, and a folder that
// cannot be enumerated measures 0.
int64_t directoryTotalSize(const std::filesystem::path& folder);

}  // namespace quillmoor
