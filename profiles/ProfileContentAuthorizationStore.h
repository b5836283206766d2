#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/CatalogueRecords.h"
#include "store/DataStore+Files.h"
#include "store/FileRecords.h"
#include "store/ProfileRecords.h"
#include "store/ShowSongYouTubeRecords.h"

namespace quillmoor {

class DataStore;

// The store reads of the profile content policy. Every operation throws the store's
// DataStoreError on failure; the policy code lets it travel to its caller.
class ProfileContentAuthorizationStore {
  public:
    virtual ~ProfileContentAuthorizationStore() = default;

    virtual std::optional<StoredProfileAccessPolicy> getAccessPolicy(const std::string& profileID) = 0;
    virtual std::vector<StoredProfileFolderRule> listFolderRules(const std::string& profileID) = 0;
    virtual std::optional<Movie> getMovie(int64_t id) = 0;
    virtual std::vector<MediaFile> getFilesForMovie(int64_t movieId) = 0;
    virtual std::optional<Show> getShow(int64_t id) = 0;
    virtual std::vector<Episode> getEpisodesForShow(int64_t showId) = 0;
    virtual std::optional<Episode> getEpisode(int64_t id) = 0;
    virtual std::vector<MediaFile> getFilesForEpisode(int64_t episodeId) = 0;
    virtual bool isYouTubeCollectionShow(int64_t showID) = 0;
    virtual std::optional<Song> getSong(int64_t id) = 0;
    virtual std::vector<MediaFile> getFilesForSong(int64_t songId) = 0;
    virtual std::optional<Album> getAlbum(int64_t id) = 0;
    virtual std::optional<Artist> getArtist(int64_t id) = 0;
    virtual std::optional<MediaFile> getFile(const FileKey& key) = 0;
    virtual std::optional<int64_t> getMovieIdForFile(int64_t fileId) = 0;
    virtual std::optional<int64_t> getEpisodeIdForFile(int64_t fileId) = 0;
    virtual std::optional<int64_t> getSongIdForFile(int64_t fileId) = 0;
    // Every indexed file of the location with its catalogue links, for the look-up of a path on a
    // location that compares paths without regard to letter case.
    virtual std::vector<ProfileContentIndexedFileCandidate> locationFileCandidates(
        const std::string& locationID) = 0;
    // At most `limit` indexed files below the folder, with their links; none when the location
    // identifier is blank or the folder path is invalid.
    virtual std::optional<std::vector<ProfileContentIndexedFileCandidate>> indexedFileCandidates(
        const FileKey& folder, int64_t limit) = 0;
};

// The reads over the server's SQLite store.
class DataStoreProfileContentAuthorizationStore : public ProfileContentAuthorizationStore {
  public:
    explicit DataStoreProfileContentAuthorizationStore(std::shared_ptr<DataStore> store);

    std::optional<StoredProfileAccessPolicy> getAccessPolicy(const std::string& profileID) override;
    std::vector<StoredProfileFolderRule> listFolderRules(const std::string& profileID) override;
    std::optional<Movie> getMovie(int64_t id) override;
    std::vector<MediaFile> getFilesForMovie(int64_t movieId) override;
    std::optional<Show> getShow(int64_t id) override;
    std::vector<Episode> getEpisodesForShow(int64_t showId) override;
    std::optional<Episode> getEpisode(int64_t id) override;
    std::vector<MediaFile> getFilesForEpisode(int64_t episodeId) override;
    bool isYouTubeCollectionShow(int64_t showID) override;
    std::optional<Song> getSong(int64_t id) override;
    std::vector<MediaFile> getFilesForSong(int64_t songId) override;
    std::optional<Album> getAlbum(int64_t id) override;
    std::optional<Artist> getArtist(int64_t id) override;
    std::optional<MediaFile> getFile(const FileKey& key) override;
    std::optional<int64_t> getMovieIdForFile(int64_t fileId) override;
    std::optional<int64_t> getEpisodeIdForFile(int64_t fileId) override;
    std::optional<int64_t> getSongIdForFile(int64_t fileId) override;
    std::vector<ProfileContentIndexedFileCandidate> locationFileCandidates(
        const std::string& locationID) override;
    std::optional<std::vector<ProfileContentIndexedFileCandidate>> indexedFileCandidates(
        const FileKey& folder, int64_t limit) override;

  private:
    const std::shared_ptr<DataStore> store_;
};

}  // namespace quillmoor
