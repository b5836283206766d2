#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/ProfileStoreTypes.h"
#include "store/Records.h"

namespace quillmoor {

class KeychainHelper;

// Store operations of one area; `DataStore` joins every area's interface.
class ProfilesDataStore {
  public:
    virtual ~ProfilesDataStore() = default;

    // Profiles. Names and avatar identifiers are trimmed; the identifier is the caller's.
    virtual std::optional<Profile> getProfile(const std::string& id) = 0;
    virtual std::vector<Profile> listProfiles() = 0;
    virtual Profile createProfile(const std::string& id, const std::string& name,
                                  const std::string& iconName) = 0;
    virtual Profile updateProfile(const std::string& id, const std::string& name,
                                  const std::string& iconName) = 0;
    // Removes the profile with every row that hangs on it and its pass-code verifier.
    virtual void deleteProfile(const std::string& id) = 0;
    // Folds the source profile's history, playlists, statistics and searches into the destination
    // and deletes the source (one transaction), then drops the source's pass-code verifier. The
    // caller updates the devices that referred to the source.
    virtual void mergeProfile(const std::string& sourceID, const std::string& destinationID) = 0;

    // Access policies and folder rules.
    virtual std::optional<StoredProfileAccessPolicy> getAccessPolicy(const std::string& profileID) = 0;
    virtual std::vector<StoredProfileFolderRule> listFolderRules(const std::string& profileID) = 0;
    virtual ProfileAccessPolicyReplacement replaceAccessPolicy(
        const StoredProfileAccessPolicy& policy, const std::vector<StoredProfileFolderRule>& folderRules) = 0;
    virtual int64_t clearFolderRulesForLocation(const std::string& locationID) = 0;

    // Pass codes (salted verifiers in the keychain, the flag in `profiles`).
    virtual void setPasscode(const std::string& profileID, const std::string& passcode) = 0;
    virtual void clearPasscode(const std::string& profileID) = 0;
    virtual bool verifyPasscode(const std::string& profileID, const std::string& passcode) = 0;

    // Play history.
    virtual void upsertPlayHistory(const std::string& profileID, const std::string& filePath,
                                   const std::string& mediaType, double offsetSeconds,
                                   const PlayHistoryLinks& links) = 0;
    virtual bool upsertPlayHistoryForActivePodcastEpisode(const std::string& profileID, int64_t episodeID,
                                                          int64_t expectedShowID,
                                                          int64_t expectedSubscriptionID,
                                                          const std::string& expectedGUID,
                                                          double offsetSeconds) = 0;
    virtual bool upsertPlayHistoryForActiveYouTubeEpisode(const std::string& profileID, int64_t episodeID,
                                                          int64_t expectedShowID,
                                                          int64_t expectedSubscriptionID,
                                                          const std::string& expectedVideoID,
                                                          double offsetSeconds) = 0;
    virtual std::vector<PlayHistoryRecord> getPlayHistory(const std::string& profileID,
                                                          const std::optional<std::string>& mediaType,
                                                          int64_t limit) = 0;
    virtual std::optional<PlayHistoryRecord> getPlayHistoryItem(const std::string& profileID,
                                                                const std::string& filePath) = 0;
    virtual bool deletePlayHistory(const std::string& profileID, const std::string& filePath) = 0;
    virtual bool updatePlaybackOffset(const std::string& profileID, const std::string& filePath,
                                      double offsetSeconds) = 0;
    virtual std::unordered_map<int64_t, double> getEpisodeWatchProgress(const std::string& profileID,
                                                                        int64_t showID) = 0;

    // Playlists.
    virtual std::vector<PlaylistRecord> getPlaylists(const std::string& profileID) = 0;
    virtual PlaylistRecord createPlaylist(const std::string& profileID, const std::string& name,
                                          const std::string& type,
                                          const std::optional<std::string>& iconName) = 0;
    virtual PlaylistRecord getOrCreateFavoritesPlaylist(const std::string& profileID) = 0;
    virtual bool updatePlaylist(int64_t id, const std::string& profileID, const std::string& name,
                                const std::optional<std::string>& iconName) = 0;
    virtual bool deletePlaylist(int64_t id, const std::string& profileID) = 0;
    virtual bool addPlaylistItem(int64_t playlistID, const std::string& profileID,
                                 const std::string& itemType, int64_t itemID) = 0;
    virtual bool removePlaylistItem(int64_t playlistID, const std::string& profileID,
                                    const std::string& itemType, int64_t itemID) = 0;
    virtual std::vector<PlaylistItemRecord> getPlaylistItems(int64_t playlistID,
                                                             const std::string& profileID) = 0;
    virtual std::vector<PlaylistRecord> getItemPlaylists(const std::string& profileID,
                                                         const std::string& itemType, int64_t itemID) = 0;
    virtual bool reorderPlaylistItems(int64_t playlistID, const std::string& profileID,
                                      const std::vector<int64_t>& orderedItemIDs) = 0;

    // Watch statistics.
    virtual void incrementWatchStats(const std::string& profileID, const std::string& mediaType,
                                     double watchTimeSeconds) = 0;
    virtual std::optional<WatchStatsRecord> getWatchStats(const std::string& profileID) = 0;
    virtual std::optional<std::string> getMediaTypeForFile(const std::string& profileID,
                                                           const std::string& virtualPath) = 0;

    // Search history (newest first, at most 25 per profile).
    virtual std::vector<SearchHistoryRecord> recordSearchHistory(
        const std::string& profileID, const std::vector<SearchHistoryQuery>& queries) = 0;
    virtual std::vector<SearchHistoryRecord> getSearchHistory(const std::string& profileID) = 0;
    virtual std::vector<SearchHistoryRecord> clearSearchHistory(const std::string& profileID,
                                                                const std::optional<std::string>& mode,
                                                                const std::optional<std::string>& query) = 0;
};

}  // namespace quillmoor
