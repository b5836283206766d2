#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "store/ProfileMusicStoreFixture.h"

namespace quillmoor::testing {
namespace {

class MusicStoreTests : public ProfileMusicStoreTest {};

// ---------------------------------------------------------------------------------------------
// Catalogue records.

TEST_F(MusicStoreTests, FindOrCreateReusesRecordsThatDifferOnlyInAsciiCase) {
    auto band = artist("The Band");
    EXPECT_EQ(store_->findArtistByName("the band")->id, band.id);
    auto accented = artist("\xC3\x89lan");                  // Élan
    EXPECT_FALSE(store_->findArtistByName("\xC3\xA9lan"));  // élan: NOCASE folds ASCII only
    EXPECT_EQ(store_->findArtistByName("\xC3\x89lan")->id, accented.id);

    auto error = storeError([&] { artist("The Band"); });
    EXPECT_EQ(error.kind(), DataStoreError::Kind::queryFailed);
    EXPECT_EQ(error.message().rfind("Failed to create artist: ", 0), 0u);

    auto record = album(*band.id, "Live");
    EXPECT_EQ(store_->findAlbumByArtistAndTitle(*band.id, "LIVE")->id, record.id);
    EXPECT_FALSE(store_->findAlbumByArtistAndTitle(*band.id + 1, "Live"));
    EXPECT_EQ(*store_->getAlbum(*record.id), record);
    EXPECT_EQ(*store_->getArtist(*band.id), band);
    EXPECT_FALSE(store_->getArtist(999));
}

TEST_F(MusicStoreTests, SongsAreFoundByTheirNaturalKey) {
    auto a = artist("A");
    auto al = album(*a.id, "X");
    auto unnumbered = song(al, "Intro");
    auto third = song(al, "Intro", 3, 1);
    auto duplicate = song(al, "Intro", 3, 1);
    EXPECT_EQ(third.createdAt, 10);
    EXPECT_EQ(third.updatedAt, 11);
    EXPECT_EQ(*store_->getSong(*third.id), third);

    EXPECT_EQ(store_->findSong(*al.id, *a.id, "intro", std::nullopt, std::nullopt)->id, unnumbered.id);
    EXPECT_EQ(store_->findSong(*al.id, *a.id, "INTRO", 3, 1)->id, third.id);  // the lowest id of two
    EXPECT_LT(*third.id, *duplicate.id);
    EXPECT_FALSE(store_->findSong(*al.id, *a.id, "Intro", 3, std::nullopt));
    EXPECT_FALSE(store_->findSong(*al.id, *a.id, "Intro", 4, 1));
}

TEST_F(MusicStoreTests, UpdateAlbumNeedsAnIdAndLeavesMatchStateAlone) {
    auto a = artist("A");
    auto al = album(*a.id, "X", 1999);
    Album withoutId = al;
    withoutId.id.reset();
    auto error = storeError([&] { store_->updateAlbum(withoutId); });
    EXPECT_EQ(error.kind(), DataStoreError::Kind::invalidData);
    EXPECT_EQ(error.message(), "Cannot update album without ID");

    store_->setAlbumMusicBrainzIDs(*al.id, "rel", std::string("group"));
    exec("UPDATE albums SET artwork_checked_at = 50");
    Album changed = al;
    changed.title = "Y";
    changed.year.reset();
    changed.artUrl = "https://art";
    changed.musicbrainzId = "rel";
    store_->updateAlbum(changed);
    auto read = *store_->getAlbum(*al.id);
    EXPECT_EQ(read.title, "Y");
    EXPECT_FALSE(read.year);
    EXPECT_EQ(read.artUrl, "https://art");
    EXPECT_EQ(read.createdAt, 10);
    EXPECT_GT(read.updatedAt, 11);
    auto state = *store_->getAlbumArtworkBackfillState(*al.id);
    EXPECT_EQ(state.releaseGroupId, "group");
    EXPECT_EQ(state.artworkCheckedAt, 50);
}

TEST_F(MusicStoreTests, FileLinksAndCounts) {
    auto a = artist("A");
    auto al = album(*a.id, "X");
    auto s = song(al, "S");
    auto f = file("music", "/s.flac");
    EXPECT_EQ(store_->getFileCountForSong(*s.id), 0);
    EXPECT_FALSE(store_->getSongIdForFile(*f.id));
    store_->linkSongToFile(*s.id, *f.id);
    store_->linkSongToFile(*s.id, *f.id);
    EXPECT_EQ(store_->getFileCountForSong(*s.id), 1);
    EXPECT_EQ(store_->getSongIdForFile(*f.id), s.id);
    EXPECT_EQ(store_->getSongCountForAlbum(*al.id), 1);
    EXPECT_EQ(store_->getAlbumCountForArtist(*a.id), 1);
    EXPECT_EQ(store_->getFileCountForSong(12345), 0);
    store_->unlinkSongFromFile(*s.id, *f.id);
    store_->unlinkSongFromFile(*s.id, *f.id);
    EXPECT_EQ(store_->getFileCountForSong(*s.id), 0);

    // Deleting an artist takes its albums and their songs with it.
    songFile(s, "/again.flac");
    store_->deleteArtist(*a.id);
    EXPECT_FALSE(store_->getAlbum(*al.id));
    EXPECT_FALSE(store_->getSong(*s.id));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM song_files"), 0);
}

TEST_F(MusicStoreTests, CatalogueBuiltFromScannedFilesIsSweptInOrder) {
    // A scan: each file becomes artist, album and song by find-or-create, then a link.
    struct Scanned {
        std::string path, albumArtist, songArtist, albumTitle, title;
        int64_t track;
    };
    const std::vector<Scanned> scan = {
        {"/a/1.flac", "Solo", "Solo", "First", "One", 1},
        {"/a/2.flac", "Solo", "Solo", "First", "Two", 2},
        {"/c/1.flac", "Various", "Guest", "Sampler", "Feature", 1},
        {"/c/2.flac", "Various", "Various", "Sampler", "Own", 2},
    };
    std::map<std::string, int64_t> fileIds;
    for (const auto& item : scan) {
        auto albumArtist = store_->findArtistByName(item.albumArtist);
        if (!albumArtist) albumArtist = artist(item.albumArtist);
        auto songArtist = store_->findArtistByName(item.songArtist);
        if (!songArtist) songArtist = artist(item.songArtist);
        auto onAlbum = store_->findAlbumByArtistAndTitle(*albumArtist->id, item.albumTitle);
        if (!onAlbum) onAlbum = album(*albumArtist->id, item.albumTitle);
        auto track = store_->findSong(*onAlbum->id, *songArtist->id, item.title, item.track, std::nullopt);
        if (!track) track = song(*onAlbum, item.title, item.track, std::nullopt, 180.0, *songArtist->id);
        fileIds[item.path] = *songFile(*track, item.path).id;
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM artists"), 3);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM songs"), 4);

