#include "profiles/ProfileContentAuthorizer.h"

#include "library/DropboxLocationConfig.h"
#include "profiles/ProfileContentAuthorizationStore.h"
#include "profiles/ProfileContentPolicyResolver.h"
#include "store/StoreArea.h"

namespace quillmoor {

namespace {

// An allowed verdict of a copy needs the policy's copy switch as well.
bool copyGate(bool allowed, const StoredProfileAccessPolicy& policy,
              ProfileContentAuthorizationIntent intent) {
    if (!allowed) return false;
    return intent != ProfileContentAuthorizationIntent::sourceFileCopy || policy.allowSourceFileCopy;
}

std::vector<FileKey> allFileKeys(const std::vector<MediaFile>& files) {
    std::vector<FileKey> keys;
    keys.reserve(files.size());
    for (const MediaFile& file : files) keys.push_back(FileKey{file.locationId, file.path});
    return keys;
}

std::string normalPath(const std::string& path) {
    std::optional<std::string> normalized = normalizedProfileFolderPath(path);
    return normalized ? *normalized : path;
}

}  // namespace

ProfileContentAuthorizer::ProfileContentAuthorizer(
    std::shared_ptr<ProfileContentAuthorizationStore> store,
    std::shared_ptr<ProfileContentPolicyResolver> policyResolver,
    IsCaseInsensitiveLocation isCaseInsensitiveLocation, ParseVirtualPath parseVirtualPath)
    : store_(store),
      policyResolver_(policyResolver ? std::move(policyResolver)
                                     : std::make_shared<ProfileContentPolicyResolver>(store)),
      isCaseInsensitiveLocation_(std::move(isCaseInsensitiveLocation)),
      parseVirtualPath_(std::move(parseVirtualPath)) {}

bool ProfileContentAuthorizer::isCaseInsensitiveLocation(const std::string& locationID) const {
    return isCaseInsensitiveLocation_ && isCaseInsensitiveLocation_(locationID);
}

bool ProfileContentAuthorizer::isAllowed(const ProfileContentReference& reference,
                                         const StoredProfileAccessPolicy& policy,
                                         const ProfileContentPolicySnapshot& snapshot, Intent intent) const {
    using Kind = ProfileContentReference::Kind;
    switch (reference.kind()) {
        case Kind::fileKey:
            return isFileAllowed(reference.fileKey().locationId, reference.fileKey().path, policy, snapshot,
                                 intent);
        case Kind::virtualPath:
            return isVirtualPathAllowed(reference.path(), policy, snapshot, intent);
        case Kind::movieID:
            return isMovieAllowed(reference.id(), policy, snapshot, intent);
        case Kind::showID:
            return isShowAllowed(reference.id(), policy, snapshot);
        case Kind::episodeID:
            return isEpisodeAllowed(reference.id(), policy, snapshot, intent);
        case Kind::songID:
            return isSongAllowed(reference.id(), policy, snapshot);
        case Kind::albumID:
            return isAlbumAllowed(reference.id(), policy);
        case Kind::artistID:
            return isArtistAllowed(reference.id(), policy);
    }
    return false;
}

bool ProfileContentAuthorizer::isMovieAllowed(int64_t movieID, const StoredProfileAccessPolicy& policy,
                                              const ProfileContentPolicySnapshot& snapshot,
                                              Intent intent) const {
    const std::optional<Movie> movie = store_->getMovie(movieID);
    if (!movie || !isMovieRatingAllowed(movie->rating, policy)) return false;
    return copyGate(hasVisibleFile(store_->getFilesForMovie(movieID), policy, snapshot), policy, intent);
}

bool ProfileContentAuthorizer::isEpisodeAllowed(int64_t episodeID, const StoredProfileAccessPolicy& policy,
                                                const ProfileContentPolicySnapshot& snapshot,
                                                Intent intent) const {
    if (!isEpisodeShowRatingAllowed(episodeID, policy)) return false;
    if (!copyGate(true, policy, intent)) return false;
    const std::optional<Episode> episode = store_->getEpisode(episodeID);
    if (!episode) return false;
    if ((isYouTubeEpisode(*episode) && policy.allowYouTube) ||
        (isPodcastEpisode(*episode) && policy.allowPodcasts)) {
        return true;
    }
    return hasVisibleFile(store_->getFilesForEpisode(episodeID), policy, snapshot);
}

bool ProfileContentAuthorizer::isSongAllowed(int64_t songID, const StoredProfileAccessPolicy& policy,
                                             const ProfileContentPolicySnapshot& snapshot) const {
    if (!policy.allowMusic) return false;
    if (!store_->getSong(songID)) return false;
    return hasVisibleFile(store_->getFilesForSong(songID), policy, snapshot);
}

bool ProfileContentAuthorizer::folderRulesAllowFile(const std::string& locationID, const std::string& path,
                                                    const StoredProfileAccessPolicy& policy,
                                                    const ProfileContentPolicySnapshot& snapshot) const {
    return folderRulesAllow(locationID, path, policy, snapshot.folderRules,
                            isCaseInsensitiveLocation(locationID));
}

bool ProfileContentAuthorizer::hasVisibleFile(const std::vector<MediaFile>& files,
                                              const StoredProfileAccessPolicy& policy,
                                              const ProfileContentPolicySnapshot& snapshot) const {
    // Index rows carry the indexed form of their paths: only the folder rules are left to judge,
    // the catalogue item itself was judged before.
    for (const MediaFile& file : files) {
        if (folderRulesAllowFile(file.locationId, file.path, policy, snapshot)) return true;
    }
    return false;
}

std::vector<FileKey> ProfileContentAuthorizer::visibleFileKeys(
    const std::vector<MediaFile>& files, const StoredProfileAccessPolicy& policy,
    const ProfileContentPolicySnapshot& snapshot) const {
    std::vector<FileKey> keys;
    for (const MediaFile& file : files) {
        if (folderRulesAllowFile(file.locationId, file.path, policy, snapshot)) {
            keys.push_back(FileKey{file.locationId, file.path});
        }
    }
    return keys;
}

bool ProfileContentAuthorizer::isIndexedFileAllowed(const MediaFile& file,
                                                    const StoredProfileAccessPolicy& policy) const {
    if (!file.id) return policyFileCategoryAllows(file.path, policy);
    if (const std::optional<int64_t> movieID = store_->getMovieIdForFile(*file.id)) {
        const std::optional<Movie> movie = store_->getMovie(*movieID);
        return movie && isMovieRatingAllowed(movie->rating, policy);
    }
    if (const std::optional<int64_t> episodeID = store_->getEpisodeIdForFile(*file.id)) {
        return isEpisodeShowRatingAllowed(*episodeID, policy);
    }
    if (const std::optional<int64_t> songID = store_->getSongIdForFile(*file.id)) {
        return policy.allowMusic && store_->getSong(*songID).has_value();
    }
    return policyFileCategoryAllows(file.path, policy);
}

bool ProfileContentAuthorizer::isFileAllowed(const std::string& locationID, const std::string& path,
                                             const StoredProfileAccessPolicy& policy,
                                             const ProfileContentPolicySnapshot& snapshot,
                                             Intent intent) const {
    if (!folderRulesAllowFile(locationID, path, policy, snapshot)) return false;
    const std::string normal = normalPath(path);
    // The indexed form of the path decides: the row stored under exactly this path, or on a
    // case-insensitive location every row whose path names the same item in another case.
    if (const std::optional<MediaFile> file = store_->getFile(FileKey{locationID, normal})) {
        if (!folderRulesAllowFile(file->locationId, file->path, policy, snapshot)) return false;
        return copyGate(isIndexedFileAllowed(*file, policy), policy, intent);
    }
    if (!isCaseInsensitiveLocation(locationID))
        return copyGate(policyFileCategoryAllows(normal, policy), policy, intent);

    const std::string wanted = dropboxComparisonKey(normal, false);
    bool found = false;
    for (const ProfileContentIndexedFileCandidate& candidate : store_->locationFileCandidates(locationID)) {
        if (dropboxComparisonKey(candidate.fileKey.path, false) != wanted) continue;
        found = true;
        if (!candidatePassesEveryLink(candidate, policy, snapshot)) return false;
    }
    if (!found) return copyGate(policyFileCategoryAllows(path, policy), policy, intent);
    return copyGate(true, policy, intent);
}

bool ProfileContentAuthorizer::candidatePassesEveryLink(const ProfileContentIndexedFileCandidate& candidate,
                                                        const StoredProfileAccessPolicy& policy,
                                                        const ProfileContentPolicySnapshot& snapshot) const {
    if (!folderRulesAllowFile(candidate.fileKey.locationId, candidate.fileKey.path, policy, snapshot))
        return false;
    if (candidate.hasMovieLink && !isMovieRatingAllowed(candidate.movieRating, policy)) return false;
    if (candidate.hasEpisodeLink && !isTVRatingAllowed(candidate.showRating, policy)) return false;
    if (candidate.hasSongLink) return policy.allowMusic;
    if (!candidate.hasMovieLink && !candidate.hasEpisodeLink) {
        return policyFileCategoryAllows(candidate.fileKey.path, policy);
    }
    return true;
}

bool ProfileContentAuthorizer::candidatePassesFirstLink(const ProfileContentIndexedFileCandidate& candidate,
                                                        const StoredProfileAccessPolicy& policy,
                                                        const ProfileContentPolicySnapshot& snapshot) const {
    if (!folderRulesAllowFile(candidate.fileKey.locationId, candidate.fileKey.path, policy, snapshot))
        return false;
    if (candidate.hasMovieLink) return isMovieRatingAllowed(candidate.movieRating, policy);
    if (candidate.hasEpisodeLink) return isTVRatingAllowed(candidate.showRating, policy);
    if (candidate.hasSongLink) return policy.allowMusic;
    return policyFileCategoryAllows(candidate.fileKey.path, policy);
}

std::optional<bool> ProfileContentAuthorizer::indexedFolderVisibility(
    const std::string& locationID, const std::string& path, const StoredProfileAccessPolicy& policy,
    const ProfileContentPolicySnapshot& snapshot, int64_t limit) const {
    if (limit < 1) return std::nullopt;
    // The index holds each path in one letter case: a folder named in another case would find
    // nothing, so the index cannot answer for such locations.
    if (isCaseInsensitiveLocation(locationID)) return std::nullopt;
    const std::optional<std::vector<ProfileContentIndexedFileCandidate>> candidates =
        store_->indexedFileCandidates(FileKey{locationID, normalPath(path)}, limit + 1);
    if (!candidates) return std::nullopt;
    const std::size_t examined = std::min<std::size_t>(candidates->size(), static_cast<std::size_t>(limit));
    for (std::size_t index = 0; index < examined; ++index) {
        if (candidatePassesFirstLink((*candidates)[index], policy, snapshot)) return true;
    }
    if (candidates->size() > static_cast<std::size_t>(limit)) return std::nullopt;
    return false;
}

std::vector<FileKey> ProfileContentAuthorizer::visibleMovieFileKeys(int64_t movieID,
                                                                    const std::string& profileID) const {
    const ProfileContentPolicySnapshot snapshot = policyResolver_->snapshot(profileID);
    const std::vector<MediaFile> files = store_->getFilesForMovie(movieID);
    if (!snapshot.restricts()) return allFileKeys(files);
    const std::optional<Movie> movie = store_->getMovie(movieID);
    if (!movie || !isMovieRatingAllowed(movie->rating, *snapshot.policy)) return {};
    return visibleFileKeys(files, *snapshot.policy, snapshot);
}

std::vector<FileKey> ProfileContentAuthorizer::visibleEpisodeFileKeys(int64_t episodeID,
                                                                      const std::string& profileID) const {
    const ProfileContentPolicySnapshot snapshot = policyResolver_->snapshot(profileID);
    const std::vector<MediaFile> files = store_->getFilesForEpisode(episodeID);
    if (!snapshot.restricts()) return allFileKeys(files);
    const std::optional<Episode> episode = store_->getEpisode(episodeID);
    if (!episode) return {};
    const std::optional<Show> show = store_->getShow(episode->showId);
    if (!show || !isTVRatingAllowed(show->rating, *snapshot.policy)) return {};
    return visibleFileKeys(files, *snapshot.policy, snapshot);
}

}  // namespace quillmoor
