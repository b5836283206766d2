#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/AppLogger.h"
#include "store/Records.h"

namespace quillmoor {

class MusicDataStore;

// Gives an album without art a local image: the picture embedded in an audio file's tags, written
// into the server's album-art folder, or else a cover image lying next to the audio file. The
// album's art URL then holds the image's absolute path. Never fails; one album at a time.
class AlbumArt {
  public:
    // `artFolder` replaces the album-art folder under the application support folder (tests).
    explicit AlbumArt(MusicDataStore& dataStore,
                      std::optional<std::filesystem::path> artFolder = std::nullopt,
                      AppLogger logger = AppLogger("LibraryScanner"));

    void resolveAlbumArt(const Album& album, const std::optional<std::string>& embeddedArtData,
                         const std::filesystem::path& audioFilePath);
    // The written file's absolute path; nothing without an album id or when writing failed.
    std::optional<std::filesystem::path> saveEmbeddedArt(std::string_view data,
                                                         std::optional<int64_t> albumId);

    // "png" for data starting with the PNG signature, else "jpg".
    static std::string imageFileExtension(std::string_view data);
    // The preferred cover image in the audio file's folder (names compared ignoring case).
    static std::optional<std::filesystem::path> findCoverArtFile(const std::filesystem::path& audioFilePath);
    // "Quillmoor/AlbumArt" in the application support folder.
    static std::filesystem::path defaultArtFolder();

  private:
    MusicDataStore& dataStore_;
    std::optional<std::filesystem::path> artFolder_;
    AppLogger logger_;
};

}  // namespace quillmoor