    // A consistent catalogue: nothing to sweep. "Guest" has no album of its own but a song with a file.
    EXPECT_EQ(store_->deleteOrphanedSongs(), 0);
    EXPECT_EQ(store_->deleteOrphanedAlbums(), 0);
    EXPECT_EQ(store_->deleteOrphanedArtists(), 0);
    EXPECT_TRUE(store_->findArtistByName("Guest"));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM song_files"), 4);

    // The files of "First" go: its songs, then the album, then the artist are swept.
    store_->deleteFile(fileIds["/a/1.flac"]);
    store_->deleteFile(fileIds["/a/2.flac"]);
    EXPECT_EQ(store_->deleteOrphanedSongs(), 2);
    EXPECT_EQ(store_->deleteOrphanedAlbums(), 1);
    EXPECT_EQ(store_->deleteOrphanedArtists(), 1);
    EXPECT_FALSE(store_->findArtistByName("Solo"));

    // The sampler's own track goes; the featured track keeps its file, its album and its artist.
    store_->deleteFile(fileIds["/c/2.flac"]);
    EXPECT_EQ(store_->deleteOrphanedSongs(), 1);
    EXPECT_EQ(store_->deleteOrphanedAlbums(), 0);
    EXPECT_EQ(store_->deleteOrphanedArtists(), 0);
    EXPECT_TRUE(store_->findArtistByName("Guest"));
    EXPECT_TRUE(store_->findArtistByName("Various"));
    EXPECT_EQ(store_->getSongIdForFile(fileIds["/c/1.flac"]).has_value(), true);

