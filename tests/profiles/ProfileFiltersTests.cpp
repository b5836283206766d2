// The handlers' profile filters over a real store: play history, playlists, album, show and
// episode details, lists, statistics and the category checks, for a restricted profile.

#include <gtest/gtest.h>

#include "foundation/KeychainHelper.h"
#include "foundation/SettingsManager.h"
#include "foundation/UserDefaults.h"
#include "library/LocationsManager.h"
#include "library/SMBLocationConfig.h"
#include "networking/ClientSessionManager.h"
#include "profiles/ProfileFileAuthorizationMemo.h"
#include "profiles/ProfileHandlersFixture.h"
#include "server/DevicesManager.h"
#include "server/ServerMessageHandlers.h"
#include "store/DataStore+People.h"

namespace quillmoor {
namespace {

namespace fs = std::filesystem;
using Effect = ProfileFolderRuleEffect;

class ProfileFiltersTest : public ::testing::Test, public test::ProfileHandlersFixture {
  protected:
    // A signed-in client on an administrator device.
    void signInAdministrator(const std::string& clientID) {
        KnownDevice admin;
        admin.id = admin.identifier = admin.name = "admin-device";
        devices->addDevice(admin, std::nullopt);
        devices->updateDeviceAdmin("admin-device", true);
        sessions->createSession(clientID, "admin-device", "Admin");
    }
    // Stores the policy for "kid" and gives handlers that read it fresh.
    std::shared_ptr<ServerMessageHandlers> restrict(
        const std::function<void(StoredProfileAccessPolicy&)>& change,
        std::vector<StoredProfileFolderRule> rules = {}) {
        StoredProfileAccessPolicy policy = restrictedPolicy();
        change(policy);
        store->replaceAccessPolicy(policy, rules);
        return makeHandlers();
    }
};

PlayHistoryRecord row(std::optional<int64_t> movie, std::optional<int64_t> episode,
                      std::optional<int64_t> song, std::string path = "/Films/unused.mkv") {
    PlayHistoryRecord record;
    record.movieID = movie;
    record.episodeID = episode;
    record.songID = song;
    record.filePath = std::move(path);
    return record;
}

TEST_F(ProfileFiltersTest, PlayHistoryRowsByTheirFirstReference) {
    // Music off; the adult folder denied (so of "Two Copies" only the second file is visible).
    const auto handlers = restrict([](auto& policy) { policy.allowMusic = false; },
                                   {rule("LOC", "Movies/Adult", Effect::deny)});
    struct Case {
        const char* name;
        PlayHistoryRecord record;
        bool visible;
    };
    const Case cases[] = {
        {"allowed movie", row(kidsMovie, {}, {}), true},
        {"refused rating", row(adultMovie, {}, {}), false},
        {"first file denied, second allowed", row(twoCopiesMovie, {}, {}), true},
        {"movie without files", row(filelessMovie, {}, {}), false},
        {"deleted movie", row(99'999, {}, {}), false},
        {"refused movie does not fall back to an allowed episode", row(adultMovie, kidsEpisode, {}), false},
        {"allowed episode", row({}, kidsEpisode, {}), true},
        {"episode of a refused show", row({}, adultEpisode, {}), false},
        {"YouTube episode without files", row({}, youtubeEpisode, {}), true},
        {"song with music off", row({}, {}, song), false},
        {"path of an allowed file", row({}, {}, {}, " /Films/Movies/Kids/pg.mkv\n"), true},
        {"path in a denied folder", row({}, {}, {}, "/Films/Movies/Adult/g-a.mkv"), false},
        {"path of no library file", row({}, {}, {}, "/Elsewhere/x.mkv"), false},
        {"blank path", row({}, {}, {}, " \n "), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(handlers->isPlayHistoryRecordVisible(c.record, "kid"), c.visible) << c.name;

    // Without restrictions every row with a reference or a path is visible; a blank path never is.
    StoredProfileAccessPolicy open = restrictedPolicy();
    open.restrictionsEnabled = false;
    store->replaceAccessPolicy(open, {});
    const auto unrestricted = makeHandlers();
    for (const Case& c : cases) {
        EXPECT_EQ(unrestricted->isPlayHistoryRecordVisible(c.record, "kid"),
                  std::string(c.name) != "blank path")
            << c.name;
    }
    EXPECT_FALSE(makeHandlers(false)->isPlayHistoryRecordVisible(row({}, {}, {}, ""), "kid"));
}

CastMemberInfo castMember(const std::string& name) {
    CastMemberInfo member;
    member.name = name;
    return member;
}

TEST_F(ProfileFiltersTest, PlaylistItemsOfEveryKind) {
    const int64_t actor = store->getOrCreatePerson("Actor", std::nullopt, std::nullopt, std::nullopt);
    store->linkPeopleToMovie(adultMovie, {castMember("Actor")}, "cast");
    store->linkPeopleToShow(kidsShow, {castMember("Actor")}, "cast");
    const int64_t director = store->getOrCreatePerson("Director", std::nullopt, std::nullopt, std::nullopt);
    store->linkPeopleToMovie(kidsMovie, {castMember("Director")}, "director");

    const auto item = [](const char* type, int64_t id) {
        PlaylistItemRecord record;
        record.itemType = type;
        record.itemID = id;
        return record;
    };
    struct Case {
        PlaylistItemRecord record;
        bool restricted;
        bool unrestricted;
    };
    const Case cases[] = {
        {item("movie", kidsMovie), true, true},
        {item("movie", adultMovie), false, true},
        {item("movie", 99'999), false, true},  // a deleted movie is seen only without restrictions
        {item("show", adultShow), false, true},
        {item("episode", kidsEpisode), true, true},
        {item("song", song), true, true},
        {item("album", album), true, true},
        {item("album", 99'999), false, false},  // album details are read in either case
        {item("artist", artist), true, true},
        // An actor is visible through an allowed show when the movie is refused.
        {item("actor", actor), true, true},
        {item("actor", director), false, false},  // only the "cast" role counts
        {item("Movie", kidsMovie), false, false},
        {item("", kidsMovie), false, false},
    };
    const auto restricted = restrict([](auto&) {});
    const auto without = makeHandlers(false);
    for (const Case& c : cases) {
        const std::string name = c.record.itemType + " " + std::to_string(c.record.itemID);
        EXPECT_EQ(restricted->isPlaylistItemVisible(c.record, "kid", *store, "playlists.items"), c.restricted)
            << name;
        EXPECT_EQ(without->isPlaylistItemVisible(c.record, "kid", *store, "playlists.items"), c.unrestricted)
            << name;
    }

    // With music off, songs, albums and artists go; the actor's show still carries it.
    const auto noMusic = restrict([](auto& policy) { policy.allowMusic = false; });
    for (const char* type : {"song", "album", "artist"}) {
        const int64_t id = std::string(type) == "song" ? song : std::string(type) == "album" ? album : artist;
        EXPECT_FALSE(noMusic->isPlaylistItemVisible(item(type, id), "kid", *store, "playlists.items"))
            << type;
    }
}

TEST_F(ProfileFiltersTest, AlbumDetailKeepsTheVisibleSongsInOrder) {
    Song row;
    row.title = "Second";
    row.albumId = album;
    row.artistId = artist;
    const int64_t second = *store->createSong(row).id;
    store->linkSongToFile(second, fileID({"LOC", "Music/Hidden/b.mp3"}));
    row.title = "Third";
    const int64_t third = *store->createSong(row).id;
    store->linkSongToFile(third, fileID({"LOC", "Music/c.mp3"}));
    const AlbumDetailResult detail = *store->getAlbumDetail(album);
    ASSERT_EQ(detail.songs.size(), 3u);

    const auto handlers = restrict([](auto&) {}, {rule("LOC", "Music/Hidden", Effect::deny)});
    const auto visible = handlers->visibleAlbumDetail(detail, "kid");
    ASSERT_TRUE(visible);
    std::vector<int64_t> ids;
    for (const auto& item : visible->songs) ids.push_back(*item.song.id);
    std::vector<int64_t> expected;
    for (const auto& item : detail.songs) {
        if (*item.song.id != second) expected.push_back(*item.song.id);
    }
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(visible->artistName, detail.artistName);

    // The artist keeps the album with its visible songs counted.
    const auto artistDetail = handlers->visibleArtistDetail(*store->getArtistDetail(artist), "kid");
    ASSERT_TRUE(artistDetail);
    ASSERT_EQ(artistDetail->albums.size(), 1u);
    EXPECT_EQ(artistDetail->albums[0].trackCount, 2);

    // Music off hides the album; an album without an id or without songs is nothing.
    EXPECT_FALSE(
        restrict([](auto& policy) { policy.allowMusic = false; })->visibleAlbumDetail(detail, "kid"));
    AlbumDetailResult noID = detail;
    noID.album.id.reset();
    EXPECT_FALSE(makeHandlers(false)->visibleAlbumDetail(noID, "kid"));
    AlbumDetailResult empty = detail;
    empty.songs.clear();
    EXPECT_TRUE(makeHandlers(false)->visibleAlbumDetail(empty, "kid"));
    EXPECT_FALSE(makeHandlers()->visibleAlbumDetail(empty, "nobody"));
    // A song entry with neither a song id nor a file is never kept.
    EXPECT_FALSE(handlers->isSongVisible(std::nullopt, std::nullopt, "kid", "album.detail.songs"));
}

TEST_F(ProfileFiltersTest, DetailsAndListsForARestrictedProfile) {
    const auto handlers = restrict([](auto&) {}, {rule("LOC", "Movies/Adult", Effect::deny)});

    // The movie detail keeps only the visible file; a refused movie is nothing.
    MovieDetailResult twoCopies;
    twoCopies.movie = *store->getMovie(twoCopiesMovie);
    twoCopies.files = store->getFilesForMovie(twoCopiesMovie);
    const auto movieDetail = handlers->visibleMovieDetail(twoCopies, "kid");
    ASSERT_TRUE(movieDetail);
    ASSERT_EQ(movieDetail->files.size(), 1u);
    EXPECT_EQ(movieDetail->files[0].path, "Movies/Kids/g-b.mkv");
    MovieDetailResult adult;
    adult.movie = *store->getMovie(adultMovie);
    adult.files = store->getFilesForMovie(adultMovie);
    EXPECT_FALSE(handlers->visibleMovieDetail(adult, "kid"));

    // Lists keep their order and swap in a visible file.
    const auto movies = handlers->visibleMovieItems(
        {{*store->getMovie(adultMovie), std::nullopt},
         {*store->getMovie(twoCopiesMovie), FileKey{"LOC", "Movies/Adult/g-a.mkv"}},
         {Movie{}, std::nullopt},
         {*store->getMovie(kidsMovie), std::nullopt}},
        "kid", "library.search");
    ASSERT_EQ(movies.size(), 2u);
    EXPECT_EQ(*movies[0].first.id, twoCopiesMovie);
    EXPECT_EQ(movies[0].second, (FileKey{"LOC", "Movies/Kids/g-b.mkv"}));
    EXPECT_EQ(*movies[1].first.id, kidsMovie);

    // Show detail: the adult show is refused; the kids' show keeps its episodes, the YouTube one
    // without a file.
    ShowDetailResult kids;
    kids.show = *store->getShow(kidsShow);
    kids.seasons = {SeasonGroup{1,
                                {{*store->getEpisode(kidsEpisode), std::nullopt},
                                 {*store->getEpisode(youtubeEpisode), FileKey{"LOC", "own.mkv"}}}},
                    SeasonGroup{2, {{*store->getEpisode(adultEpisode), std::nullopt}}}};
    const auto showDetail = handlers->visibleShowDetail(kids, "kid");
    ASSERT_TRUE(showDetail);
    ASSERT_EQ(showDetail->seasons.size(), 1u);
    ASSERT_EQ(showDetail->seasons[0].episodes.size(), 2u);
    EXPECT_EQ(showDetail->seasons[0].episodes[0].fileKey, (FileKey{"LOC", "Shows/Kids/e1.mkv"}));
    EXPECT_FALSE(showDetail->seasons[0].episodes[1].fileKey);
    ShowDetailResult adultShowDetail;
    adultShowDetail.show = *store->getShow(adultShow);
    EXPECT_FALSE(handlers->visibleShowDetail(adultShowDetail, "kid"));
    // With YouTube closed the YouTube episode goes (it has no file).
    const auto noYouTube = restrict([](auto& policy) { policy.allowYouTube = false; });
    EXPECT_EQ(noYouTube->visibleShowDetail(kids, "kid")->seasons[0].episodes.size(), 1u);
    EXPECT_EQ(handlers->firstVisibleShowFileKey("kid", kidsShow), (FileKey{"LOC", "Shows/Kids/e1.mkv"}));

    // Episode detail: the file key is the first visible file.
    EpisodeDetailResult episode{*store->getEpisode(kidsEpisode), std::nullopt};
    EXPECT_EQ(handlers->visibleEpisodeDetail(episode, "kid")->fileKey, (FileKey{"LOC", "Shows/Kids/e1.mkv"}));
    EXPECT_FALSE(
        handlers->visibleEpisodeDetail(EpisodeDetailResult{*store->getEpisode(adultEpisode), {}}, "kid"));
}

TEST_F(ProfileFiltersTest, StatisticsCategoriesAndFileSearch) {
    const LibraryStats all = store->getLibraryStats();
    // Without restrictions the store's counts come back unchanged.
    EXPECT_EQ(makeHandlers()->visibleLibraryStats(all, "kid", *store), all);

    const auto handlers = restrict([](auto& policy) { policy.allowPodcasts = false; },
                                   {rule("LOC", "Movies/Adult", Effect::deny)});
    const LibraryStats counted = handlers->visibleLibraryStats(all, "kid", *store);
    EXPECT_EQ(counted.movieCount, 2);    // Kids Film, Two Copies
    EXPECT_EQ(counted.showCount, 1);     // Kids Show
    EXPECT_EQ(counted.episodeCount, 2);  // its episode and the YouTube one
    EXPECT_EQ(counted.artistCount, 1);
    EXPECT_EQ(counted.albumCount, 1);
    EXPECT_EQ(counted.songCount, 1);

    EXPECT_TRUE(handlers->isYouTubeContentAllowed("kid", "youtube.subscriptions"));
    EXPECT_FALSE(handlers->isPodcastContentAllowed("kid", "podcast.subscriptions"));
    EXPECT_TRUE(handlers->isRadioContentAllowed("kid", "radio.stations"));
    EXPECT_TRUE(handlers->profileContentRestrictionsAreActive("kid"));
    EXPECT_FALSE(handlers->profileContentRestrictionsAreActive("nobody"));

    // The technical file search keeps the visible matches and remembers every verdict.
    ProfileFileAuthorizationMemo memo;
    const auto results = handlers->visibleFileSearchResults(FileSearchQuery{}, *store, "kid", 10'000, &memo);
    std::vector<std::string> paths;
    for (const auto& result : results) paths.push_back(result.fileKey.path);
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "Movies/Adult/r.mkv"), 0);
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "Movies/Kids/pg.mkv"), 1);
    EXPECT_EQ(memo.verdict(FileKey{"LOC", "Movies/Adult/r.mkv"}), false);
    EXPECT_EQ(memo.verdict(FileKey{"LOC", "Movies/Kids/pg.mkv"}), true);
}

TEST_F(ProfileFiltersTest, AnAccessPolicyChangeStopsTheSessionsItNoLongerAllows) {
    // Two playing sessions of "kid" and one of another profile, registered with what they play.
    const auto session = [](std::string id, std::string profile, FileKey file) {
        return ProfileContentSessionRecord{
            std::move(id),
            ProfileContentSessionMetadata{std::move(profile), ProfileContentReference::file(std::move(file)),
                                          ProfileContentAuthorizationIntent::playback}};
    };
    std::vector<ProfileContentSessionRecord> playing{
        session("adult-1", "kid", {"LOC", "Movies/Adult/r.mkv"}),
        session("kids-1", "kid", {"LOC", "Movies/Kids/pg.mkv"}),
        session("other-1", "grown-up", {"LOC", "Movies/Adult/r.mkv"})};
    std::vector<std::string> stopped;
    const auto handlers = makeHandlers(true, [&](auto& dependencies) {
        dependencies.profileContentPlaybackSessions = [&] { return playing; };
        dependencies.playbackSessionStopper = [&](const std::string& id) { stopped.push_back(id); };
    });
    signInAdministrator("client-1");

    // Unrestricted at first: every session may go on, and its snapshot is cached.
    EXPECT_FALSE(handlers->profileContentRestrictionsAreActive("kid"));
    pb::UpdateProfileAccessPolicyRequest request;
    request.set_profile_id("kid");
    request.mutable_policy()->set_restrictions_enabled(true);
    pb::ProfileFolderRule* deny = request.mutable_policy()->add_folder_rules();
    deny->set_location_id("LOC");
    deny->set_relative_path("Movies/Adult");
    deny->set_effect("deny");
    MessageEnvelope envelope;
    envelope.set(request);
    const MessageEnvelope reply =
        handlers->handleUpdateProfileAccessPolicyRequest(request, envelope, "client-1");
    EXPECT_EQ(reply.updateProfileAccessPolicyResponse().error_message(), "");

    // The new policy is in force at once and stops only the kid's session it no longer allows.
    EXPECT_TRUE(handlers->profileContentRestrictionsAreActive("kid"));
    EXPECT_EQ(stopped, std::vector<std::string>{"adult-1"});
}

TEST_F(ProfileFiltersTest, TheAccessPolicyEditorListsEveryLocationInNaturalOrder) {
    auto locations = LocationsManager::create(defaults, true, nullptr, &keychain);
    for (const char* name : {"Disk 10", "Disk 2"}) {
        fs::create_directories(folder.path() / name);
        locations->addLocation((folder.path() / name).string(), LocationType::movies);
    }
    SMBLocationConfig share;
    share.id = "5B4C6E2A-1D3F-4A8B-9C7D-0E1F2A3B4C5D";
    share.displayName = "Attic";
    share.serverHost = "nas.local";
    share.shareName = "media";
    share.username = "ann";
    locations->addSMBLocation(share, "secret", LocationType::shows);

    const auto handlers =
        makeHandlers(true, [&](auto& dependencies) { dependencies.locationsManager = locations; });
    signInAdministrator("client-1");

    pb::GetProfileAccessPolicyRequest request;
    request.set_profile_id("kid");
    MessageEnvelope envelope;
    envelope.set(request);
    const auto response = handlers->handleGetProfileAccessPolicyRequest(request, envelope, "client-1")
                              .getProfileAccessPolicyResponse();
    ASSERT_EQ(response.error_message(), "");
    std::vector<std::string> names;
    for (const auto& location : response.available_locations()) names.push_back(location.display_name());
    EXPECT_EQ(names, (std::vector<std::string>{"Attic", "Disk 2", "Disk 10"}));
    EXPECT_EQ(response.available_locations(0).id(), share.id);
    EXPECT_EQ(response.available_locations(0).subtitle(), "media - nas.local");
    EXPECT_EQ(response.available_locations(1).subtitle(), (folder.path() / "Disk 2").string());
    EXPECT_EQ(response.available_locations(1).id(),
              locations->locationUUID((folder.path() / "Disk 2").string()));
}

}  // namespace
}  // namespace quillmoor
