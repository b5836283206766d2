#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmoor {

// The shared disk cache of JPEG thumbnails and artwork: "Quillmoor/thumbnails" in the user's
// application support directory, one subdirectory per first two characters of the key, one file
// per key named key + ".jpg". The directory is not created here; writers create it. Throws
// std::filesystem::filesystem_error only when the system has no application support directory
// and the fallback folder cannot be created.
std::filesystem::path thumbnailsDirectoryURL(
    const std::optional<std::filesystem::path>& overrideDirectory = std::nullopt);

// The SHA-256 digest of the text as 64 lower-case hexadecimal digits: the cache file name of keys
// that are themselves no file names (such as the scrub thumbnails' keys).
std::string thumbnailCacheDigest(std::string_view text);

// The file name stem a key is stored under: the key itself when it is a safe file name, else
// the SHA-256 of the key in hexadecimal followed by "-h". A key is unsafe when it is empty,
// starts with ".", holds "/", "\", a control character, or is too long for a file name; so a
// cache file never lies outside the cache folder, whatever the key.
std::string thumbnailCacheStem(std::string_view key);

// The cache file of a key: <directory>/<first two characters of the stem>/<stem>.jpg.
std::filesystem::path thumbnailCacheFileURL(
    std::string_view key, const std::optional<std::filesystem::path>& overrideDirectory = std::nullopt);

// True when a non-empty cache file exists for the key; an empty file counts as missing.
bool hasCachedThumbnail(std::string_view key,
                        const std::optional<std::filesystem::path>& overrideDirectory = std::nullopt);

}  // namespace quillmoor
