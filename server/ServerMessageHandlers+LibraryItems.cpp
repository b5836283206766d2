// The library response builders: catalogue rows and details become the protocol's list items and
// detail messages, with client-visible paths for files and pseudo paths for virtual episodes. The
// builders keep the order they are given and never filter.

#include <filesystem>
#include <unordered_map>

#include "protocol/Int32Clamping.h"
#include "server/LibraryEpisodeRules.h"
#include "server/ServerMessageHandlers.h"
#include "server/VirtualPathMapper.h"
#include "store/DataStore.h"

namespace quillmoor {

namespace {

constexpr const char* kYouTubePathPrefix = "youtube:";
constexpr const char* kPodcastPathPrefix = "podcast:";
constexpr const char* kMembershipFailure = "Failed to load YouTube collection membership";

std::string movieRatingText(const std::optional<MovieRating>& rating) {
    if (!rating) return "";
    switch (*rating) {
        case MovieRating::nr:
            return "Not Rated";
        default:
            return std::string(rawValue(*rating));
    }
}

std::string tvRatingText(const std::optional<TVRating>& rating) {
    if (!rating) return "";
    switch (*rating) {
        case TVRating::tvY:
            return "TV-Y";
        case TVRating::tvY7:
            return "TV-Y7";
        case TVRating::tvG:
            return "TV-G";
        case TVRating::tvPG:
            return "TV-PG";
        case TVRating::tv14:
            return "TV-14";
        case TVRating::tvMA:
            return "TV-MA";
        case TVRating::nr:
            return "Not Rated";
    }
    return "";
}

void addCastMembers(const std::vector<CastMemberDetail>& cast,
                    google::protobuf::RepeatedPtrField<pb::CastMember>& members,
                    google::protobuf::RepeatedPtrField<std::string>& names) {
    for (const CastMemberDetail& member : cast) {
        *names.Add() = member.name;
        pb::CastMember& item = *members.Add();
        item.set_name(member.name);
        item.set_photo_url(member.photoUrl.value_or(""));
        item.set_character(member.character.value_or(""));
    }
}

// The fields that describe a virtual episode only; the media type goes with a YouTube video.
template <class Message>
void setVirtualEpisodeFields(Message& message, const Episode& episode, bool withMediaType) {
    message.set_unavailable_reason(episode.unavailableReason.value_or(""));
    message.set_published_at(episode.publishedAt ? wholeSecondsSince1970(*episode.publishedAt) : 0);
    message.set_youtube_live_status(episode.youtubeLiveStatus.value_or(""));
    if (withMediaType) message.set_youtube_media_type(episode.youtubeMediaType.value_or(""));
}

}  // namespace

std::optional<std::string> ServerMessageHandlers::virtualPathOfKey(const std::optional<FileKey>& key) const {
    if (!key || key->isIncomplete() || !pathMapper_) return std::nullopt;
    return pathMapper_->constructVirtualPath(LocationMatch{key->locationId, key->path});
}

// --- List items ------------------------------------------------------------------------------------

std::vector<MusicSongSearchHit> ServerMessageHandlers::songRows(const std::vector<SongGenreItem>& items) {
    std::vector<MusicSongSearchHit> rows;
    rows.reserve(items.size());
    for (const SongGenreItem& item : items)
        rows.push_back({item.song, item.artistName, item.albumTitle, item.fileKey});
    return rows;
}

std::vector<pb::LibraryMovieResult> ServerMessageHandlers::makeMovieItems(
    const std::vector<MovieRow>& rows) const {
    std::vector<pb::LibraryMovieResult> items;
    items.reserve(rows.size());
    for (const auto& [movie, key] : rows) {
        pb::LibraryMovieResult& item = items.emplace_back();
        item.set_id(movie.id.value_or(0));
        item.set_title(movie.title);
        item.set_year(clampToInt32(movie.year.value_or(0)));
        item.set_thumbnail_path(virtualPathOfKey(key).value_or(""));
        item.set_poster_url(movie.posterUrl.value_or(""));
    }
    return items;
}

std::vector<pb::LibraryShowResult> ServerMessageHandlers::makeShowItems(
    const std::vector<ShowRow>& rows) const {
    std::vector<int64_t> ids;
    for (const auto& [show, key] : rows) {
        if (show.id) ids.push_back(*show.id);
    }
    // One read for the whole list; a failure leaves every show without a read state (the store
    // logs it).
    std::unordered_map<int64_t, ShowVirtualReadState> states;
    if (dataStore_ && !ids.empty()) {
        try {
            states = dataStore_->getShowVirtualReadStates(ids);
        } catch (const std::exception&) {
            states.clear();
        }
    }
    std::vector<pb::LibraryShowResult> items;
    items.reserve(rows.size());
    for (const auto& [show, key] : rows) {
        const ShowVirtualReadState* state = nullptr;
        if (show.id) {
            if (const auto found = states.find(*show.id); found != states.end()) state = &found->second;
        }
        pb::LibraryShowResult& item = items.emplace_back();
        item.set_id(show.id.value_or(0));
        item.set_title(show.title);
        std::string thumbnail = virtualPathOfKey(key).value_or("");
        if (thumbnail.empty() && state) {
            thumbnail = state->youtubeThumbnailPath.value_or(state->podcastThumbnailPath.value_or(""));
        }
        item.set_thumbnail_path(thumbnail);
        const bool hasPodcast = state && state->podcastThumbnailPath.has_value();
        const std::string poster = show.posterUrl.value_or("");
        item.set_poster_url(hasPodcast || poster.empty() || isYouTubeImagePoster(poster) ? "" : poster);
        item.set_has_youtube_episodes(state && state->hasYouTubeEpisodes);
        item.set_has_podcast_episodes(hasPodcast);
    }
    return items;
}

std::vector<pb::LibrarySongResult> ServerMessageHandlers::makeSongItems(
    const std::vector<MusicSongSearchHit>& rows) const {
    std::vector<pb::LibrarySongResult> items;
    items.reserve(rows.size());
    for (const MusicSongSearchHit& row : rows) {
        pb::LibrarySongResult& item = items.emplace_back();
        item.set_id(row.song.id.value_or(0));
        item.set_title(row.song.title);
        item.set_artist_name(row.artistName);
        item.set_album_title(row.albumTitle);
        item.set_duration_seconds(row.song.durationSeconds.value_or(0));
        item.set_file_path(virtualPathOfKey(row.fileKey).value_or(""));
    }
    return items;
}

// --- Episodes --------------------------------------------------------------------------------------

std::string ServerMessageHandlers::episodeVirtualPath(const std::optional<FileKey>& fileKey,
                                                      const Episode& episode, bool includeYouTube) const {
    if (std::optional<std::string> path = virtualPathOfKey(fileKey); path && !path->empty()) return *path;
    if (!episode.id) return "";
    if (includeYouTube && virtualYouTubeVideoID(episode))
        return kYouTubePathPrefix + std::to_string(*episode.id);
    if (isPodcastEpisode(episode)) return kPodcastPathPrefix + std::to_string(*episode.id);
    return "";
}

std::vector<pb::LibraryEpisodeResult> ServerMessageHandlers::makeEpisodeSearchItems(
    const std::vector<EpisodeItem>& rows) const {
    std::vector<pb::LibraryEpisodeResult> items;
    items.reserve(rows.size());
    for (const EpisodeItem& row : rows) {
        const Episode& episode = row.episode;
        const bool isVirtual = isVirtualEpisode(episode);
        const std::optional<std::string> video = virtualYouTubeVideoID(episode);
        pb::LibraryEpisodeResult& item = items.emplace_back();
        item.set_id(episode.id.value_or(0));
        item.set_show_id(episode.showId);
        item.set_show_title(row.showTitle);
        item.set_season_number(clampToInt32(episode.seasonNumber));
        item.set_episode_number(clampToInt32(episode.episodeNumber));
        item.set_title(episode.title.value_or(""));
        item.set_duration_seconds(episode.durationSeconds.value_or(0));
        item.set_file_path(episodeVirtualPath(row.fileKey, episode, true));
        item.set_thumbnail_path(episodeVirtualPath(row.fileKey, episode, true));
        item.set_youtube_video_id(video.value_or(""));
        if (isVirtual) setVirtualEpisodeFields(item, episode, video.has_value());
    }
    return items;
}

pb::GetEpisodeDetailResponse ServerMessageHandlers::makeEpisodeDetailResponse(
    const Episode& episode, const std::string& filePath, const std::optional<std::string>& youtubeVideoID,
    bool includeVirtualFields, const std::optional<PodcastSubscriptionEpisodeRecord>& podcastEpisode,
    const std::string& podcastFeedType) {
    pb::GetEpisodeDetailResponse response;
    response.set_title(episode.title.value_or(""));
    response.set_season_number(clampToInt32(episode.seasonNumber));
    response.set_episode_number(clampToInt32(episode.episodeNumber));
    response.set_duration_seconds(episode.durationSeconds.value_or(0));
    response.set_overview(episode.overview.value_or(""));
    response.set_file_path(filePath);
    response.set_youtube_video_id(youtubeVideoID.value_or(""));
    if (includeVirtualFields) setVirtualEpisodeFields(response, episode, youtubeVideoID.has_value());
    if (podcastEpisode) {
        response.set_podcast_itunes_season(clampToInt32(podcastEpisode->itunesSeason.value_or(0)));
        response.set_podcast_itunes_episode(clampToInt32(podcastEpisode->itunesEpisode.value_or(0)));
        if (podcastEpisode->numberingSource)
            response.set_podcast_numbering_source(std::string(rawValue(*podcastEpisode->numberingSource)));
    }
    response.set_podcast_feed_type(podcastFeedType);
    return response;
}

// --- Movie detail ----------------------------------------------------------------------------------

std::string ServerMessageHandlers::movieFileDisplayName(const std::string& virtualPath) {
    const std::filesystem::path path(virtualPath);
    const std::string folder = path.parent_path().filename().string();
    if (folder.size() < 2 || folder == "/") return path.stem().string();
    return folder;
}

pb::GetMovieDetailResponse ServerMessageHandlers::makeMovieDetailResponse(
    const Movie& movie, const std::optional<MovieDetailResult>& detail) const {
    pb::GetMovieDetailResponse response;
    response.set_title(movie.title);
    response.set_year(clampToInt32(movie.year.value_or(0)));
    response.set_rating(movieRatingText(movie.rating));
    response.set_rotten_tomatoes_score(clampToInt32(movie.rottenTomatoesScore.value_or(0)));
    response.set_overview(movie.overview.value_or(""));
    response.set_poster_url(movie.posterUrl.value_or(""));
    response.set_backdrop_url(movie.backdropUrl.value_or(""));
    response.set_trailer_available(movie.trailerYoutubeID.has_value());
    if (!detail) return response;
    for (const std::string& genre : detail->genres) response.add_genres(genre);
    addCastMembers(detail->castMembers, *response.mutable_cast_members(), *response.mutable_cast());
    bool first = true;
    for (const MediaFile& file : detail->files) {
        const std::string path =
            pathMapper_
                ? pathMapper_->constructVirtualPath(LocationMatch{file.locationId, file.path}).value_or("")
                : "";
        if (first) response.set_file_path(path);
        first = false;
        pb::MovieFile& item = *response.add_files();
        item.set_path(path);
        item.set_filename(movieFileDisplayName(path));
        item.set_size_bytes(file.fileSizeBytes.value_or(0));
        item.set_duration_seconds(file.durationSeconds.value_or(0));
    }
    return response;
}

// --- Show detail -----------------------------------------------------------------------------------

pb::GetShowDetailResponse ServerMessageHandlers::buildShowDetailResponse(
    const Show& show, const std::optional<ShowDetailResult>& detail,
    const std::unordered_map<int64_t, double>& watchProgress, bool includeYouTubeMetadata,
    bool includeYouTubeMembership) const {
    static const std::vector<SeasonGroup> noSeasons;
    const std::vector<SeasonGroup>& seasons = detail ? detail->seasons : noSeasons;

    // Podcast numbering and feed type; failed reads leave them empty, silently.
    bool hasPodcastEpisodes = false;
    for (const SeasonGroup& season : seasons) {
        if ((hasPodcastEpisodes = containsPodcastEpisode(season))) break;
    }
    std::unordered_map<int64_t, PodcastSubscriptionEpisodeRecord> podcastRecords;
    std::string podcastFeedType;
    if (hasPodcastEpisodes && show.id && dataStore_) {
        try {
            const std::vector<PodcastSubscriptionEpisodeRecord> records =
                dataStore_->listPodcastEpisodes(*show.id);
            for (const PodcastSubscriptionEpisodeRecord& record : records)
                podcastRecords.emplace(record.id, record);
            if (!records.empty() && records.front().podcastSubscriptionID) {
                const std::optional<PodcastSubscriptionRecord> subscription =
                    dataStore_->getPodcastSubscription(*records.front().podcastSubscriptionID);
                if (subscription) podcastFeedType = subscription->feedType.value_or("");
            }
        } catch (const std::exception&) {
        }
    }

    // The YouTube subscription behind the show, with the positions of a collection.
    std::optional<YouTubeSubscriptionRecord> subscription;
    std::unordered_map<std::string, int64_t> positions;
    std::optional<std::vector<std::string>> membership;
    if (includeYouTubeMetadata && show.id && dataStore_) {
        try {
            if (const std::optional<int64_t> subscriptionID =
                    dataStore_->getYouTubeSubscriptionID(*show.id)) {
                subscription = dataStore_->getYouTubeSubscription(*subscriptionID);
                if (subscription && subscription->kind == YouTubeSubscriptionKind::collection) {
                    const std::vector<YouTubeCollectionItemRecord> items =
                        dataStore_->listYouTubeCollectionItems(subscription->id);
                    if (includeYouTubeMembership) membership.emplace();
                    for (const YouTubeCollectionItemRecord& item : items) {
                        positions.emplace(item.videoID, item.position);
                        if (membership) membership->push_back(item.videoID);
                    }
                }
            }
        } catch (const std::exception& error) {
            logger_.error(std::string("Failed to load YouTube collection membership: ") + error.what());
            pb::GetShowDetailResponse failure;
            failure.set_error_message(kMembershipFailure);
            return failure;
        }
    }

    pb::GetShowDetailResponse response;
    for (const SeasonGroup& season : seasons) {
        pb::ShowSeasonGroup& group = *response.add_seasons();
        group.set_season_number(clampToInt32(season.seasonNumber));
        for (const ShowEpisodeReadItem& read : season.episodes) {
            const Episode& episode = read.episode;
            const std::string path = episodeVirtualPath(read.fileKey, episode, includeYouTubeMetadata);
            std::optional<std::string> video = virtualYouTubeVideoID(episode);
            const bool isVirtual =
                includeYouTubeMetadata ? isVirtualEpisode(episode) : isVirtualEpisode(episode) && !video;
            if (!includeYouTubeMetadata) video.reset();
            pb::ShowEpisodeItem& item = *group.add_episodes();
            item.set_id(episode.id.value_or(0));
            item.set_episode_number(clampToInt32(episode.episodeNumber));
            item.set_title(episode.title.value_or(""));
            if (episode.id) {
                if (const auto found = watchProgress.find(*episode.id); found != watchProgress.end())
                    item.set_watch_progress_seconds(found->second);
            }
            item.set_duration_seconds(episode.durationSeconds.value_or(0));
            item.set_file_path(path);
            item.set_youtube_video_id(video.value_or(""));
            item.set_thumbnail_path(episodeVirtualPath(read.fileKey, episode, includeYouTubeMetadata));
            if (isVirtual) {
                item.set_unavailable_reason(episode.unavailableReason.value_or(""));
                if (episode.publishedAt) item.set_published_at(wholeSecondsSince1970(*episode.publishedAt));
                if (video) item.set_youtube_media_type(episode.youtubeMediaType.value_or(""));
            }
            if (video) item.set_youtube_live_status(episode.youtubeLiveStatus.value_or(""));
            if (episode.id) {
                if (const auto found = podcastRecords.find(*episode.id); found != podcastRecords.end()) {
                    const PodcastSubscriptionEpisodeRecord& record = found->second;
                    item.set_podcast_itunes_season(clampToInt32(record.itunesSeason.value_or(0)));
                    item.set_podcast_itunes_episode(clampToInt32(record.itunesEpisode.value_or(0)));
                    if (record.numberingSource)
                        item.set_podcast_numbering_source(std::string(rawValue(*record.numberingSource)));
                }
            }
            if (video) {
                if (const auto found = positions.find(*video); found != positions.end())
                    item.set_collection_position(clampToInt32(found->second));
            }
        }
    }

    // Poster: the subscription's poster key, none for a podcast show, never a YouTube image address.
    std::string poster;
    if (subscription) {
        poster = youtubeSubscriptionPosterKey(subscription->id, subscription->posterURL);
    } else if (!hasPodcastEpisodes && show.posterUrl && !show.posterUrl->empty() &&
               !isYouTubeImagePoster(*show.posterUrl)) {
        poster = *show.posterUrl;
    }

    response.set_title(show.title);
    response.set_rating(tvRatingText(show.rating));
    response.set_overview(show.overview.value_or(""));
    response.set_poster_url(poster);
    response.set_backdrop_url(show.backdropUrl.value_or(""));
    if (detail) {
        for (const std::string& genre : detail->genres) response.add_genres(genre);
        addCastMembers(detail->castMembers, *response.mutable_cast_members(), *response.mutable_cast());
    }
    if (includeYouTubeMetadata) response.set_youtube_id(show.youtubeId.value_or(""));
    response.set_podcast_feed_type(podcastFeedType);
    if (subscription) {
        response.set_youtube_subscription_kind(std::string(rawValue(subscription->kind)));
        response.set_youtube_subscription_id(subscription->id);
    }
    if (membership) {
        pb::YouTubeCollectionMembership& list = *response.mutable_youtube_collection_membership();
        for (const std::string& video : *membership) list.add_video_ids(video);
    }
    return response;
}

}  // namespace quillmoor
