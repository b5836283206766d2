#include "foundation/MediaFileExtensions.h"

#include <string>
#include <unordered_set>

namespace quillmoor {

namespace {

bool contains(const std::unordered_set<std::string>& set, std::string_view extension) {
    if (extension.starts_with('.')) extension.remove_prefix(1);
    if (extension.empty()) return false;
    std::string key = ".";
    for (char character : extension) {
        key += (character >= 'A' && character <= 'Z') ? static_cast<char>(character - 'A' + 'a') : character;
    }
    return set.contains(key);
}

}  // namespace

bool isVideoFileExtension(std::string_view extension) {
    static const std::unordered_set<std::string> extensions{
        ".mp4", ".m4v", ".mov", ".avi",  ".mkv", ".wmv", ".flv", ".webm", ".mpeg", ".mpg",
        ".3gp", ".ts",  ".mts", ".m2ts", ".mxf", ".dv",  ".r3d", ".braw", ".ari",  ".arx"};
    return contains(extensions, extension);
}

bool isAudioFileExtension(std::string_view extension) {
    static const std::unordered_set<std::string> extensions{
        ".mp3", ".m4a", ".aac", ".flac", ".wav", ".aiff", ".aif", ".aifc", ".ogg", ".wma", ".opus", ".alac"};
    return contains(extensions, extension);
}

bool isImageFileExtension(std::string_view extension) {
    static const std::unordered_set<std::string> extensions{".jpg", ".jpeg", ".png", ".heic", ".heif",
                                                            ".gif", ".tiff", ".tif", ".webp", ".bmp"};
    return contains(extensions, extension);
}

std::string_view pathExtension(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

}  // namespace quillmoor
