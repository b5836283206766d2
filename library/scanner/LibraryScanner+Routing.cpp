#include <sys/stat.h>

#include <filesystem>

#include "library/FileAccessProvider.h"
#include "library/FileAccessProviderFactory.h"
#include "library/scanner/DirectoryParser.h"
#include "library/scanner/LibraryScanner.h"
#include "media/GStreamerMetadataExtractor.h"
#include "store/DataStore.h"

namespace quillmoor {
namespace {

struct FileAttributes {
    std::optional<int64_t> size;
    std::optional<double> modificationDate;  // seconds since 1970
};

// Size and modification date as the file system reports them now; the date only for local files.
FileAttributes currentAttributes(const ResolvedFile& resolved) {
    FileAttributes attributes;
    if (resolved.provider->isLocal()) {
        struct stat info {};
        if (::stat(resolved.providerPath.c_str(), &info) == 0) {
            attributes.size = static_cast<int64_t>(info.st_size);
            attributes.modificationDate =
                static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
        }
        return attributes;
    }
    try {
        attributes.size = resolved.provider->fileSize(resolved.providerPath);
    } catch (const std::exception&) {
    }
    return attributes;
}

// The components of an absolute path: "/" first, then every non-empty component.
std::vector<std::string> pathComponents(std::string_view path) {
    std::vector<std::string> components{"/"};
    std::size_t start = 0;
    while (start < path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) components.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return components;
}

// The index of the first component below the location root: season folders are searched from
// there on, so folders above the root (a root such as /srv/nas1/TV) never count as seasons.
std::size_t firstComponentBelowRoot(const std::vector<std::string>& components, const std::string& root) {
    const std::vector<std::string> rootComponents = pathComponents(root);
    if (rootComponents.size() > components.size()) return 1;
    for (std::size_t i = 0; i < rootComponents.size(); ++i)
        if (rootComponents[i] != components[i]) return 1;
    return rootComponents.size();
}

// "/" followed by the path below the location root.
std::string remoteFileURL(const LocationIdentifier& location, const std::string& providerPath) {
    const std::string relative = location.relativePath(providerPath);
    const std::size_t start = std::min(relative.find_first_not_of('/'), relative.size());
    std::string url(1, '/');
    url.append(relative, start, std::string::npos);
    return url;
}

double now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

bool LibraryScanner::isUnchangedKnownFile(const FileKey& key, const ResolvedFile& resolved) {
    auto it = knownFileFingerprints_.find(key);
    if (it == knownFileFingerprints_.end() || !it->second.hasDuration) return false;
    FileAttributes current = currentAttributes(resolved);
    return it->second.matches(current.size, current.modificationDate);
}

std::optional<double> LibraryScanner::extractDuration(const ResolvedFile& resolved, const FileKey& key) {
    try {
        auto response =
            collaborators_.metadataExtractor->extractMetadata(*resolved.provider, resolved.providerPath);
        const double duration = response.duration_seconds();
        {
            std::lock_guard lock(probedMutex_);
            probedThisScan_.insert_or_assign(key, std::move(response));
        }
        if (duration > 0) return duration;
        return std::nullopt;
    } catch (const std::exception& error) {
        logger_.warning("Failed to extract duration for " + resolved.providerPath + ": " + error.what());
        return std::nullopt;
    }
}

void LibraryScanner::processMediaFile(const std::string& absolutePath, LocationType locationType,
                                      const LocationIdentifier& sourceLocation, std::stop_token stop) {
    std::optional<ResolvedFile> resolved;
    try {
        resolved = collaborators_.fileAccessProviderFactory->resolve(absolutePath);
    } catch (const std::exception&) {
        resolved.reset();
    }
    if (!resolved || !resolved->provider) {
        logger_.warning("Skipping file with unavailable provider: " + absolutePath);
        return;
    }
    const std::string extension = extensionKey(absolutePath);
    if (imageFileExtensions().count(extension)) return;

    auto match =
        collaborators_.pathMapper ? collaborators_.pathMapper->locationMatch(absolutePath) : std::nullopt;
    if (!match) {
        logger_.debug("Skipping file not in any configured location: " + absolutePath);
        return;
    }
    const FileKey& key = *match;
    if (isUnchangedKnownFile(key, *resolved)) return;

    const bool local = resolved->provider->isLocal();
    const bool audio = audioFileExtensions().count(extension) > 0;
    const ScanProcessors current = processors();
    if (audio) {
        if (!local || (locationType != LocationType::music && locationType != LocationType::general)) return;
        if (!current.music) {
            logger_.debug("No music processor; leaving file unprocessed: " + absolutePath);
            return;
        }
        InferredMusicMetadata metadata =
            current.music->inferMusicMetadata(absolutePath, key.locationId, key.path);
        current.music->processMusicFile(absolutePath, key.locationId, key.path, metadata);
        return;
    }
    if (locationType == LocationType::music) return;

    MediaFile file;
    file.locationId = key.locationId;
    file.path = key.path;
    file.durationSeconds = extractDuration(*resolved, key);
    FileAttributes attributes = currentAttributes(*resolved);
    file.fileSizeBytes = attributes.size;
    file.fileModificationDate = attributes.modificationDate;
    file.createdAt = file.updatedAt = now();
    MediaFile row;
    try {
        row = collaborators_.dataStore->createOrGetFile(file);
    } catch (const std::exception&) {
        logger_.error("Failed to create file record for: " + absolutePath);
        return;
    }

    // Remote files are named by their path below the location root, for name parsing only.
    const std::string fileURL =
        local ? resolved->providerPath : remoteFileURL(sourceLocation, resolved->providerPath);
    const std::string locationRoot = local ? sourceLocation.localRootPath() : std::string(1, '/');
    const MovieInfoScope movieScope{locationRoot, local};

    auto processMovie = [&](const std::vector<std::string>& titles, std::optional<int> year,
                            const std::optional<std::string>& imdbId) {
        if (current.movie)
            current.movie->processMovieFile(fileURL, titles, year, imdbId, row);
        else
            logger_.debug("No movie processor; leaving file unprocessed: " + absolutePath);
    };
    auto processEpisode = [&](const std::string& show, std::optional<int> year, int season, int episode) {
        if (current.showEpisode)
            current.showEpisode->processTVShowFile(fileURL, show, year, season, episode, row);
        else
            logger_.debug("No TV episode processor; leaving file unprocessed: " + absolutePath);
    };

    switch (locationType) {
        case LocationType::movies: {
            ParsedMovieName parsed = DirectoryParser::parseMovieInfo(fileURL, movieScope);
            processMovie(parsed.titles, parsed.year, parsed.imdbId);
            break;
        }
        case LocationType::shows:
            routeShowEpisode(fileURL, row, locationRoot);
            break;
        case LocationType::youtube:
            if (!local || !sourceLocation.isLocal()) {
                logger_.debug("Skipping YouTube file from non-local provider: " + absolutePath);
            } else if (current.youtube) {
                current.youtube->processYouTubeFile(fileURL, sourceLocation.localRootPath(), row, stop);
            } else {
                logger_.debug("No YouTube processor; leaving file unprocessed: " + absolutePath);
            }
            break;
        case LocationType::general: {
            auto type = inferMediaType(pathComponents(fileURL), fileURL, movieScope);
            if (!type)
                logger_.debug("Could not determine media type for: " + key.path);
            else if (type->kind == MediaType::Kind::movie)
                processMovie(type->titles, type->year, type->imdbId);
            else
                processEpisode(type->showName, type->year, type->season, type->episode);
            break;
        }
        case LocationType::pictures:
        case LocationType::music:
            break;
    }
}

std::optional<LibraryScanner::MediaType> LibraryScanner::inferMediaType(
    const std::vector<std::string>& components, const std::string& fileURL,
    const MovieInfoScope& movieScope) {
    if (components.size() < 2) return std::nullopt;
    const std::string& fileName = components.back();
    for (std::size_t i = firstComponentBelowRoot(components, movieScope.locationRoot); i < components.size();
         ++i) {
        auto season = DirectoryParser::parseSeasonNumber(components[i]);
        if (!season) continue;
        ParsedShowName show = DirectoryParser::parseShowName(components[i - 1]);
        std::optional<int> episode = DirectoryParser::parseSeasonEpisode(fileName).episode;
        if (!episode) episode = DirectoryParser::parseEpisodeNumber(fileName, *season);
        if (!episode) {
            logger_.warning("File in season directory '" + components[i] +
                            "' but no episode number found: " + fileName);
            return std::nullopt;
        }
        MediaType type;
        type.kind = MediaType::Kind::tvShow;
        type.showName = show.name;
        type.year = show.year;
        type.season = *season;
        type.episode = *episode;
        return type;
    }
    ParsedSeasonEpisode parsed = DirectoryParser::parseSeasonEpisode(fileName);
    if (parsed.episode && components.size() >= 2) {
        ParsedShowName show = DirectoryParser::parseShowName(components[components.size() - 2]);
        MediaType type;
        type.kind = MediaType::Kind::tvShow;
        type.showName = show.name;
        type.year = show.year;
        type.season = parsed.season.value_or(1);
        type.episode = *parsed.episode;
        return type;
    }
    ParsedMovieName movie = DirectoryParser::parseMovieInfo(fileURL, movieScope);
    MediaType type;
    type.titles = std::move(movie.titles);
    type.year = movie.year;
    type.imdbId = std::move(movie.imdbId);
    return type;
}

void LibraryScanner::routeShowEpisode(const std::string& fileURL, const MediaFile& existingMediaFile,
                                      const std::string& locationRoot) {
    const std::vector<std::string> components = pathComponents(fileURL);
    if (components.size() < 2) {
        logger_.warning("Shows location: could not parse season/episode from path: " + fileURL);
        return;
    }
    const std::string& fileName = components.back();
    auto processor = processors().showEpisode;
    auto process = [&](const ParsedShowName& show, int season, int episode) {
        if (processor)
            processor->processTVShowFile(fileURL, show.name, show.year, season, episode, existingMediaFile);
        else
            logger_.debug("No TV episode processor; leaving file unprocessed: " + fileURL);
    };

    for (std::size_t i = firstComponentBelowRoot(components, locationRoot); i < components.size(); ++i) {
        auto season = DirectoryParser::parseSeasonNumber(components[i]);
        if (!season) continue;
        ParsedShowName show = DirectoryParser::parseShowName(components[i - 1]);
        std::optional<int> episode = DirectoryParser::parseSeasonEpisode(fileName).episode;
        if (!episode) episode = DirectoryParser::parseEpisodeNumber(fileName, *season);
        for (std::size_t j = i + 1; !episode && j + 1 < components.size(); ++j)
            episode = DirectoryParser::parseSeasonEpisode(components[j]).episode;
        if (!episode) {
            logger_.warning("Shows location: file in season directory but no episode number found: " +
                            fileName);
            return;
        }
        process(show, *season, *episode);
        return;
    }
    ParsedShowName folderShow = DirectoryParser::parseShowName(components[components.size() - 2]);
    ParsedSeasonEpisode parsed = DirectoryParser::parseSeasonEpisode(fileName);
    if (parsed.episode) {
        process(folderShow, parsed.season.value_or(1), *parsed.episode);
        return;
    }
    if (auto part = DirectoryParser::parsePartNumber(fileName)) {
        process(folderShow, 1, *part);
        return;
    }
    logger_.warning("Shows location: could not parse season/episode from path: " + fileURL);
}

}  // namespace quillmoor