    // An artist referred to by a fileless song only survives until that song is swept.
    auto lone = artist("Lone");
    auto sampler = store_->findAlbumByArtistAndTitle(*store_->findArtistByName("Various")->id, "Sampler");
    song(*sampler, "Stray", 9, std::nullopt, 100.0, *lone.id);
    EXPECT_EQ(store_->deleteOrphanedArtists(), 0);
    EXPECT_EQ(store_->deleteOrphanedSongs(), 1);
    EXPECT_EQ(store_->deleteOrphanedAlbums(), 0);
    EXPECT_EQ(store_->deleteOrphanedArtists(), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM song_files"), 1);
}

// ---------------------------------------------------------------------------------------------
// Catalogue queries.

TEST_F(MusicStoreTests, SearchFoldsCaseAndAccentsAndMatchesEveryToken) {
    auto a = artist("Caf\xC3\xA9 Society");
    auto al = album(*a.id, "Night Songs");
    auto target = song(al, "THE CAFE-NOIR BLUES (LIVE)", 2);
    auto early = song(al, "Opening", 1);
    songFile(target, "/x/1.flac");
    songFile(target, "/x/2.flac");
    songFile(early, "/x/0.flac");
    auto bare = album(*a.id, "Night Demos");
    song(bare, "Demo");

    EXPECT_TRUE(store_->searchMusic(" - !? ", 10).songs.empty());

    auto hit = store_->searchMusic("Caf\xC3\xA9 Noir", 10);
    ASSERT_EQ(hit.songs.size(), 2u);  // one row per file
    EXPECT_EQ(hit.songs[0].song.id, target.id);
    EXPECT_EQ(hit.songs[0].artistName, a.name);
    EXPECT_EQ(hit.songs[0].albumTitle, "Night Songs");
    EXPECT_TRUE(hit.songs[0].fileKey);
    EXPECT_EQ(store_->searchMusic("noir noir CAF\xC3\x89", 10).songs.size(), 2u);
    EXPECT_EQ(store_->searchMusic("Caf\xC3\xA9 Noir", 1).songs.size(), 1u);

    // Artists match on their name; albums on their title only.
    auto byArtist = store_->searchMusic("society", 10);
    EXPECT_EQ(byArtist.artists.size(), 1u);
    EXPECT_TRUE(byArtist.albums.empty());

    auto albums = store_->searchMusic("night", 10).albums;
    ASSERT_EQ(albums.size(), 2u);
    for (const auto& found : albums) {
        if (found.album.id == al.id) {
            // The thumbnail is the file of the first song in play order.
            ASSERT_TRUE(found.thumbnailKey);
            EXPECT_EQ(found.thumbnailKey->path, "/x/0.flac");
        } else {
            EXPECT_FALSE(found.thumbnailKey);
        }
        EXPECT_EQ(found.artistName, a.name);
    }
    EXPECT_EQ(store_->searchMusic("night", 1).albums.size(), 1u);
}

TEST_F(MusicStoreTests, AlbumDetailListsSongsInPlayOrder) {
    auto a = artist("A");
    auto al = album(*a.id, "X");
    auto d2t1 = song(al, "d2t1", 1, 2);
    auto noNumberB = song(al, "b", std::nullopt, 1);
    auto t3 = song(al, "t3", 3, 0);
    auto noNumberA = song(al, "a", std::nullopt, std::nullopt);
    auto t1 = song(al, "t1", 1, std::nullopt);
    auto t2first = song(al, "same", 2, 1);
    auto t2second = song(al, "same", 2, 1);
    songFile(t3, "/t3a.flac");
    songFile(t3, "/t3b.flac");

    auto detail = store_->getAlbumDetail(*al.id);
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->artistName, "A");
    std::vector<int64_t> order;
    for (const auto& item : detail->songs) order.push_back(*item.song.id);
    EXPECT_EQ(order, (std::vector<int64_t>{*t1.id, *t2first.id, *t2second.id, *t3.id, *t3.id, *noNumberA.id,
                                           *noNumberB.id, *d2t1.id}));
    EXPECT_TRUE(detail->songs[3].fileKey);
    EXPECT_NE(detail->songs[3].fileKey->path, detail->songs[4].fileKey->path);
    EXPECT_FALSE(detail->songs[0].fileKey);

