#include <algorithm>
#include <functional>
#include <limits>

#include "tests/store/LiveSourceStoreFixture.h"

namespace quillmoor::testing {
namespace {

constexpr const char* kIdA = "0A1B2C3D-4E5F-4061-8A9B-0C1D2E3F4A5B";
constexpr const char* kIdB = "11111111-2222-4333-8444-555555555555";

class ChannelStoreTest : public LiveSourceStoreTest {
protected:
    Channel channel(const std::string& id, const std::string& name) {
        Channel c;
        c.id = id;
        c.name = name;
        c.epochStart = 1700000000.5;
        return c;
    }

    Channel only(const std::string& id) {
        for (auto& c : store_->getAllChannels())
            if (c.id == id) return c;
        ADD_FAILURE() << "channel " << id << " not found";
        return {};
    }

    // A stored channel row written directly, for the lenient read cases.
    void insertRaw(const std::string& id, const std::string& name, const std::string& extraColumns = "",
                   const std::string& extraValues = "") {
        exec("INSERT INTO channels (id, name, created_at, updated_at" + extraColumns + ") VALUES ('" + id + "', '" +
             name + "', 1, 1" + extraValues + ")");
    }
};

TEST_F(ChannelStoreTest, CreateThenReadRoundTripsEveryField) {
    auto m1 = movie("Alien", 1979);
    auto m2 = movie("Heat", 1995);
    auto s1 = show("Lost");
    addProfile("P1");
    int64_t playlist = addPlaylist("P1");
    addYouTubeSubscription(7, std::nullopt);

    Channel c = channel("0a1b2c3d-4e5f-4061-8a9b-0c1d2e3f4a5b", "Mixed");  // lower-case id is stored upper-case
    c.channelType = ChannelType::video;
    c.sortOrder = ChannelSortOrder::alphabetical;
    c.genres = {"Drama", "Sci-Fi"};
    c.actors = {"Sigourney Weaver"};
    c.mediaPaths = {"/Films", "/Ünïcode"};
    c.movieRatings = {MovieRating::pg13, MovieRating::r};
    c.tvRatings = {TVRating::tvMA};
    c.blacklistIds = {{ChannelMediaId::MediaType::episode, 42}, {ChannelMediaId::MediaType::song, 3}};
    c.albumIdentifiers = {"album-1"};
    c.movieIds = {*m1.id, *m2.id, *m1.id};  // a repeated id is stored once
    c.showIds = {*s1.id};
    c.playlistSources = {{"P1", playlist}};
    c.youtubeSources = {{7}};
    c.includeMovies = false;
    c.includeShows = true;
    c.avoidConsecutiveShowEpisodes = false;
    c.includeYouTubeShorts = false;
    c.seed = std::numeric_limits<uint64_t>::max();
    c.slideInterval = 4.5;
    store_->createChannel(c);

    EXPECT_EQ(count("SELECT COUNT(*) FROM channel_movies"), 2);
    EXPECT_EQ(count("SELECT seed FROM channels"), -1);  // same bit pattern, signed
    auto stored = rows("SELECT genres, blacklist_ids, movie_ratings, sort_order FROM channels").front();
    EXPECT_EQ(std::get<std::string>(stored[0]), R"(["Drama","Sci-Fi"])");
    EXPECT_EQ(std::get<std::string>(stored[1]), R"([{"type":"episode","mediaId":42},{"type":"song","mediaId":3}])");
    EXPECT_EQ(std::get<std::string>(stored[2]), R"(["PG-13","R"])");
    EXPECT_EQ(std::get<std::string>(stored[3]), "Alphabetical");

    Channel read = only(kIdA);
    Channel expected = c;
    expected.id = kIdA;
    expected.movieIds = {*m1.id, *m2.id};
    std::sort(read.movieIds.begin(), read.movieIds.end());
    std::sort(expected.movieIds.begin(), expected.movieIds.end());
    EXPECT_EQ(read, expected);
}

TEST_F(ChannelStoreTest, ListIsOrderedByNameIgnoringCaseAndEmptyTableGivesNothing) {
    EXPECT_TRUE(store_->getAllChannels().empty());
    store_->createChannel(channel("00000000-0000-4000-8000-000000000001", "b"));
    store_->createChannel(channel("00000000-0000-4000-8000-000000000002", "A"));
    store_->createChannel(channel("00000000-0000-4000-8000-000000000003", "c"));
    std::vector<std::string> names;
    for (const auto& c : store_->getAllChannels()) names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "c"}));
}

