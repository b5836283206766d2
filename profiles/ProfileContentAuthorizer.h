#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "profiles/ProfileContentPolicy.h"
#include "store/CatalogueRecords.h"
#include "store/DataStore+Files.h"
#include "store/ShowSongYouTubeRecords.h"

namespace quillmoor {

class ProfileContentAuthorizationStore;
class ProfileContentPolicyResolver;

// A rating text as the profile editor stored it: trimmed, compared without regard to letter
// case with the rating's own text ("PG-13", "TV-Y7", "NR" ...); nothing else is accepted.
std::optional<MovieRating> movieRatingFromRatingString(std::string_view text);
std::optional<TVRating> tvRatingFromRatingString(std::string_view text);
// A file judged by its extension alone: audio follows allowMusic, pictures allowPhotos, anything
// else allowUnknownVideo.
bool policyFileCategoryAllows(std::string_view path, const StoredProfileAccessPolicy& policy);
// The form in which a folder rule path and an item path are compared: the canonical folder path,
// and on a case-insensitive location its folded key. None when the path is invalid.
std::optional<std::string> normalizedFolderRulePath(std::string_view path, bool caseInsensitive,
                                                    bool trimmingLastComponent);
bool isYouTubeEpisode(const Episode& episode);
bool isPodcastEpisode(const Episode& episode);

// The kind of a virtual path that names non-file content; a library path has none.
struct ProfileContentVirtualPathKind {
    enum class Kind {
        trailer,
        youtubeEpisode,
        youtubeSubscriptionPoster,
        podcastEpisode,
        podcastSubscriptionPoster,
        iptvChannel,
        iptvLogo,
        radioStation,
        camera,
        photoLibrary,
        coverArt,
    };
    Kind kind;
    // The identifier of trailer, episode and cover-art paths.
    int64_t number = 0;
    // The trimmed identifier of the other kinds; the whole path for the photo library.
    std::string text;
    bool operator==(const ProfileContentVirtualPathKind&) const = default;
};

// Decides whether a profile may see or play a file, a virtual path or a catalogue item. The
// callers ask only when the profile's snapshot restricts content (ProfileContentPolicySnapshot::
// restricts); the decisions do not look at restrictionsEnabled themselves.
//
// Immutable after construction and safe from any thread. Every store error is thrown unchanged:
// callers turn it into a refusal.
class ProfileContentAuthorizer {
  public:
    using Intent = ProfileContentAuthorizationIntent;
    // A library virtual path to its location identifier and path relative to the location root;
    // none when the path names no configured location (or tries to leave one).
    using ParseVirtualPath = std::function<std::optional<FileKey>(const std::string& virtualPath)>;
    // True for a location whose paths name the same item whatever their letter case (SMB shares):
    // folder rules then match without regard to case, and a path that is not indexed as sent is
    // looked up under its folded form.
    using IsCaseInsensitiveLocation = std::function<bool(const std::string& locationID)>;

    // Without a resolver a new one over the same store is made.
    ProfileContentAuthorizer(std::shared_ptr<ProfileContentAuthorizationStore> store,
                             std::shared_ptr<ProfileContentPolicyResolver> policyResolver,
                             IsCaseInsensitiveLocation isCaseInsensitiveLocation,
                             ParseVirtualPath parseVirtualPath);

    ProfileContentPolicyResolver& policyResolver() const { return *policyResolver_; }
    bool isCaseInsensitiveLocation(const std::string& locationID) const;

    // --- Decisions ---------------------------------------------------------------------------------
    bool isAllowed(const ProfileContentReference& reference, const StoredProfileAccessPolicy& policy,
                   const ProfileContentPolicySnapshot& snapshot, Intent intent) const;
    bool isFileAllowed(const std::string& locationID, const std::string& path,
                       const StoredProfileAccessPolicy& policy, const ProfileContentPolicySnapshot& snapshot,
                       Intent intent) const;
    bool isMovieAllowed(int64_t movieID, const StoredProfileAccessPolicy& policy,
                        const ProfileContentPolicySnapshot& snapshot, Intent intent) const;
    // Whether some indexed file below the folder is visible: none when the index cannot tell
    // (more than `limit` files examined, or no index answer for the folder).
    std::optional<bool> indexedFolderVisibility(const std::string& locationID, const std::string& path,
                                                const StoredProfileAccessPolicy& policy,
                                                const ProfileContentPolicySnapshot& snapshot,
                                                int64_t limit) const;