    EXPECT_FALSE(store_->getAlbumDetail(999));
    exec(
        "INSERT INTO albums (id, title, artist_id, created_at, updated_at) VALUES (500, 'Orphan', 4242, 1, "
        "1)");
    EXPECT_FALSE(store_->getAlbumDetail(500));
}

TEST_F(MusicStoreTests, ArtistDetailAndLists) {
    auto b = artist("beta");
    auto a = artist("Alpha");
    auto withYear = album(*a.id, "Old", 1970);
    auto noYear = album(*a.id, "Undated");
    song(withYear, "s1");
    song(withYear, "s2");
    album(*b.id, "zed");

    auto detail = store_->getArtistDetail(*a.id);
    ASSERT_TRUE(detail);
    ASSERT_EQ(detail->albums.size(), 2u);
    EXPECT_EQ(detail->albums[0].album.id, noYear.id);
    EXPECT_EQ(detail->albums[0].trackCount, 0);
    EXPECT_EQ(detail->albums[1].trackCount, 2);
    EXPECT_FALSE(store_->getArtistDetail(999));

    auto artists = store_->getAllArtists();
    ASSERT_EQ(artists.size(), 2u);
    EXPECT_EQ(artists[0].name, "Alpha");
    auto albums = store_->getAllAlbumsWithArtists();
    ASSERT_EQ(albums.size(), 3u);
    EXPECT_EQ(albums[0].artistName, "Alpha");
    EXPECT_EQ(albums[0].album.title, "Old");
    EXPECT_EQ(albums[2].artistName, "beta");
}

TEST_F(MusicStoreTests, MusicGenresAreThoseOfSongsInCaseSensitiveOrder) {
    auto a = artist("A");
    auto al = album(*a.id, "X");
    auto s = song(al, "S");
    store_->linkGenresToSong(*s.id, {"rock", "Jazz"});
    auto m = movie("Film");
    store_->linkGenresToMovie(*m.id, {"Drama"});
    EXPECT_EQ(store_->getAllMusicGenres(), (std::vector<std::string>{"Jazz", "rock"}));
}

// ---------------------------------------------------------------------------------------------
// Channel song selection.

class MusicChannelTests : public MusicStoreTests {
  protected:
    void SetUp() override {
        MusicStoreTests::SetUp();
        rockArtist = artist("Rocker");
        jazzArtist = artist("Jazzer");
        rockAlbum = album(*rockArtist.id, "Rock LP");
        jazzAlbum = album(*jazzArtist.id, "Jazz LP");
        rock1 = song(rockAlbum, "R1", 1);
        rock2 = song(rockAlbum, "R2", 2);
        jazz1 = song(jazzAlbum, "J1", 1);
        twoFiles = song(jazzAlbum, "J2", 2);
        songFile(rock1, "/r1");
        songFile(rock2, "/r2");
        songFile(jazz1, "/j1");
        songFile(twoFiles, "/j2a");
        songFile(twoFiles, "/j2b");
        store_->linkGenresToSong(*rock1.id, {"Rock", "Loud"});
        store_->linkGenresToSong(*rock2.id, {"Pop"});
        store_->linkGenresToSong(*jazz1.id, {"Rock"});
        store_->linkGenresToSong(*twoFiles.id, {"Jazz"});
    }

