#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace quillmoor {

// Replaces a file's contents so that readers see either the old or the new bytes, never a mix:
// the bytes go to a temporary file in the same folder, are synced, and the temporary file is
// renamed over the target. The new file gets `mode`. Throws std::system_error on failure (the
// target is then untouched).
struct AtomicFile {
    static void write(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);
};

}  // namespace quillmoor
