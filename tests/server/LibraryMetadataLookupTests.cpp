#include <gtest/gtest.h>

#include "foundation/KeychainHelper.h"
#include "foundation/SettingsManager.h"
#include "foundation/UserDefaults.h"
#include "networking/ClientSessionManager.h"
#include "server/DevicesManager.h"
#include "server/ServerMessageHandlers.h"
#include "server/TestLocationSource.h"
#include "server/VirtualPathMapper.h"
#include "store/SQLiteDataStore.h"
#include "support/TestDirectories.h"

namespace quillmoor {
namespace {

// The catalogue facts of files named by virtual path, over a real store.
class LibraryMetadataLookupTest : public ::testing::Test {
protected:
    void SetUp() override {
        store->initialize();
        locations->add({VirtualPathLocation::local(folder.path() / "Films"), "Films", "uuid-films"});
        handlers = make(store);
    }

    std::shared_ptr<ServerMessageHandlers> make(std::shared_ptr<DataStore> dataStore) {
        ServerMessageHandlers::Dependencies dependencies;
        dependencies.sessionManager = std::make_shared<ClientSessionManager>();
        dependencies.settingsManager = settings;
        dependencies.devicesManager = std::make_shared<DevicesManager>(defaults);
        dependencies.dataStore = std::move(dataStore);
        dependencies.pathMapper = std::make_shared<VirtualPathMapper>(locations);
        dependencies.userDefaults = &defaults;
        return ServerMessageHandlers::create(std::move(dependencies));
    }

    int64_t file(const std::string& path) {
        MediaFile file;
        file.locationId = "uuid-films";
        file.path = path;
        return *store->createOrGetFile(file).id;
    }

    int64_t movie(std::optional<MovieRating> rating, std::optional<int64_t> score) {
        Movie movie;
        movie.title = "Heat";
        movie.year = 1995;
        movie.rating = rating;
        movie.rottenTomatoesScore = score;
        movie.overview = "A heist.";
        const int64_t id = *store->createMovie(movie).id;
        store->linkGenresToMovie(id, {"Crime", "Drama"});
        return id;
    }

    int64_t episode(const std::string& showTitle, std::optional<std::string> overview) {
        Show show;
        show.title = showTitle;
        show.rating = TVRating::nr;
        show.overview = "The show.";
        const int64_t showID = *store->createShow(show).id;
        Episode episode;
        episode.showId = showID;
        episode.seasonNumber = 1;
        episode.episodeNumber = 1;
        episode.title = "Pilot";
        episode.overview = std::move(overview);
        return *store->createEpisode(episode).id;
    }

    test::TemporaryFolder folder;
    UserDefaults defaults{folder.path() / "settings.json"};
    KeychainHelper keychain{folder.path() / "secrets"};
    std::shared_ptr<SettingsManager> settings = std::make_shared<SettingsManager>(defaults, keychain, defaults);
    std::shared_ptr<SQLiteDataStore> store = std::make_shared<SQLiteDataStore>((folder.path() / "media.db").string());
    std::shared_ptr<test::TestLocationSource> locations = std::make_shared<test::TestLocationSource>();
    std::shared_ptr<ServerMessageHandlers> handlers;
};

TEST_F(LibraryMetadataLookupTest, MovieLinkWinsAndRatingsUseDisplayText) {
    const int64_t fileID = file("Heat.mkv");
    store->linkEpisodeToFile(episode("Show (2005)", "Episode text"), fileID);
    store->linkMovieToFile(movie(MovieRating::nr, 87), fileID);

    EXPECT_EQ(handlers->lookupOverview("/Films/Heat.mkv"), "A heist.");
    const auto ratings = handlers->lookupRatings("/Films/Heat.mkv");
    EXPECT_EQ(ratings.contentRating, "Not Rated");
    EXPECT_EQ(ratings.rottenTomatoesScore, 87);
    const auto credits = handlers->lookupCreditsAndGenres("/Films/Heat.mkv");
    EXPECT_EQ(credits.year, 1995);
    EXPECT_EQ(credits.genres, (std::vector<std::string>{"Crime", "Drama"}));
}

TEST_F(LibraryMetadataLookupTest, EpisodeFallsBackToItsShow) {
    store->linkEpisodeToFile(episode("Show (2005) (2010)", ""), file("Show/S01E01.mkv"));
    store->linkEpisodeToFile(episode("Other (1899)", " "), file("Show/S01E02.mkv"));

    EXPECT_EQ(handlers->lookupOverview("/Films/Show/S01E01.mkv"), "The show.");
    EXPECT_EQ(handlers->lookupOverview("/Films/Show/S01E02.mkv"), " ");
    const auto ratings = handlers->lookupRatings("/Films/Show/S01E01.mkv");
    EXPECT_EQ(ratings.contentRating, "Not Rated");
    EXPECT_FALSE(ratings.rottenTomatoesScore);
    EXPECT_EQ(handlers->lookupCreditsAndGenres("/Films/Show/S01E01.mkv").year, 2005);
    EXPECT_FALSE(handlers->lookupCreditsAndGenres("/Films/Show/S01E02.mkv").year);
}

TEST_F(LibraryMetadataLookupTest, UnknownPathsAndNoStoreGiveEmptyResults) {
    store->linkMovieToFile(movie(std::nullopt, 87), file("Heat.mkv"));
    for (const char* path : {"/Nowhere/Heat.mkv", "/Films/Missing.mkv", "/"}) {
        EXPECT_FALSE(handlers->lookupOverview(path)) << path;
        EXPECT_FALSE(handlers->lookupRatings(path).contentRating) << path;
        EXPECT_TRUE(handlers->lookupCreditsAndGenres(path).genres.empty()) << path;
        EXPECT_FALSE(handlers->lookupAlbumArtInfo(path)) << path;
    }
    // A movie without a rating still reports its score.
    EXPECT_EQ(handlers->lookupRatings("/Films/Heat.mkv").rottenTomatoesScore, 87);
    EXPECT_FALSE(handlers->lookupRatings("/Films/Heat.mkv").contentRating);
    EXPECT_FALSE(make(nullptr)->lookupOverview("/Films/Heat.mkv"));
}

}  // namespace
}  // namespace quillmoor
