#include <unicode/uchar.h>

#include "foundation/Text.h"
#include "foundation/WhitespaceTrimming.h"
#include "library/scanner/LibraryScanner.h"

namespace quillmoor {
namespace {

std::string errorDescription(LibraryScannerError::Kind kind, std::string_view path) {
    switch (kind) {
        case LibraryScannerError::Kind::metadataExtractionFailed:
            return "Failed to extract metadata for: " + std::string(path);
        case LibraryScannerError::Kind::scanInProgress:
            return "A library scan is already in progress";
        case LibraryScannerError::Kind::noLocationsConfigured:
            return "No library locations are configured";
        case LibraryScannerError::Kind::cleanupInProgress:
            return "Cannot start scan while cleanup is in progress";
        case LibraryScannerError::Kind::validationInProgress:
            return "Cannot start scan while library validation is running";
        case LibraryScannerError::Kind::locationsStillLoading:
            return "Library locations are still loading";
    }
    return {};
}

bool isSpaceOrTab(int32_t scalar) {
    return scalar == '\t' || u_charType(scalar) == U_SPACE_SEPARATOR;
}

}  // namespace

LibraryScannerError::LibraryScannerError(Kind kind, std::string_view path)
    : std::runtime_error(errorDescription(kind, path)), kind_(kind) {}

const std::unordered_set<std::string>& LibraryScanner::photoDirectoryNames() {
    static const std::unordered_set<std::string> names{"photos library.photoslibrary", "pictures", "photos"};
    return names;
}

const std::unordered_set<std::string>& LibraryScanner::videoFileExtensions() {
    static const std::unordered_set<std::string> extensions{
        ".mp4", ".m4v", ".mov", ".avi",  ".mkv", ".wmv", ".flv", ".webm", ".mpeg", ".mpg",
        ".3gp", ".ts",  ".mts", ".m2ts", ".mxf", ".dv",  ".r3d", ".braw", ".ari",  ".arx"};
    return extensions;
}

const std::unordered_set<std::string>& LibraryScanner::audioFileExtensions() {
    static const std::unordered_set<std::string> extensions{
        ".mp3", ".m4a", ".aac", ".flac", ".wav", ".aiff", ".aif", ".aifc", ".ogg", ".wma", ".opus", ".alac"};
    return extensions;
}

const std::unordered_set<std::string>& LibraryScanner::imageFileExtensions() {
    static const std::unordered_set<std::string> extensions{".jpg", ".jpeg", ".png", ".heic", ".heif",
                                                            ".gif", ".tiff", ".tif", ".webp", ".bmp"};
    return extensions;
}

std::string LibraryScanner::extensionKey(std::string_view path) {
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    // A leading dot starts a hidden name, not an extension.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
    return "." + text::lowercase(name.substr(dot + 1));
}

bool LibraryScanner::isPhotoDirectoryPath(std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start && photoDirectoryNames().count(text::lowercase(path.substr(start, end - start))))
            return true;
        start = end + 1;
    }
    return false;
}

std::vector<std::string> LibraryScanner::splitGenres(std::string_view genres) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= genres.size()) {
        auto end = genres.find_first_of(";/,", start);
        if (end == std::string_view::npos) end = genres.size();
        std::string piece = trimmingCharacters(genres.substr(start, end - start), isSpaceOrTab);
        if (!piece.empty()) names.push_back(std::move(piece));
        start = end + 1;
    }
    return names;
}

}  // namespace quillmoor
