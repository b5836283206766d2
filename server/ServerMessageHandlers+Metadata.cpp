#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

#include "foundation/Text.h"
#include "foundation/WhitespaceTrimming.h"
#include "server/ServerMessageHandlers.h"
#include "server/VirtualPathMapper.h"
#include "store/DataStore.h"

namespace quillmoor {

namespace {

std::optional<std::string> displayText(const std::optional<MovieRating>& rating) {
    if (!rating) return std::nullopt;
    switch (*rating) {
        case MovieRating::g: return "G";
        case MovieRating::pg: return "PG";
        case MovieRating::pg13: return "PG-13";
        case MovieRating::r: return "R";
        case MovieRating::nc17: return "NC-17";
        case MovieRating::nr: return "Not Rated";
        case MovieRating::unrated: return "Unrated";
    }
    return std::nullopt;
}

std::optional<std::string> displayText(const std::optional<TVRating>& rating) {
    if (!rating) return std::nullopt;
    switch (*rating) {
        case TVRating::tvY: return "TV-Y";
        case TVRating::tvY7: return "TV-Y7";
        case TVRating::tvG: return "TV-G";
        case TVRating::tvPG: return "TV-PG";
        case TVRating::tv14: return "TV-14";
        case TVRating::tvMA: return "TV-MA";
        case TVRating::nr: return "Not Rated";
    }
    return std::nullopt;
}

}  // namespace

std::optional<MediaFile> ServerMessageHandlers::lookupMediaFile(const std::string& virtualPath) {
    if (!pathMapper_) return std::nullopt;
    const std::optional<LocationMatch> match = pathMapper_->parseVirtualPath(virtualPath);
    if (!match) return std::nullopt;
    return dataStore_->getFile(FileKey{match->locationUUID, match->relativePath});
}

std::optional<ServerMessageHandlers::CatalogueLink> ServerMessageHandlers::catalogueLink(const std::string& virtualPath) {
    const std::optional<MediaFile> file = lookupMediaFile(virtualPath);
    if (!file || !file->id) return std::nullopt;
    if (const auto movieID = dataStore_->getMovieId(*file->id)) return CatalogueLink{true, *movieID};
    if (const auto episodeID = dataStore_->getEpisodeId(*file->id)) return CatalogueLink{false, *episodeID};
    return std::nullopt;
}

std::optional<std::string> ServerMessageHandlers::lookupOverview(const std::string& virtualPath) {
    if (!dataStore_) return std::nullopt;
    try {
        const std::optional<CatalogueLink> link = catalogueLink(virtualPath);
        if (!link) return std::nullopt;
        if (link->isMovie) {
            const std::optional<Movie> movie = dataStore_->getMovie(link->id);
            return movie ? movie->overview : std::nullopt;
        }
        const std::optional<Episode> episode = dataStore_->getEpisode(link->id);
        if (!episode) return std::nullopt;
        // An episode's own text wins when it has any character at all, blanks included.
        if (episode->overview && !episode->overview->empty()) return episode->overview;
        const std::optional<Show> show = dataStore_->getShow(episode->showId);
        return show ? show->overview : std::nullopt;
    } catch (const std::exception& error) {
        logger_.warning("Failed to look up overview for " + virtualPath + ": " + error.what());
        return std::nullopt;
    }
}

ServerMessageHandlers::RatingsLookup ServerMessageHandlers::lookupRatings(const std::string& virtualPath) {
    if (!dataStore_) return {};
    try {
        const std::optional<CatalogueLink> link = catalogueLink(virtualPath);
        if (!link) return {};
        if (link->isMovie) {
            const std::optional<Movie> movie = dataStore_->getMovie(link->id);
            if (!movie) return {};
            return {displayText(movie->rating), movie->rottenTomatoesScore};
        }
        const std::optional<Episode> episode = dataStore_->getEpisode(link->id);
        if (!episode) return {};
        const std::optional<Show> show = dataStore_->getShow(episode->showId);
        if (!show) return {};
        return {displayText(show->rating), std::nullopt};
    } catch (const std::exception& error) {
        logger_.warning("Failed to look up ratings for " + virtualPath + ": " + error.what());
        return {};
    }
}

ServerMessageHandlers::CreditsAndGenresLookup ServerMessageHandlers::lookupCreditsAndGenres(
    const std::string& virtualPath) {
    if (!dataStore_) return {};
    try {
        const std::optional<CatalogueLink> link = catalogueLink(virtualPath);
        if (!link) return {};
        CreditsAndGenresLookup result;
        if (link->isMovie) {
            const std::optional<Movie> movie = dataStore_->getMovie(link->id);
            result.year = movie ? movie->year : std::nullopt;
            result.actors = dataStore_->getCastNamesForMovie(link->id, "cast");
            result.genres = dataStore_->getGenresForMovie(link->id);
            return result;
        }
        const std::optional<Episode> episode = dataStore_->getEpisode(link->id);
        if (!episode) return {};
        const std::optional<Show> show = dataStore_->getShow(episode->showId);
        if (show) {
            if (const std::optional<int> year = yearFromTitle(show->title)) result.year = *year;
        }
        result.actors = dataStore_->getCastNamesForShow(episode->showId, "cast");
        result.genres = dataStore_->getGenresForShow(episode->showId);
        return result;
    } catch (const std::exception& error) {
        logger_.warning("Failed to look up credits/genres for " + virtualPath + ": " + error.what());
        return {};
    }
}

std::optional<ServerMessageHandlers::AlbumArtInfo> ServerMessageHandlers::lookupAlbumArtInfo(
    const std::string& virtualPath) {
    if (!dataStore_) return std::nullopt;
    try {
        const std::optional<MediaFile> file = lookupMediaFile(virtualPath);
        if (!file || !file->id) return std::nullopt;
        const std::optional<int64_t> songID = dataStore_->getSongIdForFile(*file->id);
        if (!songID) return std::nullopt;
        const std::optional<Song> song = dataStore_->getSong(*songID);
        if (!song) return std::nullopt;
        const std::optional<Album> album = dataStore_->getAlbum(song->albumId);
        if (!album || !album->id || !album->artUrl) return std::nullopt;
        std::string url = trimmingWhitespaceAndNewlines(*album->artUrl);
        if (url.empty()) return std::nullopt;
        return AlbumArtInfo{*album->id, std::move(url)};
    } catch (const std::exception& error) {
        logger_.warning("Failed to look up album art for " + virtualPath + ": " + error.what());
        return std::nullopt;
    }
}

std::pair<int32_t, int32_t> ServerMessageHandlers::videoDimensions(
    const std::optional<std::string>& resolutionLabel) {
    if (!resolutionLabel) return {0, 0};
    const std::string& label = *resolutionLabel;
    if (label == "2160p") return {3840, 2160};
    if (label == "1080p" || label == "1080i") return {1920, 1080};
    if (label == "720p") return {1280, 720};
    if (label == "576p" || label == "576i") return {720, 576};
    if (label == "480p" || label == "480i") return {720, 480};
    return {0, 0};
}

int32_t ServerMessageHandlers::channelCount(const std::optional<std::string>& layoutName) {
    if (!layoutName) return 0;
    if (*layoutName == "mono") return 1;
    if (*layoutName == "stereo") return 2;
    if (*layoutName == "5.1") return 6;
    return 0;
}

std::string ServerMessageHandlers::sourceDisplayContext(const std::string& path) {
    std::vector<std::string> components;
    for (size_t begin = 0; begin <= path.size();) {
        const size_t slash = std::min(path.find('/', begin), path.size());
        if (slash > begin) components.push_back(path.substr(begin, slash - begin));
        begin = slash + 1;
    }
    if (components.size() < 2) return {};
    for (size_t folder = components.size() - 1; folder-- > 0;) {
        const std::string name = text::lowercase(trimmingWhitespaceAndNewlines(components[folder]));
        if (name.empty() || name == "bdmv" || name == "stream" || name == "video_ts") continue;
        return components[folder];
    }
    return components[components.size() - 2];
}

bool ServerMessageHandlers::sourceFileFingerprintMatches(const pb::SourceFileFingerprint& expected,
                                                         const pb::SourceFileFingerprint& current) {
    if (expected.size_bytes() > 0 && expected.size_bytes() != current.size_bytes()) return false;
    if (expected.modified_at_unix_ms() > 0 && current.modified_at_unix_ms() > 0 &&
        expected.modified_at_unix_ms() != current.modified_at_unix_ms())
        return false;
    if (!expected.entity_tag().empty() && !current.entity_tag().empty() &&
        expected.entity_tag() != current.entity_tag())
        return false;
    return true;
}

std::string ServerMessageHandlers::formatTransferRate(int64_t bytes, double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) return "0.00Mbps";
    const double megabits = static_cast<double>(std::max<int64_t>(bytes, 0)) * 8 / 1'000'000 / seconds;
    char text[64];
    std::snprintf(text, sizeof text, "%.2fMbps", megabits);
    return text;
}

}  // namespace quillmoor