TEST_F(ChannelStoreTest, LenientReadsOfStoredColumns) {
    insertRaw(kIdA, "Odd", ", genres, movie_ratings, blacklist_ids, seed, epoch_start, slide_interval, channel_type, "
                           "sort_order, include_movies",
              ", 'not json', '[\"PG\",\"XX\"]', '[{\"type\":\"movie\",\"mediaId\":1},{\"type\":\"clip\",\"mediaId\":2}]', "
              "'text', NULL, 'x', 'radio', 'Shuffle', 'yes'");
    const double before = now();
    Channel c = only(kIdA);
    EXPECT_TRUE(c.genres.empty());
    EXPECT_EQ(c.movieRatings, (std::vector<MovieRating>{MovieRating::pg}));
    EXPECT_TRUE(c.blacklistIds.empty());  // one bad element empties the list
    EXPECT_EQ(c.seed, 0u);
    EXPECT_GE(c.epochStart, before);
    EXPECT_DOUBLE_EQ(c.slideInterval, 10.0);
    EXPECT_EQ(c.channelType, ChannelType::video);
    EXPECT_EQ(c.sortOrder, ChannelSortOrder::random);
    EXPECT_TRUE(c.includeMovies);
    EXPECT_TRUE(c.includeYouTubeShorts);
}

TEST_F(ChannelStoreTest, RowWithInvalidIdFailsTheWholeList) {
    store_->createChannel(channel(kIdA, "Good"));
    insertRaw("not-a-uuid", "Bad");
    auto error = storeError([&] { store_->getAllChannels(); });
    // The decoder's error leaves the operation with its own kind.
    EXPECT_EQ(error.kind(), DataStoreError::Kind::invalidData);
    EXPECT_EQ(error.message(), "Invalid channel UUID: not-a-uuid");
}

TEST_F(ChannelStoreTest, PlaylistSourcesFollowTheCurrentOwnerAndComeOrdered) {
    addProfile("P1");
    addProfile("P2");
    int64_t a = addPlaylist("P2");
    int64_t b = addPlaylist("P1");
    int64_t c = addPlaylist("P1");
    addYouTubeSubscription(9, std::nullopt);
    addYouTubeSubscription(3, std::nullopt);
    Channel ch = channel(kIdA, "Lists");
    ch.playlistSources = {{"P2", a}, {"P1", c}, {"P1", b}};
    ch.youtubeSources = {{9}, {3}};
    store_->createChannel(ch);

    exec("UPDATE playlists SET profile_id = 'P1' WHERE id = " + std::to_string(a));
    exec("DELETE FROM playlists WHERE id = " + std::to_string(b));
    Channel read = only(kIdA);
    EXPECT_EQ(read.playlistSources, (std::vector<ChannelPlaylistSource>{{"P1", std::min(a, c)}, {"P1", std::max(a, c)}}));
    EXPECT_EQ(read.youtubeSources, (std::vector<ChannelYouTubeSource>{{3}, {9}}));
}

TEST_F(ChannelStoreTest, SourceValidationRefusals) {
    addProfile("P1");
    addProfile("P2");
    int64_t playlist = addPlaylist("P1");
    addYouTubeSubscription(5, std::nullopt);
    const std::string id = std::to_string(playlist);

    struct Case {
        const char* label;
        std::function<void(Channel&)> arrange;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"photo in playlist order", [](Channel& c) { c.channelType = ChannelType::photo; c.sortOrder = ChannelSortOrder::playlistOrder; },
         "Photo channels cannot be backed by playlists or YouTube subscriptions"},
        {"photo with a YouTube source", [](Channel& c) { c.channelType = ChannelType::photo; c.youtubeSources = {{5}}; },
         "Photo channels cannot be backed by playlists or YouTube subscriptions"},
        {"playlist order without sources", [](Channel& c) { c.sortOrder = ChannelSortOrder::playlistOrder; },
         "Playlist-order channels require at least one source when created"},
        {"same playlist twice", [&](Channel& c) { c.playlistSources = {{"P1", playlist}, {"P2", playlist}}; },
         "Duplicate playlist source: " + id},
        {"unknown playlist", [](Channel& c) { c.playlistSources = {{"P1", 999}}; }, "Playlist source not found: 999"},
        {"playlist of another profile", [&](Channel& c) { c.playlistSources = {{"P2", playlist}}; },
         "Playlist " + id + " does not belong to profile P2"},
        {"subscription id 0 twice", [](Channel& c) { c.youtubeSources = {{0}, {0}}; }, "Invalid YouTube subscription source: 0"},
        {"same subscription twice", [](Channel& c) { c.youtubeSources = {{5}, {5}}; }, "Duplicate YouTube subscription source: 5"},
        {"unknown subscription", [](Channel& c) { c.youtubeSources = {{6}}; }, "YouTube subscription source not found: 6"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.label);
        Channel c = channel(kIdA, "Refused");
        testCase.arrange(c);
        auto error = storeError([&] { store_->createChannel(c); });
        EXPECT_EQ(error.kind(), DataStoreError::Kind::invalidData);
        EXPECT_EQ(error.message(), testCase.text);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM channels"), 0);
}

