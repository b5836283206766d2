#include "CatalogueMatchFixture.h"
#include "library/scanner/MetadataBackfill.h"
#include "library/scanner/MovieRecords.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

using test::LogCapture;
using test::occurrences;

class MetadataBackfillTest : public test::CatalogueMatchTest {
  protected:
    void SetUp() override {
        CatalogueMatchTest::SetUp();
        backfill_ = std::make_unique<MetadataBackfill>(
            sharedStore(), &providers_.manager,
            MovieRematch(sharedStore(), MovieMetadataSearch(&providers_.manager), nullptr),
            [this](const ScanProgress& progress) { progress_.push_back(progress); });
    }
    void configureTMDB() { providers_.configure(ProviderType::tmdb, "tmdb-token", 1000); }
    int64_t stale(const std::string& title, std::optional<std::string> tmdbId, bool manual = false) {
        Movie record = movie(title, std::nullopt, std::move(tmdbId));
        record.manuallyMatched = manual;
        store_->updateMovie(record);
        return *record.id;
    }
    std::string run(std::stop_token stop = {}) {
        LogCapture log;
        backfill_->performMetadataBackfill(stop);
        return test::scannerLines(log.finish());
    }
    int64_t version(int64_t id) { return store_->getMovie(id)->metadataVersion; }

    std::unique_ptr<MetadataBackfill> backfill_;
    std::vector<ScanProgress> progress_;
};

TEST_F(MetadataBackfillTest, StaleMoviesAreCompletedInBatches) {
    configureTMDB();
    std::vector<int64_t> ids;
    for (int i = 1; i <= 150; ++i) {
        // Details already in the provider cache (the backfill does not bypass it): no service request.
        MovieMetadata details;
        details.title = "Movie " + std::to_string(i);
        details.tmdbId = std::to_string(i);
        providers_.manager.metadataCache().set(ProviderManager::movieDetailsKey(details.tmdbId, std::nullopt),
                                               details);
        ids.push_back(stale("Movie " + std::to_string(i), std::to_string(i)));
    }
    const auto output = run();
    EXPECT_NE(output.find("Found 100 movie(s) needing metadata backfill"), std::string::npos);
    EXPECT_NE(output.find("Found 50 movie(s) needing metadata backfill"), std::string::npos);
    EXPECT_EQ(occurrences(output, "movie(s) needing metadata backfill"), 2u);
    for (int64_t id : ids) EXPECT_EQ(version(id), kCurrentMetadataVersion);
    EXPECT_EQ(requestCount(), 0);
    EXPECT_NE(output.find("Starting metadata backfill phase..."), std::string::npos);
    EXPECT_NE(output.find("Metadata backfill phase complete"), std::string::npos);
}

TEST_F(MetadataBackfillTest, FillsOnlyMissingValuesAndReplacesTheTrailer) {
    configureTMDB();
    const nlohmann::json trailer = {{"videos",
                                     {{"results",
                                       {{{"site", "YouTube"},
                                         {"type", "Trailer"},
                                         {"key", "NEWTRAILER1"},
                                         {"iso_639_1", "en"},
                                         {"official", true}}}}}}};
    services_.addMovie(1, "Has values", 2000,
                       {{"vote_average", 7.4},
                        {"runtime", 120},
                        {"keywords", {{"keywords", {{{"id", 9}, {"name", "heist"}}}}}}});
    services_.addMovie(2, "Has none", 2000, {{"vote_average", 7.4}, {"runtime", 120}});
    nlohmann::json withTrailer = trailer;
    services_.addMovie(3, "New trailer", 2000, withTrailer);
    services_.addShow(
        4, "Show", {{"vote_average", 8.0}, {"keywords", {{"results", {{{"id", 11}, {"name", "family"}}}}}}});

    const int64_t hasValues = stale("Has values", "1");
    Movie record = *store_->getMovie(hasValues);
    record.voteAverage = 6.1;
    record.runtimeMinutes = 99;
    record.trailerYoutubeID = "KEPTTRAILER";
    store_->updateMovie(record);
    const int64_t hasNone = stale("Has none", "2");
    const int64_t newTrailer = stale("New trailer", "3");
    record = *store_->getMovie(newTrailer);
    record.trailerYoutubeID = "OLDTRAILER1";
    store_->updateMovie(record);
    Show show = this->show("Show");
    show.tmdbId = "4";
    store_->updateShow(show);

    const auto output = run();
    const Movie kept = *store_->getMovie(hasValues);
    EXPECT_EQ(kept.voteAverage, 6.1);
    EXPECT_EQ(kept.runtimeMinutes, 99);
    EXPECT_EQ(kept.trailerYoutubeID, "KEPTTRAILER");
    EXPECT_EQ(store_->getKeywordsForMovie(hasValues).size(), 1u);
    EXPECT_NE(output.find("Backfill: linked 1 keyword(s) to movie id=" + std::to_string(hasValues)),
              std::string::npos);
    const Movie filled = *store_->getMovie(hasNone);
    EXPECT_EQ(filled.voteAverage, 7.4);
    EXPECT_EQ(filled.runtimeMinutes, 120);
    EXPECT_EQ(filled.metadataVersion, kCurrentMetadataVersion);
    EXPECT_EQ(store_->getMovie(newTrailer)->trailerYoutubeID, "NEWTRAILER1");
    EXPECT_EQ(occurrences(output, "keyword(s) to movie"), 1u);

    const Show backfilledShow = *store_->getShow(*show.id);
    EXPECT_EQ(backfilledShow.voteAverage, 8.0);
    EXPECT_EQ(backfilledShow.metadataVersion, kCurrentMetadataVersion);
    EXPECT_EQ(store_->getKeywordsForShow(*show.id).size(), 1u);
}

