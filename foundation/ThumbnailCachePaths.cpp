#include "foundation/ThumbnailCachePaths.h"

#include <system_error>

#include <openssl/evp.h>

#include "foundation/SharedUtilities.h"
#include "foundation/Text.h"

namespace quillmoor {
namespace {

// A stem plus ".jpg" stays well inside the 255-byte file name limit.
constexpr std::size_t kMaximumStemLength = 200;

bool isSafeStem(std::string_view key) {
    if (key.empty() || key.size() > kMaximumStemLength || key.front() == '.') return false;
    for (unsigned char c : key) {
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
    }
    return true;
}

}  // namespace

std::string thumbnailCacheDigest(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 0x0F]);
    }
    return out;
}

std::filesystem::path thumbnailsDirectoryURL(const std::optional<std::filesystem::path>& overrideDirectory) {
    if (overrideDirectory) return *overrideDirectory;
    return directoryURL(SearchPathDirectory::applicationSupport, SearchPathDomainMask::userDomainMask,
                        "Thumbnails-AppSupport") /
           "Quillmoor" / "thumbnails";
}

std::string thumbnailCacheStem(std::string_view key) {
    if (isSafeStem(key)) return std::string(key);
    return thumbnailCacheDigest(key) + "-h";
}

std::filesystem::path thumbnailCacheFileURL(std::string_view key,
                                            const std::optional<std::filesystem::path>& overrideDirectory) {
    const std::string stem = thumbnailCacheStem(key);
    return thumbnailsDirectoryURL(overrideDirectory) / text::prefixGraphemes(stem, 2) / (stem + ".jpg");
}

bool hasCachedThumbnail(std::string_view key, const std::optional<std::filesystem::path>& overrideDirectory) {
    std::filesystem::path file;
    try {
        file = thumbnailCacheFileURL(key, overrideDirectory);
    } catch (const std::filesystem::filesystem_error&) {
        return false;  // no cache folder can exist
    }
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    return !error && size > 0;
}

}  // namespace quillmoor