TEST_F(ChannelStoreTest, FailedCreateLeavesNothingAndDuplicateIdKeepsTheStoredChannel) {
    auto m = movie("Alien");
    Channel bad = channel(kIdA, "Bad");
    bad.movieIds = {*m.id, 424242};
    auto error = storeError([&] { store_->createChannel(bad); });
    EXPECT_EQ(error.kind(), DataStoreError::Kind::queryFailed);
    EXPECT_EQ(error.message().rfind("Failed to create channel: ", 0), 0u) << error.message();
    EXPECT_EQ(count("SELECT COUNT(*) FROM channels"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM channel_movies"), 0);

    store_->createChannel(channel(kIdA, "First"));
    error = storeError([&] { store_->createChannel(channel(kIdA, "Second")); });
    EXPECT_EQ(error.message().rfind("Failed to create channel: ", 0), 0u);
    EXPECT_EQ(only(kIdA).name, "First");
}

TEST_F(ChannelStoreTest, UpdateReplacesEverythingAndKeepsCreatedAt) {
    addProfile("P1");
    int64_t playlist = addPlaylist("P1");
    auto m = movie("Alien");
    Channel c = channel(kIdA, "Before");
    c.sortOrder = ChannelSortOrder::playlistOrder;
    c.playlistSources = {{"P1", playlist}};
    c.movieIds = {*m.id};
    store_->createChannel(c);
    exec("UPDATE channels SET created_at = 5, updated_at = 5");

    c.name = "After";
    c.playlistSources.clear();  // an update may leave a playlist-order channel without sources
    c.movieIds.clear();
    c.genres = {"Noir"};
    const double before = now();
    store_->updateChannel(c);

    Channel read = only(kIdA);
    EXPECT_EQ(read.name, "After");
    EXPECT_TRUE(read.playlistSources.empty());
    EXPECT_TRUE(read.movieIds.empty());
    EXPECT_EQ(read.genres, std::vector<std::string>{"Noir"});
    auto times = rows("SELECT created_at, updated_at FROM channels").front();
    EXPECT_EQ(sqliteDouble(times[0]), 5.0);
    EXPECT_GE(*sqliteDouble(times[1]), before);
}

TEST_F(ChannelStoreTest, UpdateOfUnknownIdSucceedsWhenEmptyAndFailsCleanlyWithJunctions) {
    store_->updateChannel(channel(kIdB, "Ghost"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM channels"), 0);

    auto m = movie("Alien");
    Channel ghost = channel(kIdB, "Ghost");
    ghost.movieIds = {*m.id};
    auto error = storeError([&] { store_->updateChannel(ghost); });
    EXPECT_EQ(error.message().rfind("Failed to update channel: ", 0), 0u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM channel_movies"), 0);
}

TEST_F(ChannelStoreTest, DeleteRemovesJunctionRowsAndUnknownIdIsNoFailure) {
    auto m = movie("Alien");
    addYouTubeSubscription(2, std::nullopt);
    Channel c = channel(kIdA, "Gone");
    c.movieIds = {*m.id};
    c.youtubeSources = {{2}};
    store_->createChannel(c);
    store_->deleteChannel(kIdA);
    EXPECT_EQ(count("SELECT COUNT(*) FROM channels"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM channel_movies"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM channel_youtube_sources"), 0);
    EXPECT_NO_THROW(store_->deleteChannel(kIdB));
}

TEST_F(ChannelStoreTest, PickersAndTitleLookups) {
    EXPECT_TRUE(store_->getAllMoviesForPicker().empty());
    auto later = movie("heat", 1995);
    auto undated = movie("Heat");
    auto other = movie("Alien", 1979);
    auto accented = movie("Élan");
    auto s1 = show("lost");
    auto s2 = show("Archer");

    auto movies = store_->getAllMoviesForPicker();
    ASSERT_EQ(movies.size(), 4u);
    EXPECT_EQ(movies[0], (MoviePickerEntry{*other.id, "Alien", 1979}));
    EXPECT_EQ(movies[1], (MoviePickerEntry{*undated.id, "Heat", std::nullopt}));
    EXPECT_EQ(movies[2], (MoviePickerEntry{*later.id, "heat", 1995}));
    auto shows = store_->getAllShowsForPicker();
    EXPECT_EQ(shows, (std::vector<ShowPickerEntry>{{*s2.id, "Archer"}, {*s1.id, "lost"}}));

    auto ids = store_->findMovieIdsByTitle("HEAT");
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int64_t>{*later.id, *undated.id}));
    EXPECT_TRUE(store_->findMovieIdsByTitle("éLAN").empty());  // only ASCII letters fold
    EXPECT_EQ(store_->findMovieIdsByTitle("Élan"), std::vector<int64_t>{*accented.id});
    EXPECT_TRUE(store_->findMovieIdsByTitle("Nothing").empty());
    EXPECT_EQ(store_->findShowIdsByTitle("LOST"), std::vector<int64_t>{*s1.id});
}

TEST_F(ChannelStoreTest, PlaylistOrderChannelFallsBackOnceItsLastSourceIsGone) {
    addProfile("P1");
    int64_t first = addPlaylist("P1");
    int64_t second = addPlaylist("P1");
    Channel ordered = channel(kIdA, "Ordered");
    ordered.sortOrder = ChannelSortOrder::playlistOrder;
    ordered.playlistSources = {{"P1", first}, {"P1", second}};
    store_->createChannel(ordered);
    Channel shuffled = channel(kIdB, "Shuffled");
    shuffled.sortOrder = ChannelSortOrder::alphabetical;
    shuffled.playlistSources = {{"P1", second}};
    store_->createChannel(shuffled);

    // The deletion collects the channel ids first, deletes, then runs the upkeep.
    auto ids = store_->getChannelIDsForPlaylistID(first);
    EXPECT_EQ(ids, std::vector<std::string>{kIdA});
    exec("DELETE FROM playlists WHERE id = " + std::to_string(first));
    store_->updateSortOrderForChannelsWithoutPlaylistSources({ids[0], ids[0]});
    EXPECT_EQ(only(kIdA).sortOrder, ChannelSortOrder::playlistOrder);  // one source left

    ids = store_->getChannelIDsForProfileID("P1");
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{kIdA, kIdB}));
    exec("UPDATE channels SET updated_at = 5");
    exec("DELETE FROM playlists WHERE id = " + std::to_string(second));
    store_->updateSortOrderForChannelsWithoutPlaylistSources(ids);
    EXPECT_EQ(only(kIdA).sortOrder, ChannelSortOrder::random);
    EXPECT_EQ(only(kIdB).sortOrder, ChannelSortOrder::alphabetical);  // its order needs no source
    EXPECT_GT(real("SELECT updated_at FROM channels WHERE id = ?", {std::string(kIdA)}), 5);
    EXPECT_EQ(real("SELECT updated_at FROM channels WHERE id = ?", {std::string(kIdB)}), 5);

    EXPECT_NO_THROW(store_->updateSortOrderForChannelsWithoutPlaylistSources({"no-such-channel"}));
    EXPECT_NO_THROW(store_->updateSortOrderForChannelsWithoutPlaylistSources({}));
}

TEST_F(ChannelStoreTest, PlaylistOrderChannelWithAYouTubeSourceKeepsItsOrder) {
    addProfile("P1");
    int64_t playlist = addPlaylist("P1");
    addYouTubeSubscription(4, std::nullopt);
    Channel c = channel(kIdA, "Both");
    c.sortOrder = ChannelSortOrder::playlistOrder;
    c.playlistSources = {{"P1", playlist}};
    c.youtubeSources = {{4}};
    store_->createChannel(c);
    auto ids = store_->getChannelIDsForPlaylistID(playlist);
    exec("DELETE FROM playlists WHERE id = " + std::to_string(playlist));
    store_->updateSortOrderForChannelsWithoutPlaylistSources(ids);
    EXPECT_EQ(only(kIdA).sortOrder, ChannelSortOrder::playlistOrder);
}

TEST_F(ChannelStoreTest, ChannelIdThatIsNoUUIDIsRefused) {
    auto error = storeError([&] { store_->createChannel(channel("channel-1", "Bad")); });
    EXPECT_EQ(error.kind(), DataStoreError::Kind::invalidData);
    EXPECT_EQ(error.message(), "Invalid channel UUID: channel-1");
}

}  // namespace
}  // namespace quillmoor::testing