    static std::vector<int64_t> ids(const std::vector<ChannelMediaItem>& items) {
        std::vector<int64_t> out;
        for (const auto& item : items) out.push_back(item.id.mediaId);
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<int64_t> sorted(std::vector<int64_t> values) {
        std::sort(values.begin(), values.end());
        return values;
    }

    Artist rockArtist, jazzArtist;
    Album rockAlbum, jazzAlbum;
    Song rock1, rock2, jazz1, twoFiles;
};

TEST_F(MusicChannelTests, SelectionsCombineAsAUnionWithBlacklistAndLengthFilter) {
    // Whole library: one item per file.
    EXPECT_EQ(ids(store_->filterSongsForChannel({}, {}, {}, {}, {})),
              sorted({*rock1.id, *rock2.id, *jazz1.id, *twoFiles.id, *twoFiles.id}));
    EXPECT_EQ(ids(store_->filterSongsForChannel({}, {}, {}, {}, {*twoFiles.id})),
              sorted({*rock1.id, *rock2.id, *jazz1.id}));
    // Genres and artists intersect; a song carrying two chosen genres comes once.
    EXPECT_EQ(ids(store_->filterSongsForChannel({"Rock", "Loud"}, {*rockArtist.id}, {}, {}, {})),
              std::vector<int64_t>{*rock1.id});
    EXPECT_EQ(ids(store_->filterSongsForChannel({"Rock"}, {}, {}, {}, {})), sorted({*rock1.id, *jazz1.id}));
    EXPECT_TRUE(store_->filterSongsForChannel({"rock"}, {}, {}, {}, {}).empty());
    // An album adds all of its songs regardless of genre; a song chosen twice comes once.
    EXPECT_EQ(
        ids(store_->filterSongsForChannel({"Rock"}, {*rockArtist.id}, {*jazzAlbum.id}, {*jazz1.id}, {})),
        sorted({*rock1.id, *jazz1.id, *twoFiles.id}));
    // A blacklisted song goes even when chosen by id.
    EXPECT_TRUE(store_->filterSongsForChannel({}, {}, {}, {*rock1.id}, {*rock1.id}).empty());

    // One id resolves one song with the file of its first row and its catalogue names.
    auto single = store_->filterSongsForChannel({}, {}, {}, {*twoFiles.id}, {});
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].id.type, ChannelMediaId::MediaType::song);
    EXPECT_EQ(single[0].title, "J2");
    EXPECT_EQ(single[0].durationSeconds, 200);
    EXPECT_EQ(single[0].artistName, "Jazzer");
    EXPECT_EQ(single[0].albumTitle, "Jazz LP");
    EXPECT_EQ(single[0].albumId, jazzAlbum.id);
    const auto* source = std::get_if<ChannelMediaSource::File>(&single[0].source.value);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->key.locationId, "music");
    EXPECT_TRUE(source->key.path == "/j2a" || source->key.path == "/j2b");
    EXPECT_FALSE(single[0].showId);
}

