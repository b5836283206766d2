#include "library/scanner/ShowRematch.h"

#include "library/ProviderManager.h"
#include "library/scanner/DirectoryParser.h"
#include "library/scanner/FailureAbsorbing.h"
#include "library/scanner/MovieRecords.h"
#include "store/DataStore.h"
#include "store/StoreArea.h"

namespace quillmoor {

ShowRematch::ShowRematch(std::shared_ptr<DataStore> dataStore, ProviderManager* providerManager,
                         AppLogger logger)
    : dataStore_(std::move(dataStore)), providerManager_(providerManager), logger_(std::move(logger)) {}

void ShowRematch::rematchShow(int64_t id, const std::string& title, bool shouldMarkUnmatchedCurrent) {
    auto& store = *dataStore_;
    const std::string idText = std::to_string(id);
    const ParsedShowName parsed = DirectoryParser::parseShowName(title);
    const std::optional<int64_t> year = parsed.year ? std::optional<int64_t>(*parsed.year) : std::nullopt;
    logger_.info("Rematch: show id=" + idText + " retrying search for '" + parsed.name + "'" +
                 (year ? " (year: " + std::to_string(*year) + ")" : std::string()));

    auto fail = [&](const std::string& description) {
        logger_.warning("Rematch failed for show id=" + idText + ": " + description);
        if (!shouldMarkUnmatchedCurrent) return;
        ignoringFailure([&] { store.updateShowMetadataVersion(id, kCurrentMetadataVersion); });
    };
    auto noMatch = [&] {
        if (!shouldMarkUnmatchedCurrent) {
            logger_.info("Rematch: no providers configured for show id=" + idText + " '" + title +
                         "', leaving version stale");
            return;
        }
        logger_.info("Rematch: no match found for show id=" + idText + " '" + title + "', bumping version");
        try {
            store.updateShowMetadataVersion(id, kCurrentMetadataVersion);
        } catch (const std::exception& error) {
            fail(error.what());
        }
    };

    std::optional<ShowMetadata> match;
    if (providerManager_) {
        auto& providers = *providerManager_;
        auto found = nothingOnFailure([&] { return providers.searchShowHybrid(parsed.name, year); });
        if (found && (found->tmdbId || found->omdbId)) {
            // The details replace the search result; without them there is no match.
            match = nothingOnFailure(
                [&] { return providers.getShowDetailsHybrid(found->tmdbId, found->omdbId, false); });
        } else {
            match = std::move(found);
        }
    }
    if (!match) return noMatch();

    auto record = nothingOnFailure([&] { return store.getShow(id); });
    if (!record) return noMatch();

    Show updated = *record;
    if (!match->title.empty()) updated.title = match->title;
    updated.tmdbId = match->tmdbId;
    updated.omdbId = match->omdbId;
    if (match->posterUrl) updated.posterUrl = match->posterUrl;
    if (match->backdropUrl) updated.backdropUrl = match->backdropUrl;
    if (match->rating) updated.rating = match->rating;
    if (match->overview) updated.overview = match->overview;
    if (match->voteAverage) updated.voteAverage = match->voteAverage;
    updated.metadataVersion = kCurrentMetadataVersion;
    updated.updatedAt = nowSeconds();
    try {
        store.updateShow(updated);
    } catch (const std::exception& error) {
        return fail(error.what());
    }

    if (record->id) {
        const int64_t showId = *record->id;
        linkDetailLists(
            *match, [&](const auto& genres) { store.linkGenresToShow(showId, genres); },
            [&](const auto& cast) { store.linkPeopleToShow(showId, cast, "cast"); },
            [&](const auto& keywords) { store.linkKeywordsToShow(showId, keywords); });
    }
    logger_.info("Rematch: successfully matched show id=" + idText + " \u2192 '" +
                 (match->title.empty() ? title : match->title) + "'");
}

}  // namespace quillmoor
