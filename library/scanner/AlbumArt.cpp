#include "library/scanner/AlbumArt.h"

#include <array>
#include <fstream>
#include <string_view>
#include <system_error>

#include "foundation/SharedUtilities.h"
#include "store/DataStore+Music.h"

namespace quillmoor {

namespace {

constexpr std::array<std::string_view, 8> kCoverFileNames{
    "cover.jpg", "cover.png", "folder.jpg", "folder.png", "album.jpg", "album.png", "front.jpg", "front.png"};

std::string asciiLowercase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

AlbumArt::AlbumArt(MusicDataStore& dataStore, std::optional<std::filesystem::path> artFolder,
                   AppLogger logger)
    : dataStore_(dataStore), artFolder_(std::move(artFolder)), logger_(std::move(logger)) {}

std::filesystem::path AlbumArt::defaultArtFolder() {
    return directoryURL(SearchPathDirectory::applicationSupport, SearchPathDomainMask::userDomainMask,
                        "AlbumArt-AppSupport") /
           "Quillmoor" / "AlbumArt";
}

std::string AlbumArt::imageFileExtension(std::string_view data) {
    const bool png = data.size() >= 4 && data.substr(0, 4) == std::string_view("\x89PNG", 4);
    return png ? "png" : "jpg";
}

std::optional<std::filesystem::path> AlbumArt::saveEmbeddedArt(std::string_view data,
                                                               std::optional<int64_t> albumId) {
    if (!albumId) return std::nullopt;
    std::filesystem::path folder;
    try {
        folder = artFolder_ ? *artFolder_ : defaultArtFolder();
        std::filesystem::create_directories(folder);
    } catch (const std::exception& error) {
        logger_.warning(std::string("Failed to create album art cache directory: ") + error.what());
        return std::nullopt;
    }
    const auto file = folder / ("album_" + std::to_string(*albumId) + "." + imageFileExtension(data));
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (out) out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (out) out.close();
    if (!out) {
        logger_.warning("Failed to save embedded album art: " +
                        std::error_code(errno, std::generic_category()).message());
        return std::nullopt;
    }
    return std::filesystem::absolute(file);
}

std::optional<std::filesystem::path> AlbumArt::findCoverArtFile(const std::filesystem::path& audioFilePath) {
    const auto folder = audioFilePath.parent_path();
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    if (error) return std::nullopt;
    for (auto wanted : kCoverFileNames) {
        for (const auto& name : names) {
            if (asciiLowercase(name) != wanted) continue;
            const auto candidate = folder / name;
            std::error_code existsError;
            if (std::filesystem::exists(std::filesystem::symlink_status(candidate, existsError)))
                return candidate;
            break;
        }
    }
    return std::nullopt;
}

void AlbumArt::resolveAlbumArt(const Album& album, const std::optional<std::string>& embeddedArtData,
                               const std::filesystem::path& audioFilePath) {
    std::optional<std::filesystem::path> path;
    if (embeddedArtData) path = saveEmbeddedArt(*embeddedArtData, album.id);
    if (!path) path = findCoverArtFile(audioFilePath);
    if (!path) return;
    Album updated = album;
    updated.artUrl = path->string();
    try {
        dataStore_.updateAlbum(updated);
        logger_.info("Set album art for '" + album.title + "': " + path->string());
    } catch (const std::exception& error) {
        logger_.warning("Failed to update album art for '" + album.title + "': " + error.what());
    }
}

}  // namespace quillmoor