TEST_F(MusicChannelTests, SongsWithoutFileOrUsableLengthAreNeverSelected) {
    auto noFile = song(rockAlbum, "NoFile", 5);
    struct Case {
        const char* title;
        std::optional<double> duration;
        bool selected;
    };
    const Case cases[] = {
        {"none", std::nullopt, false},
        {"zero", 0.0, false},
        {"negative", -1.0, false},
        {"day", 86400.0, false},
        {"long", 90000.0, false},
        {"just under", 86399.5, true},
        {"nan", std::numeric_limits<double>::quiet_NaN(), false},
    };
    std::vector<int64_t> expected;
    std::vector<int64_t> chosen = {*noFile.id};
    int track = 10;
    for (const auto& c : cases) {
        auto s = song(rockAlbum, c.title, track++, std::nullopt, c.duration);
        songFile(s, std::string("/len/") + c.title);
        chosen.push_back(*s.id);
        if (c.selected) expected.push_back(*s.id);
    }
    EXPECT_EQ(ids(store_->filterSongsForChannel({}, {}, {}, chosen, {})), expected);
    // The query keeps songs with files; decoding drops rows without a duration (SQLite stores NaN as NULL).
    EXPECT_EQ(ids(store_->queryAlbumFilteredSongs({*rockAlbum.id})).size(), 2u + std::size(cases) - 2);
    EXPECT_TRUE(store_->queryAlbumFilteredSongs({}).empty());
    EXPECT_TRUE(store_->querySongsByIds({}).empty());
}

// ---------------------------------------------------------------------------------------------
// Album artwork and MusicBrainz matching.

AlbumArtwork image(const std::string& caaId, bool front, int64_t sortOrder,
                   std::vector<std::string> types = {}) {
    AlbumArtwork artwork;
    artwork.albumId = 777;  // ignored: the album argument decides
    artwork.caaImageId = caaId;
    artwork.imageUrl = "https://caa/" + caaId;
    artwork.thumbnailUrl250 = "https://caa/" + caaId + "-250";
    artwork.types = std::move(types);
    artwork.isFront = front;
    artwork.sortOrder = sortOrder;
    return artwork;
}

TEST_F(MusicStoreTests, MatchQueuePagesByIdAndMatchesEnterTheRefreshQueue) {
    auto a = artist("A");
    std::vector<int64_t> albumIds;
    for (int i = 0; i < 5; ++i) albumIds.push_back(*album(*a.id, "Album " + std::to_string(i)).id);

    auto first = store_->getAlbumsNeedingMusicBrainzMatch(std::nullopt, 2);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0], (MusicBrainzMatchCandidate{albumIds[0], "Album 0", "A"}));
    auto next = store_->getAlbumsNeedingMusicBrainzMatch(first.back().albumId, 2);
    EXPECT_EQ(next[0].albumId, albumIds[2]);

    store_->setAlbumMusicBrainzIDs(albumIds[2], "rel-2", std::nullopt);
    next = store_->getAlbumsNeedingMusicBrainzMatch(first.back().albumId, 2);
    EXPECT_EQ(next[0].albumId, albumIds[3]);

    auto refresh = store_->getAlbumsNeedingArtworkRefresh(std::nullopt, 10, 0);
    ASSERT_EQ(refresh.size(), 1u);
    EXPECT_EQ(refresh[0], (AlbumArtworkRefreshCandidate{albumIds[2], "rel-2", std::nullopt, std::nullopt}));

    // Checked now: out of the queue until the cut-off passes the check time.
    store_->replaceAlbumArtwork(albumIds[2], {});
    double checkedAt = *store_->getAlbumArtworkBackfillState(albumIds[2])->artworkCheckedAt;
    EXPECT_TRUE(store_->getAlbumsNeedingArtworkRefresh(std::nullopt, 10, checkedAt).empty());
    EXPECT_EQ(store_->getAlbumsNeedingArtworkRefresh(std::nullopt, 10, checkedAt + 1).size(), 1u);
    // A new match clears the check time again.
    store_->setAlbumMusicBrainzIDs(albumIds[2], "rel-2b", std::string("group"));
    EXPECT_EQ(store_->getAlbumsNeedingArtworkRefresh(std::nullopt, 10, 0).size(), 1u);

    // The release index allows each release on one album only.
    auto duplicate = storeError([&] { store_->setAlbumMusicBrainzIDs(albumIds[3], "rel-2b", std::nullopt); });
    EXPECT_EQ(duplicate.message().rfind("Failed to set album MusicBrainz IDs: ", 0), 0u);
    EXPECT_FALSE(store_->getAlbum(albumIds[3])->musicbrainzId);
}

