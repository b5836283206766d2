#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmoor {

// A Blu-ray folder holds an unencrypted disc structure ("BDMV" with its index and stream files)
// and is handled as one disc. Its catalogue rows use title paths: the folder path followed by
// "#bdmv" for the whole disc, or by "#bdmv:title" and a title number for one title.
inline constexpr std::string_view kBDMVPathMarker = "#bdmv";
inline constexpr std::string_view kBDMVTitleMarker = ":title";

// True when the folder holds "BDMV/index.bdmv" (of any kind) and a directory "BDMV/STREAM".
// Anything else of the structure is not looked at; a file-system error gives false.
bool isBDMVFolder(const std::filesystem::path& folder);

// The sum of the sizes of every file below the folder, recursively. Hidden entries (and all
// that lies in hidden folders) are skipped, unreadable entries add nothing, and a folder that
// cannot be enumerated measures 0.
int64_t directoryTotalSize(const std::filesystem::path& folder);

// A title path split into the disc folder and the title number.
struct BDMVPathInfo {
    // Everything before the last "#bdmv".
    std::string cleanPath;
    // The number after ":title"; none when the path names the whole disc.
    std::optional<uint32_t> titleIndex;

    bool operator==(const BDMVPathInfo&) const = default;

    // Nothing when the text is not a title path (no "#bdmv", or anything after it other than
    // ":title" and a decimal number that fits 32 bits, with an optional leading "+").
    static std::optional<BDMVPathInfo> parse(std::string_view path);
};

// "<path>#bdmv" and "<path>#bdmv:title<index>".
std::string bdmvDiscPath(std::string_view folderPath);
std::string bdmvTitlePath(std::string_view folderPath, uint32_t titleIndex);

}  // namespace quillmoor
