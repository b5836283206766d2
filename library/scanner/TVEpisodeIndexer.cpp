#include "library/scanner/TVEpisodeIndexer.h"

#include "foundation/Regex.h"
#include "library/ProviderManager.h"
#include "library/scanner/CatalogueIndexing.h"
#include "library/scanner/SeasonMetadataFetcher.h"

namespace quillmoor {

TVEpisodeIndexer::TVEpisodeIndexer(DataStore& dataStore, ProviderManager& providerManager, AppLogger logger)
    : dataStore_(dataStore),
      providerManager_(providerManager),
      seasons_(providerManager, logger),
      logger_(std::move(logger)) {}

std::vector<EpisodeMetadata> TVEpisodeIndexer::fetchSeasonMetadata(int64_t tmdbId, int season,
                                                                   const std::string& showName) {
    return seasons_.fetchSeasonMetadata(std::to_string(tmdbId), season, showName);
}

std::string TVEpisodeIndexer::normalizedShowName(const std::string& showName) {
    static const Regex trailingArticle(R"(^(.+),\s+(The|A|An)$)", Regex::caseInsensitive);
    auto match = trailingArticle.firstMatch(showName);
    if (!match || match->length() != showName.size() || !(*match)[1].matched || !(*match)[2].matched) {
        return showName;
    }
    return (*match)[2].text + " " + (*match)[1].text;
}

std::optional<Show> TVEpisodeIndexer::createShow(const std::string& name,
                                                 const std::optional<ShowMetadata>& metadata) {
    Show show;
    show.title = metadata ? metadata->title : name;
    if (metadata) {
        show.tmdbId = metadata->tmdbId;
        show.omdbId = metadata->omdbId;
        show.posterUrl = metadata->posterUrl;
        show.backdropUrl = metadata->backdropUrl;
        show.overview = metadata->overview;
        show.rating = metadata->rating;
        show.voteAverage = metadata->voteAverage;
        show.metadataVersion = kShowMetadataVersion;
    }
    show.createdAt = show.updatedAt = catalogueTimestampNow();
    Show created;
    try {
        created = dataStore_.createShow(show);
    } catch (const std::exception&) {
        logger_.error("Failed to create show record for: " + name);
        return std::nullopt;
    }
    if (metadata && created.id) {
        const int64_t showId = *created.id;
        if (!metadata->genres.empty()) {
            ignoringFailure([&] { dataStore_.linkGenresToShow(showId, metadata->genres); });
            logger_.info("Linked " + std::to_string(metadata->genres.size()) + " genre(s) to show: " + name);
        }
        if (!metadata->castMembers.empty()) {
            ignoringFailure([&] { dataStore_.linkPeopleToShow(showId, metadata->castMembers, "cast"); });
            logger_.info("Linked " + std::to_string(metadata->castMembers.size()) +
                         " cast member(s) to show: " + name);
        }
        if (!metadata->keywords.empty()) {
            std::vector<KeywordLinkInput> keywords;
            for (const auto& keyword : metadata->keywords) keywords.push_back({keyword.name, keyword.tmdbId});
            ignoringFailure([&] { dataStore_.linkKeywordsToShow(showId, keywords); });
            logger_.info("Linked " + std::to_string(keywords.size()) + " keyword(s) to show: " + name);
        }
    }
    return created;
}

std::optional<Show> TVEpisodeIndexer::resolveShow(const std::string& name, std::optional<int64_t> year) {
    // Without a year a show already in the catalogue under this title is taken as it is.
    if (!year) {
        if (auto show = orNothing([&] { return dataStore_.findShowByExactTitle(name); })) return show;
    }

    std::optional<ShowMetadata> metadata =
        orNothing([&] { return providerManager_.searchShowHybrid(name, year); });
    if (metadata && (metadata->tmdbId || metadata->omdbId)) {
        const auto tmdbId = metadata->tmdbId;
        const auto omdbId = metadata->omdbId;
        metadata = orNothing([&] { return providerManager_.getShowDetailsHybrid(tmdbId, omdbId, false); });
    }

    // A show with a provider identifier is matched by that identifier only, never by title.
    if (metadata && metadata->tmdbId) {
        if (auto show = orNothing([&] { return dataStore_.findShowByTmdbId(*metadata->tmdbId); })) {
            if (show->manuallyMatched) {
                logger_.info("Reusing manually matched show record: " + show->title +
                             " (id=" + std::to_string(show->id.value_or(0)) + ")");
            }
            return show;
        }
    }
    if (metadata && metadata->omdbId) {
        if (auto show = orNothing([&] { return dataStore_.findShowByOmdbId(*metadata->omdbId); }))
            return show;
    }
    if (!metadata || (!metadata->tmdbId && !metadata->omdbId)) {
        const std::string title = metadata ? metadata->title : name;
        if (auto show = orNothing([&] { return dataStore_.findShowByExactTitle(title); })) return show;
    }
    return createShow(name, metadata);
}

void TVEpisodeIndexer::processTVShowFile(const std::string& /*fileURL*/, const std::string& showName,
                                         std::optional<int> year, int season, int episode,
                                         const MediaFile& existingMediaFile) {
    const std::string name = normalizedShowName(showName);
    const std::string label = episodeLabel(name, season, episode);
    logger_.info("Processing TV episode: " + label);

    const auto show = resolveShow(name, year ? std::optional<int64_t>(*year) : std::nullopt);
    if (!show) return;
    if (!show->id) {
        logger_.error("Show missing ID: " + name);
        return;
    }

    std::vector<Episode> episodes;
    ignoringFailure([&] { episodes = dataStore_.getEpisodes(*show->id); });
    for (const auto& existing : episodes) {
        if (existing.seasonNumber != season || existing.episodeNumber != episode) continue;
        if (existing.id && existingMediaFile.id) {
            ignoringFailure([&] { dataStore_.linkEpisodeToFile(*existing.id, *existingMediaFile.id); });
            logger_.info("Linked file to existing episode: " + label);
        }
        return;
    }

    std::optional<EpisodeMetadata> listed;
    if (show->tmdbId) {
        for (const auto& entry : seasons_.fetchSeasonMetadata(*show->tmdbId, season, name)) {
            if (entry.episodeNumber == episode) {
                listed = entry;
                break;
            }
        }
    }

    const Episode record =
        newEpisodeRecord(*show->id, season, episode, listed ? listed->title : std::nullopt,
                         listed ? listed->overview : std::nullopt, existingMediaFile.durationSeconds);
    Episode created;
    try {
        created = dataStore_.createEpisode(record);
    } catch (const std::exception&) {
        logger_.error("Failed to create episode record for: " + label);
        return;
    }
    if (created.id && existingMediaFile.id) {
        ignoringFailure([&] { dataStore_.linkEpisodeToFile(*created.id, *existingMediaFile.id); });
        logger_.info("Linked file to episode: " + label);
    }
}

}  // namespace quillmoor