    // --- Catalogue items ---------------------------------------------------------------------------
    bool isShowAllowed(int64_t showID, const StoredProfileAccessPolicy& policy,
                       const ProfileContentPolicySnapshot& snapshot) const;
    bool isEpisodeShowRatingAllowed(int64_t episodeID, const StoredProfileAccessPolicy& policy) const;
    bool isAlbumAllowed(int64_t albumID, const StoredProfileAccessPolicy& policy) const;
    bool isArtistAllowed(int64_t artistID, const StoredProfileAccessPolicy& policy) const;

    // --- Virtual paths -----------------------------------------------------------------------------
    static std::optional<ProfileContentVirtualPathKind> classifyVirtualPath(std::string_view path);
    bool isVirtualPathAllowed(const std::string& path, const StoredProfileAccessPolicy& policy,
                              const ProfileContentPolicySnapshot& snapshot, Intent intent) const;
    bool isYouTubeEpisodePathAllowed(int64_t episodeID, const StoredProfileAccessPolicy& policy) const;
    bool isPodcastEpisodePathAllowed(int64_t episodeID, const StoredProfileAccessPolicy& policy) const;

    // --- Visible files (also for profiles without restrictions: then every file) ----------------
    std::vector<FileKey> visibleMovieFileKeys(int64_t movieID, const std::string& profileID) const;
    std::vector<FileKey> visibleEpisodeFileKeys(int64_t episodeID, const std::string& profileID) const;

    // --- Ratings and folder rules (pure) -------------------------------------------------------------
    static bool isMovieRatingAllowed(const std::optional<MovieRating>& rating,
                                     const StoredProfileAccessPolicy& policy);
    static bool isTVRatingAllowed(const std::optional<TVRating>& rating,
                                  const StoredProfileAccessPolicy& policy);
    static bool folderRulesAllow(const std::string& locationID, std::string_view relativePath,
                                 const StoredProfileAccessPolicy& policy,
                                 const std::vector<StoredProfileFolderRule>& rules, bool caseInsensitive);
    static bool folderRulesMayAllowDescendant(const std::string& locationID, std::string_view relativePath,
                                              const StoredProfileAccessPolicy& policy,
                                              const std::vector<StoredProfileFolderRule>& rules,
                                              bool caseInsensitive);

  private:
    // Folder rules of the snapshot on one indexed file, case-insensitive where its location is.
    bool folderRulesAllowFile(const std::string& locationID, const std::string& path,
                              const StoredProfileAccessPolicy& policy,
                              const ProfileContentPolicySnapshot& snapshot) const;
    // The first file of the list that passes the folder rules.
    bool hasVisibleFile(const std::vector<MediaFile>& files, const StoredProfileAccessPolicy& policy,
                        const ProfileContentPolicySnapshot& snapshot) const;
    std::vector<FileKey> visibleFileKeys(const std::vector<MediaFile>& files,
                                         const StoredProfileAccessPolicy& policy,
                                         const ProfileContentPolicySnapshot& snapshot) const;
    // An indexed file judged by its first catalogue link.
    bool isIndexedFileAllowed(const MediaFile& file, const StoredProfileAccessPolicy& policy) const;
    bool isEpisodeAllowed(int64_t episodeID, const StoredProfileAccessPolicy& policy,
                          const ProfileContentPolicySnapshot& snapshot, Intent intent) const;
    bool isSongAllowed(int64_t songID, const StoredProfileAccessPolicy& policy,
                       const ProfileContentPolicySnapshot& snapshot) const;
    bool isEpisodePathAllowed(int64_t episodeID, const StoredProfileAccessPolicy& policy,
                              bool (*isKind)(const Episode&)) const;
    // Every candidate must pass its folder rules and each of its catalogue links.
    bool candidatePassesEveryLink(const ProfileContentIndexedFileCandidate& candidate,
                                  const StoredProfileAccessPolicy& policy,
                                  const ProfileContentPolicySnapshot& snapshot) const;
    // The candidate passes its folder rules and its first catalogue link.
    bool candidatePassesFirstLink(const ProfileContentIndexedFileCandidate& candidate,
                                  const StoredProfileAccessPolicy& policy,
                                  const ProfileContentPolicySnapshot& snapshot) const;

    const std::shared_ptr<ProfileContentAuthorizationStore> store_;
    const std::shared_ptr<ProfileContentPolicyResolver> policyResolver_;
    const IsCaseInsensitiveLocation isCaseInsensitiveLocation_;
    const ParseVirtualPath parseVirtualPath_;
};

}  // namespace quillmoor
