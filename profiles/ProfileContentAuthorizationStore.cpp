#include "profiles/ProfileContentAuthorizationStore.h"

#include <limits>

#include "foundation/Text.h"
#include "store/DataStore.h"
#include "store/StoreArea.h"

namespace quillmoor {

DataStoreProfileContentAuthorizationStore::DataStoreProfileContentAuthorizationStore(
    std::shared_ptr<DataStore> store)
    : store_(std::move(store)) {}

std::optional<StoredProfileAccessPolicy> DataStoreProfileContentAuthorizationStore::getAccessPolicy(
    const std::string& profileID) {
    return store_->getAccessPolicy(profileID);
}
std::vector<StoredProfileFolderRule> DataStoreProfileContentAuthorizationStore::listFolderRules(
    const std::string& profileID) {
    return store_->listFolderRules(profileID);
}
std::optional<Movie> DataStoreProfileContentAuthorizationStore::getMovie(int64_t id) {
    return store_->getMovie(id);
}
std::vector<MediaFile> DataStoreProfileContentAuthorizationStore::getFilesForMovie(int64_t movieId) {
    return store_->getFilesForMovie(movieId);
}
std::optional<Show> DataStoreProfileContentAuthorizationStore::getShow(int64_t id) {
    return store_->getShow(id);
}
std::vector<Episode> DataStoreProfileContentAuthorizationStore::getEpisodesForShow(int64_t showId) {
    return store_->getEpisodes(showId);
}
std::optional<Episode> DataStoreProfileContentAuthorizationStore::getEpisode(int64_t id) {
    return store_->getEpisode(id);
}
std::vector<MediaFile> DataStoreProfileContentAuthorizationStore::getFilesForEpisode(int64_t episodeId) {
    return store_->getFilesForEpisode(episodeId);
}
bool DataStoreProfileContentAuthorizationStore::isYouTubeCollectionShow(int64_t showID) {
    return store_->isYouTubeCollectionShow(showID);
}
std::optional<Song> DataStoreProfileContentAuthorizationStore::getSong(int64_t id) {
    return store_->getSong(id);
}
std::vector<MediaFile> DataStoreProfileContentAuthorizationStore::getFilesForSong(int64_t songId) {
    return store_->getFilesForSong(songId);
}
std::optional<Album> DataStoreProfileContentAuthorizationStore::getAlbum(int64_t id) {
    return store_->getAlbum(id);
}
std::optional<Artist> DataStoreProfileContentAuthorizationStore::getArtist(int64_t id) {
    return store_->getArtist(id);
}
std::optional<MediaFile> DataStoreProfileContentAuthorizationStore::getFile(const FileKey& key) {
    return store_->getFile(key);
}
std::optional<int64_t> DataStoreProfileContentAuthorizationStore::getMovieIdForFile(int64_t fileId) {
    return store_->getMovieId(fileId);
}
std::optional<int64_t> DataStoreProfileContentAuthorizationStore::getEpisodeIdForFile(int64_t fileId) {
    return store_->getEpisodeId(fileId);
}
std::optional<int64_t> DataStoreProfileContentAuthorizationStore::getSongIdForFile(int64_t fileId) {
    return store_->getSongIdForFile(fileId);
}
std::vector<ProfileContentIndexedFileCandidate>
DataStoreProfileContentAuthorizationStore::locationFileCandidates(const std::string& locationID) {
    return store_->indexedFileCandidates(FileKey{locationID, ""}, std::numeric_limits<int64_t>::max());
}
std::optional<std::vector<ProfileContentIndexedFileCandidate>>
DataStoreProfileContentAuthorizationStore::indexedFileCandidates(const FileKey& folder, int64_t limit) {
    // The store answers an empty list for a blank location or an invalid folder; that is "no list".
    if (text::trimWhitespaceAndLineBreaks(folder.locationId).empty() ||
        !normalizedProfileFolderPath(folder.path)) {
        return std::nullopt;
    }
    return store_->indexedFileCandidates(folder, limit);
}

}  // namespace quillmoor
