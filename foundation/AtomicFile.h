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
    // Removes the temporary files that writes of `path` left behind when the process was killed
    // between creating and renaming them (".<name>.tmp-<random>" beside it). With a folder and no
    // name, removes those of every file in the folder. Call it at start, before any write of the
    // same files; returns how many were removed and never throws.
    static int removeLeftovers(const std::filesystem::path& folder, std::string_view fileName = {});
};

}  // namespace quillmoor
