#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "store/CatalogueRecords.h"
#include "store/FileRecords.h"
#include "store/ShowSongYouTubeRecords.h"

namespace quillmoor {

// Read models the catalogue store hands out: counts, import issues, detail results, the paged
// list cursor and image-cache references.

struct LibraryStats {
    int64_t movieCount = 0;
    int64_t showCount = 0;
    int64_t episodeCount = 0;
    int64_t artistCount = 0;
    int64_t albumCount = 0;
    int64_t songCount = 0;
    bool operator==(const LibraryStats&) const = default;
};

struct ImportIssueCounts {
    int64_t unmatchedMovieCount = 0;
    int64_t unmatchedShowCount = 0;
    int64_t multifileMovieCount = 0;
    bool operator==(const ImportIssueCounts&) const = default;
};

// Episodes longer than 300 seconds by intro-detection state 0 to 5.
struct IntroDetectionStats {
    int64_t pending = 0;
    int64_t analyzedHasIntro = 0;
    int64_t analyzedNoIntro = 0;
    int64_t failedTransient = 0;
    int64_t skippedIneligible = 0;
    int64_t failedPermanent = 0;
    bool operator==(const IntroDetectionStats&) const = default;
};

struct UnmatchedMovie {
    int64_t id = 0;
    std::string title;
    std::optional<int64_t> year;
    std::vector<std::string> filePaths;
    std::vector<FileKey> fileKeys;
    bool operator==(const UnmatchedMovie&) const = default;
};

struct UnmatchedShow {
    int64_t id = 0;
    std::string title;
    std::vector<std::string> filePaths;
    std::vector<FileKey> fileKeys;
    bool operator==(const UnmatchedShow&) const = default;
};

struct MultifileMovie {
    int64_t id = 0;
    std::string title;
    std::optional<int64_t> year;
    int64_t fileCount = 0;
    std::vector<std::string> filePaths;
    std::vector<FileKey> fileKeys;
    bool operator==(const MultifileMovie&) const = default;
};

struct ImportIssuesResult {
    std::vector<UnmatchedMovie> movies;
    std::vector<UnmatchedShow> shows;
    std::vector<MultifileMovie> multifileMovies;
    bool operator==(const ImportIssuesResult&) const = default;
};

struct CastMemberDetail {
    std::string name;
    std::optional<std::string> character;
    std::optional<std::string> photoUrl;
};

struct MovieDetailResult {
    Movie movie;
    std::vector<std::string> genres;
    std::vector<CastMemberDetail> castMembers;
    std::vector<MediaFile> files;

    std::vector<std::string> castMemberNames() const;
};

struct ShowEpisodeReadItem {
    Episode episode;
    std::optional<FileKey> fileKey;
};

struct SeasonGroup {
    int64_t seasonNumber = 0;
    std::vector<ShowEpisodeReadItem> episodes;
};

struct ShowDetailResult {
    Show show;
    std::vector<std::string> genres;
    std::vector<CastMemberDetail> castMembers;
    std::vector<SeasonGroup> seasons;

    std::vector<std::string> castMemberNames() const;
};

struct EpisodeDetailResult {
    Episode episode;
    std::optional<FileKey> fileKey;
};

struct AlbumSongItem {
    Song song;
    std::optional<FileKey> fileKey;
};

struct AlbumDetailResult {
    Album album;
    std::string artistName;
    std::vector<AlbumSongItem> songs;
};

struct ArtistAlbumItem {
    Album album;
    int64_t trackCount = 0;
};

struct ArtistDetailResult {
    Artist artist;
    std::vector<ArtistAlbumItem> albums;
};

// Position after which the next page of a paged library list starts.
struct LibraryPageCursor {
    std::string sortTitle;
    int64_t id = 0;

    bool operator==(const LibraryPageCursor&) const = default;

    // The UTF-8 bytes of the compact JSON object {"sortTitle":..., "id":...}.
    std::string encoded() const;
    // Empty bytes, or bytes that are not such an object with both members, give none.
    static std::optional<LibraryPageCursor> decode(std::string_view bytes);
};

// One image that the image-cache backfill must have in the cache.
struct LibraryImageCacheReference {
    struct Source {
        enum class Kind { remoteURL, localFile };
        Kind kind = Kind::remoteURL;
        std::string value;
        bool operator==(const Source&) const = default;
    };

    struct ExternalImage {
        std::string path;
        bool operator==(const ExternalImage&) const = default;
    };
    struct PersonPhoto {
        std::string name;
        bool operator==(const PersonPhoto&) const = default;
    };
    struct AlbumArt {
        int64_t albumID = 0;
        bool operator==(const AlbumArt&) const = default;
    };
    struct YouTubeEpisode {
        int64_t episodeID = 0;
        std::string videoID;
        bool isShort = false;
        bool operator==(const YouTubeEpisode&) const = default;
    };
    struct YouTubeSubscriptionPoster {
        int64_t subscriptionID = 0;
        std::string sourceURL;
        bool operator==(const YouTubeSubscriptionPoster&) const = default;
    };
    struct PodcastEpisode {
        int64_t episodeID = 0;
        std::string artworkURL;
        bool operator==(const PodcastEpisode&) const = default;
    };
    struct PodcastSubscriptionPoster {
        int64_t subscriptionID = 0;
        std::string sourceURL;
        bool operator==(const PodcastSubscriptionPoster&) const = default;
    };
    // Cases in order: externalImage, personPhoto, albumArt, youtubeEpisode,
    // youtubeSubscriptionPoster, podcastEpisode, podcastSubscriptionPoster.
    using Target = std::variant<ExternalImage, PersonPhoto, AlbumArt, YouTubeEpisode, YouTubeSubscriptionPoster,
                                PodcastEpisode, PodcastSubscriptionPoster>;

    Target target;
    Source source;
    std::string displayName;
    std::string artworkKind;

    // "<kind>: <name>", with "Artwork" and "Unknown item" for blank parts.
    std::string label() const;
    bool operator==(const LibraryImageCacheReference&) const = default;
};

struct LibraryImageCacheReferenceHash {
    std::size_t operator()(const LibraryImageCacheReference& value) const;
};

// JSON form of the import-issue lists: member names are the field names; `year` left out when absent.
void to_json(nlohmann::json& json, const UnmatchedMovie& value);
void from_json(const nlohmann::json& json, UnmatchedMovie& value);
void to_json(nlohmann::json& json, const UnmatchedShow& value);
void from_json(const nlohmann::json& json, UnmatchedShow& value);
void to_json(nlohmann::json& json, const MultifileMovie& value);
void from_json(const nlohmann::json& json, MultifileMovie& value);
void to_json(nlohmann::json& json, const ImportIssuesResult& value);
void from_json(const nlohmann::json& json, ImportIssuesResult& value);
void to_json(nlohmann::json& json, const LibraryPageCursor& value);
void from_json(const nlohmann::json& json, LibraryPageCursor& value);

}  // namespace quillmoor

template <>
struct std::hash<quillmoor::LibraryImageCacheReference> {
    std::size_t operator()(const quillmoor::LibraryImageCacheReference& value) const {
        return quillmoor::LibraryImageCacheReferenceHash{}(value);
    }
};
