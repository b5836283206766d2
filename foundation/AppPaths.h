#pragma once

#include <filesystem>

namespace quillmoor {

// The program's folders on this machine. Each getter creates its folder when missing (errors are
// left to the first use of the folder). QUILLMOOR_DATA_DIR, QUILLMOOR_CONFIG_DIR,
// QUILLMOOR_CACHE_DIR and QUILLMOOR_RESOURCE_DIR override the defaults; otherwise the XDG base
// directories are used with a "Quillmoor" folder in each.
struct AppPaths {
    // $XDG_DATA_HOME/Quillmoor (~/.local/share/Quillmoor).
    static std::filesystem::path dataDirectory();
    // $XDG_CONFIG_HOME/Quillmoor (~/.config/Quillmoor).
    static std::filesystem::path configDirectory();
    // $XDG_CACHE_HOME/Quillmoor (~/.cache/Quillmoor).
    static std::filesystem::path cacheDirectory();
    // The cache directory plus "Logs".
    static std::filesystem::path logDirectory();
    // The system's temporary folder.
    static std::filesystem::path temporaryDirectory();
    // Program resources: share/quillmoor beside the executable's prefix. Not created.
    static std::filesystem::path resourceDirectory();
};

}  // namespace quillmoor