TEST_F(MusicStoreTests, TheReleaseIndexExistsInANewDatabase) {
    EXPECT_EQ(
        scalar(
            "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'idx_albums_musicbrainz_id'"),
        1);
    EXPECT_EQ(scalar("PRAGMA user_version"), 49);
}

TEST_F(MusicStoreTests, ArtworkIsReplacedWholeAndReadFrontFirst) {
    auto a = artist("A");
    auto al = album(*a.id, "X");
    store_->replaceAlbumArtwork(*al.id, {image("old", true, 0)});
    store_->replaceAlbumArtwork(*al.id, {image("back", false, 1, {"Back", "Spine"}), image("front", true, 5),
                                         image("booklet", false, 0, {})});
    auto images = store_->getAlbumArtwork(*al.id);
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images[0].caaImageId, "front");
    EXPECT_EQ(images[1].caaImageId, "booklet");
    EXPECT_EQ(images[2].caaImageId, "back");
    EXPECT_EQ(images[2].types, (std::vector<std::string>{"Back", "Spine"}));
    EXPECT_TRUE(images[1].types.empty());
    EXPECT_EQ(images[0].albumId, *al.id);
    EXPECT_EQ(images[0].thumbnailUrl250, "https://caa/front-250");
    EXPECT_FALSE(images[0].thumbnailUrl500);
    EXPECT_GT(images[0].createdAt, 1000);
    EXPECT_EQ(*store_->getAlbumArtworkItem(*images[2].id), images[2]);
    EXPECT_FALSE(store_->getAlbumArtworkItem(99999));

    // A replace that fails part-way keeps the previous images and check time.
    double checkedAt = *store_->getAlbumArtworkBackfillState(*al.id)->artworkCheckedAt;
    auto failed = storeError([&] {
        store_->replaceAlbumArtwork(*al.id, {image("x", true, 0), image("x", false, 1)});
    });
    EXPECT_EQ(failed.message().rfind("Failed to replace album artwork: ", 0), 0u);
    EXPECT_EQ(store_->getAlbumArtwork(*al.id).size(), 3u);
    EXPECT_EQ(store_->getAlbumArtworkBackfillState(*al.id)->artworkCheckedAt, checkedAt);

    store_->replaceAlbumArtwork(*al.id, {});
    EXPECT_TRUE(store_->getAlbumArtwork(*al.id).empty());

    store_->setAlbumArtUrl(*al.id, "https://art/cover.jpg");
    auto state = store_->getAlbumArtworkBackfillState(*al.id);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->title, "X");
    EXPECT_EQ(state->artistName, "A");
    EXPECT_EQ(state->artUrl, "https://art/cover.jpg");
    EXPECT_FALSE(state->musicbrainzId);
    EXPECT_FALSE(store_->getAlbumArtworkBackfillState(4242));

    // Deleting the album removes its images.
    store_->replaceAlbumArtwork(*al.id, {image("again", true, 0)});
    store_->deleteAlbum(*al.id);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM album_artwork"), 0);
}

TEST_F(MusicStoreTests, ACorruptedArtworkRowFailsTheRead) {
    auto a = artist("A");
    auto al = album(*a.id, "X");
    store_->replaceAlbumArtwork(*al.id, {image("ok", true, 0)});
    exec("PRAGMA ignore_check_constraints = ON");
    exec("UPDATE album_artwork SET caa_image_id = X'00'");  // not text
    auto error = storeError([&] { store_->getAlbumArtwork(*al.id); });
    EXPECT_EQ(error.kind(), DataStoreError::Kind::invalidData);
    EXPECT_NE(error.message().find("Invalid album_artwork row"), std::string::npos);
}

}  // namespace
}  // namespace quillmoor::testing