TEST_F(MetadataBackfillTest, FailingCandidatesNeitherLoopNorBlockTheOthers) {
    // No service configured (as when offline): only the one cached answer exists. More failing
    // candidates than a batch holds come before the one that succeeds.
    std::vector<int64_t> failing;
    for (int i = 1; i <= 120; ++i)
        failing.push_back(stale("Failing " + std::to_string(i), std::to_string(i)));
    MovieMetadata details;
    details.title = "Good";
    details.tmdbId = "500";
    providers_.manager.metadataCache().set(ProviderManager::movieDetailsKey("500", std::nullopt), details);
    const int64_t good = stale("Good", "500");
    const int64_t manual = stale("Manual", "600", true);

    const auto output = run();
    EXPECT_EQ(version(good), kCurrentMetadataVersion);
    EXPECT_EQ(version(failing.front()), 0);
    EXPECT_EQ(version(manual), 0);
    EXPECT_EQ(occurrences(output, "Backfill: no metadata returned for movie tmdbId="), 120u);
    EXPECT_NE(output.find("Found 100 movie(s) needing metadata backfill"), std::string::npos);
    EXPECT_NE(output.find("Found 21 movie(s) needing metadata backfill"), std::string::npos);
    EXPECT_NE(output.find("Metadata backfill phase complete"), std::string::npos);
    EXPECT_EQ(requestCount(), 0);
}

TEST_F(MetadataBackfillTest, FailedKeywordLinkLeavesTheRecordStaleAndAMissingRecordIsMarked) {
    configureTMDB();
    services_.addMovie(1, "Keywords", 2000, {{"keywords", {{"keywords", {{{"id", 9}, {"name", "heist"}}}}}}});
    const int64_t id = stale("Keywords", "1");
    exec("CREATE TRIGGER refuse BEFORE INSERT ON movie_keywords BEGIN SELECT RAISE(ABORT, 'refused'); END");
    LogCapture log;
    backfill_->backfillMovie(id, "1");
    EXPECT_NE(log.finish().find("Backfill failed for movie id=" + std::to_string(id) + " tmdbId=1: "),
              std::string::npos);
    EXPECT_EQ(version(id), 0);

    // The record is gone by the time it is read again: only the version update, no error.
    backfill_->backfillMovie(987654, "1");
}

TEST_F(MetadataBackfillTest, RematchDriversPublishProgressAndKnowWhetherProvidersExist) {
    EXPECT_FALSE(backfill_->hasConfiguredMetadataProviders());
    std::vector<int64_t> ids;
    for (const char* title : {"One", "Two", "Three"}) ids.push_back(stale(title, std::nullopt));
    const Show youtube = [&] {
        Show s = show("Channel");
        s.youtubeId = "UC1";
        store_->updateShow(s);
        return s;
    }();

    // Without providers every record is handed over and left stale.
    auto output = run();
    EXPECT_NE(output.find("Found 3 unmatched movie(s) to re-match"), std::string::npos);
    EXPECT_EQ(output.find("unmatched show(s)"), std::string::npos);
    for (int64_t id : ids) EXPECT_EQ(version(id), 0);
    ASSERT_EQ(progress_.size(), 3u);
    EXPECT_EQ(progress_.back(), (ScanProgress{"Unknown", 3, 3, false, "Updating Movie Metadata..."}));
    EXPECT_EQ(progress_[0].filesScanned, 1);

    // With only OMDb configured the records are marked.
    providers_.configure(ProviderType::omdb, "omdb-key", 1000);
    EXPECT_TRUE(backfill_->hasConfiguredMetadataProviders());
    run();
    for (int64_t id : ids) EXPECT_EQ(version(id), kCurrentMetadataVersion);
    EXPECT_EQ(store_->getShow(*youtube.id)->metadataVersion, 0);
}

TEST_F(MetadataBackfillTest, CancelledPhaseSkipsTheBackfillButStillEnds) {
    configureTMDB();
    services_.addMovie(1, "Stale", 2000);
    const int64_t id = stale("Stale", "1");
    stale("Unmatched", std::nullopt);
    std::stop_source source;
    source.request_stop();
    const auto output = run(source.get_token());
    EXPECT_EQ(output.find("needing metadata backfill"), std::string::npos);
    EXPECT_NE(output.find("Found 1 unmatched movie(s) to re-match"), std::string::npos);
    EXPECT_TRUE(progress_.empty());
    EXPECT_NE(output.find("Metadata backfill phase complete"), std::string::npos);
    EXPECT_EQ(version(id), 0);
}

}  // namespace
}  // namespace quillmoor
