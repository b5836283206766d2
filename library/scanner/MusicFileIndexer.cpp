#include "library/scanner/MusicFileIndexer.h"

#include <sys/stat.h>

#include <filesystem>

#include "library/scanner/DirectoryParser.h"
#include "library/scanner/FailureAbsorbing.h"
#include "library/scanner/LibraryScanner.h"
#include "media/GStreamerMetadataExtractor.h"
#include "store/DataStore.h"
#include "store/StoreArea.h"

namespace quillmoor {

namespace {

std::optional<std::string> nonEmpty(const std::optional<std::string>& text) {
    if (text && !text->empty()) return text;
    return std::nullopt;
}

std::optional<int> narrow(std::optional<int64_t> value) {
    if (!value || *value < INT32_MIN || *value > INT32_MAX) return std::nullopt;
    return static_cast<int>(*value);
}

std::optional<int64_t> widen(std::optional<int> value) {
    return value ? std::optional<int64_t>(*value) : std::nullopt;
}

// The record `find` answers (a failed look-up counts as none), else the one `create` stores;
// nothing, after the error line, when that fails.
template <class Find, class Create>
auto findOrCreate(Find find, Create create, const AppLogger& logger, const std::string& failureLine)
    -> decltype(find()) {
    if (auto found = nothingOnFailure(find)) return found;
    try {
        return create();
    } catch (const std::exception&) {
        logger.error(failureLine);
        return std::nullopt;
    }
}

}  // namespace

MusicFileIndexer::MusicFileIndexer(std::shared_ptr<DataStore> dataStore, TagReader readTags,
                                   std::optional<std::filesystem::path> albumArtFolder, AppLogger logger)
    : dataStore_(std::move(dataStore)),
      readTags_(std::move(readTags)),
      albumArt_(*dataStore_, std::move(albumArtFolder), logger),
      logger_(std::move(logger)) {}

MusicFileIndexer::TagReader MusicFileIndexer::extractorTags(
    std::shared_ptr<GStreamerMetadataExtractor> extractor) {
    return [extractor = std::move(extractor)](const std::string& path) -> std::optional<MusicTagResult> {
        if (!extractor) return std::nullopt;
        return extractor->extractMusicTags(path);
    };
}

InferredMusicMetadata MusicFileIndexer::inferMusicMetadata(const std::string& filePath,
                                                           const std::string& /*locationId*/,
                                                           const std::string& /*relativePath*/) {
    // Components of the absolute path, the first being "/".
    std::vector<std::string> components;
    for (const auto& part : std::filesystem::path(filePath)) {
        if (!part.empty()) components.push_back(part.string());
    }
    const std::string fileName = components.empty() ? std::string() : components.back();
    const ParsedTrackName fromName = DirectoryParser::parseTrackNumber(fileName);
    const size_t n = components.size();
    const std::string pathArtist = n >= 3 ? components[n - 3] : "Unknown Artist";
    const std::string pathAlbum = n >= 2 ? components[n - 2] : "Unknown Album";

    std::optional<MusicTagResult> tags;
    try {
        if (readTags_) tags = readTags_(filePath);
    } catch (const std::exception& error) {
        logger_.warning("Failed to extract music tags for " + filePath + ": " + error.what());
        tags.reset();
    }

    InferredMusicMetadata result;
    const MusicTagResult none;
    const MusicTagResult& tag = tags ? *tags : none;
    result.artist = nonEmpty(tag.artist).value_or(pathArtist);
    result.album = nonEmpty(tag.album).value_or(pathAlbum);
    result.title = nonEmpty(tag.title).value_or(fromName.title);
    result.trackNumber = tag.trackNumber ? narrow(tag.trackNumber) : fromName.trackNumber;
    result.discNumber = narrow(tag.discNumber);
    result.durationSeconds = tag.durationSeconds;
    result.embeddedArtData = tag.embeddedArtData;
    result.genre = tag.genre;
    return result;
}

void MusicFileIndexer::processMusicFile(const std::string& fileURL, const std::string& locationId,
                                        const std::string& relativePath,
                                        const InferredMusicMetadata& metadata) {
    auto& store = *dataStore_;
    const auto& [artistName, albumTitle, title, trackNumber, discNumber, duration, art, genre] = metadata;
    logger_.info("Processing music: " + artistName + " - " + albumTitle + " - " + title);
    const double now = nowSeconds();

    MediaFile file;
    file.locationId = locationId;
    file.path = relativePath;
    file.durationSeconds = duration;
    struct stat attributes {};
    if (::stat(fileURL.c_str(), &attributes) == 0) {
        file.fileSizeBytes = static_cast<int64_t>(attributes.st_size);
        file.fileModificationDate = static_cast<double>(attributes.st_mtim.tv_sec) +
                                    static_cast<double>(attributes.st_mtim.tv_nsec) / 1e9;
    }
    file.createdAt = now;
    file.updatedAt = now;
    try {
        file = store.createOrGetFile(file);
    } catch (const std::exception&) {
        logger_.error("Failed to create file record for: " + fileURL);
        return;
    }

    auto artist = findOrCreate([&] { return store.findArtistByName(artistName); },
                               [&] {
                                   Artist created;
                                   created.name = artistName;
                                   created.createdAt = now;
                                   created.updatedAt = now;
                                   return store.createArtist(created);
                               },
                               logger_, "Failed to create artist record for: " + artistName);
    if (!artist) return;
    if (!artist->id) {
        logger_.error("Artist missing ID: " + artistName);
        return;
    }

    auto album = findOrCreate([&] { return store.findAlbumByArtistAndTitle(*artist->id, albumTitle); },
                              [&] {
                                  Album created;
                                  created.title = albumTitle;
                                  created.artistId = *artist->id;
                                  created.createdAt = now;
                                  created.updatedAt = now;
                                  return store.createAlbum(created);
                              },
                              logger_, "Failed to create album record for: " + albumTitle);
    if (!album) return;
    if (!album->id) {
        logger_.error("Album missing ID: " + albumTitle);
        return;
    }
    if (!album->artUrl) albumArt_.resolveAlbumArt(*album, art, fileURL);

    auto song = findOrCreate(
        [&] { return store.findSong(*album->id, *artist->id, title, widen(trackNumber), widen(discNumber)); },
        [&] {
            Song created;
            created.title = title;
            created.albumId = *album->id;
            created.artistId = *artist->id;
            created.trackNumber = widen(trackNumber);
            created.discNumber = widen(discNumber);
            created.durationSeconds = duration;
            created.createdAt = now;
            created.updatedAt = now;
            return store.createSong(created);
        },
        logger_, "Failed to create song record for: " + title);
    if (!song) return;
    if (!song->id) return;

    if (file.id) {
        ignoringFailure([&] { store.linkSongToFile(*song->id, *file.id); });
        logger_.info("Linked file to song: " + artistName + " - " + title);
    }

    if (genre && !genre->empty()) {
        const auto names = LibraryScanner::splitGenres(*genre);
        if (!names.empty()) {
            ignoringFailure([&] { store.linkGenresToSong(*song->id, names); });
            logger_.info("Linked " + std::to_string(names.size()) + " genre(s) to song: " + title);
        }
    }
}

}  // namespace quillmoor
