#pragma once

#include <SQLiteCpp/Database.h>

#include <memory>
#include <string>
#include <vector>

#include "profiles/ProfileContentAuthorizationStore.h"
#include "profiles/ProfileContentAuthorizer.h"
#include "profiles/ProfileContentPolicyResolver.h"
#include "store/SQLiteDataStore.h"
#include "support/TestDirectories.h"

namespace quillmoor::test {

// A small catalogue in a real store: a local location "LOC" and a case-insensitive share "SMB".
//   Movies/Kids/pg.mkv       movie "Kids Film" (PG)
//   Movies/Adult/r.mkv       movie "Adult Film" (R)
//   Movies/Adult/g-a.mkv and Movies/Kids/g-b.mkv   movie "Two Copies" (G), in that order
//   Shows/Kids/e1.mkv        episode of "Kids Show" (TV-Y)
//   Shows/Adult/e2.mkv       episode of "Adult Show" (TV-MA)
//   Music/a.mp3              song "Song" of album "Album" by "Artist"
//   SMB Kids/x.mkv           movie "Adult Film" as well
// plus a movie without files, a YouTube episode of "Kids Show" without files, and the profile "kid".
class ProfileContentFixture {
  public:
    ProfileContentFixture() {
        store->initialize();
        store->createProfile("kid", "Kid", "person");
        kidsMovie = movie("Kids Film", MovieRating::pg, {{"LOC", "Movies/Kids/pg.mkv"}});
        adultMovie =
            movie("Adult Film", MovieRating::r, {{"LOC", "Movies/Adult/r.mkv"}, {"SMB", "Kids/x.mkv"}});
        twoCopiesMovie = movie("Two Copies", MovieRating::g,
                               {{"LOC", "Movies/Adult/g-a.mkv"}, {"LOC", "Movies/Kids/g-b.mkv"}});
        filelessMovie = movie("No Files", MovieRating::pg, {});
        kidsShow = show("Kids Show", TVRating::tvY);
        adultShow = show("Adult Show", TVRating::tvMA);
        kidsEpisode = episode(kidsShow, 1, {"LOC", "Shows/Kids/e1.mkv"});
        adultEpisode = episode(adultShow, 1, {"LOC", "Shows/Adult/e2.mkv"});
        Episode video;
        video.showId = kidsShow;
        video.seasonNumber = 1;
        video.episodeNumber = 2;
        youtubeEpisode = *store->createEpisode(video).id;
        SQLite::Database((folder.path() / "media.db").string(), SQLite::OPEN_READWRITE)
            .exec("UPDATE episodes SET youtube_video_id = 'dQw4w9WgXcQ' WHERE id = " +
                  std::to_string(youtubeEpisode));
        Artist artistRow;
        artistRow.name = "Artist";
        artist = *store->createArtist(artistRow).id;
        Album albumRow;
        albumRow.title = "Album";
        albumRow.artistId = artist;
        album = *store->createAlbum(albumRow).id;
        Song songRow;
        songRow.title = "Song";
        songRow.albumId = album;
        songRow.artistId = artist;
        song = *store->createSong(songRow).id;
        store->linkSongToFile(song, fileID({"LOC", "Music/a.mp3"}));
    }

    // Restrictions on, allowing G/PG movies and TV-Y shows; no unrated or unknown video.
    static StoredProfileAccessPolicy restrictedPolicy() {
        StoredProfileAccessPolicy policy;
        policy.profileID = "kid";
        policy.restrictionsEnabled = true;
        policy.allowedMovieRatings = {"G", "PG"};
        policy.allowedTVRatings = {"TV-Y"};
        policy.allowUnratedMovies = false;
        policy.allowUnratedTV = false;
        policy.allowUnknownVideo = false;
        return policy;
    }
    static StoredProfileFolderRule rule(std::string location, std::string path,
                                        ProfileFolderRuleEffect effect) {
        static int counter = 0;
        StoredProfileFolderRule value;
        value.id = "rule-" + std::to_string(++counter);
        value.profileID = "kid";
        value.locationID = std::move(location);
        value.relativePath = std::move(path);
        value.effect = effect;
        return value;
    }

    std::shared_ptr<ProfileContentAuthorizer> makeAuthorizer(
        std::shared_ptr<ProfileContentAuthorizationStore> reads = {}) {
        if (!reads) reads = std::make_shared<DataStoreProfileContentAuthorizationStore>(store);
        return std::make_shared<ProfileContentAuthorizer>(
            reads, nullptr, [](const std::string& location) { return location == "SMB"; },
            [](const std::string& virtualPath) -> std::optional<FileKey> {
                for (const auto& [prefix, location] :
                     {std::pair{"/Films/", "LOC"}, std::pair{"/Share/", "SMB"}}) {
                    if (virtualPath.starts_with(prefix))
                        return FileKey{location, virtualPath.substr(std::string(prefix).size())};
                }
                return std::nullopt;
            });
    }

    int64_t fileID(const FileKey& key) {
        MediaFile file;
        file.locationId = key.locationId;
        file.path = key.path;
        return *store->createOrGetFile(file).id;
    }

    TemporaryFolder folder;
    std::shared_ptr<SQLiteDataStore> store =
        std::make_shared<SQLiteDataStore>((folder.path() / "media.db").string());
    int64_t kidsMovie = 0, adultMovie = 0, twoCopiesMovie = 0, filelessMovie = 0;
    int64_t kidsShow = 0, adultShow = 0, kidsEpisode = 0, adultEpisode = 0, youtubeEpisode = 0;
    int64_t artist = 0, album = 0, song = 0;

  private:
    int64_t movie(const std::string& title, MovieRating rating, const std::vector<FileKey>& files) {
        Movie row;
        row.title = title;
        row.rating = rating;
        const int64_t id = *store->createMovie(row).id;
        for (const FileKey& key : files) store->linkMovieToFile(id, fileID(key));
        return id;
    }
    int64_t show(const std::string& title, TVRating rating) {
        Show row;
        row.title = title;
        row.rating = rating;
        return *store->createShow(row).id;
    }
    int64_t episode(int64_t showID, int64_t number, const FileKey& file) {
        Episode row;
        row.showId = showID;
        row.seasonNumber = 1;
        row.episodeNumber = number;
        const int64_t id = *store->createEpisode(row).id;
        store->linkEpisodeToFile(id, fileID(file));
        return id;
    }
};

}  // namespace quillmoor::test
