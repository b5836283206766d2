#pragma once

#include "store/DataStore+Profiles.h"
#include "store/StoreArea.h"

namespace quillmoor {

// The store's area for profiles, pass codes, access policies, play history and search history: the operations
// of `ProfilesDataStore` on the store's connection core.
class ProfileStore : public virtual ProfilesDataStore, protected StoreArea {
  public:
    ProfileStore(StoreConnection& core, DataStore& store) : StoreArea(core, store) {}

    // Profiles. Names and avatar identifiers are trimmed; the identifier is the caller's.
    std::optional<Profile> getProfile(const std::string& id) override;
    std::vector<Profile> listProfiles() override;
    Profile createProfile(const std::string& id, const std::string& name,
                          const std::string& iconName) override;
    Profile updateProfile(const std::string& id, const std::string& name,
                          const std::string& iconName) override;
    // Removes the profile with every row that hangs on it and its pass-code verifier.
    void deleteProfile(const std::string& id) override;
    void mergeProfile(const std::string& sourceID, const std::string& destinationID) override;

    // Access policies and folder rules.
    std::optional<StoredProfileAccessPolicy> getAccessPolicy(const std::string& profileID) override;
    std::vector<StoredProfileFolderRule> listFolderRules(const std::string& profileID) override;
    ProfileAccessPolicyReplacement replaceAccessPolicy(
        const StoredProfileAccessPolicy& policy,
        const std::vector<StoredProfileFolderRule>& folderRules) override;
    int64_t clearFolderRulesForLocation(const std::string& locationID) override;

    // Pass codes (salted verifiers in the keychain, the flag in `profiles`).
    void setPasscode(const std::string& profileID, const std::string& passcode) override;
    void clearPasscode(const std::string& profileID) override;
    bool verifyPasscode(const std::string& profileID, const std::string& passcode) override;

    // Play history.
    void upsertPlayHistory(const std::string& profileID, const std::string& filePath,
                           const std::string& mediaType, double offsetSeconds,
                           const PlayHistoryLinks& links) override;
    bool upsertPlayHistoryForActivePodcastEpisode(const std::string& profileID, int64_t episodeID,
                                                  int64_t expectedShowID, int64_t expectedSubscriptionID,
                                                  const std::string& expectedGUID,
                                                  double offsetSeconds) override;
    bool upsertPlayHistoryForActiveYouTubeEpisode(const std::string& profileID, int64_t episodeID,
                                                  int64_t expectedShowID, int64_t expectedSubscriptionID,
                                                  const std::string& expectedVideoID,
                                                  double offsetSeconds) override;
    std::vector<PlayHistoryRecord> getPlayHistory(const std::string& profileID,
                                                  const std::optional<std::string>& mediaType,
                                                  int64_t limit) override;
    std::optional<PlayHistoryRecord> getPlayHistoryItem(const std::string& profileID,
                                                        const std::string& filePath) override;
    bool deletePlayHistory(const std::string& profileID, const std::string& filePath) override;
    bool updatePlaybackOffset(const std::string& profileID, const std::string& filePath,
                              double offsetSeconds) override;
    std::unordered_map<int64_t, double> getEpisodeWatchProgress(const std::string& profileID,
                                                                int64_t showID) override;

    // Playlists.
    std::vector<PlaylistRecord> getPlaylists(const std::string& profileID) override;
    PlaylistRecord createPlaylist(const std::string& profileID, const std::string& name,
                                  const std::string& type,
                                  const std::optional<std::string>& iconName) override;
    PlaylistRecord getOrCreateFavoritesPlaylist(const std::string& profileID) override;
    bool updatePlaylist(int64_t id, const std::string& profileID, const std::string& name,
                        const std::optional<std::string>& iconName) override;
    bool deletePlaylist(int64_t id, const std::string& profileID) override;
    bool addPlaylistItem(int64_t playlistID, const std::string& profileID, const std::string& itemType,
                         int64_t itemID) override;
    bool removePlaylistItem(int64_t playlistID, const std::string& profileID, const std::string& itemType,
                            int64_t itemID) override;
    std::vector<PlaylistItemRecord> getPlaylistItems(int64_t playlistID,
                                                     const std::string& profileID) override;
    std::vector<PlaylistRecord> getItemPlaylists(const std::string& profileID, const std::string& itemType,
                                                 int64_t itemID) override;
    bool reorderPlaylistItems(int64_t playlistID, const std::string& profileID,
                              const std::vector<int64_t>& orderedItemIDs) override;

    // Watch statistics.
    void incrementWatchStats(const std::string& profileID, const std::string& mediaType,
                             double watchTimeSeconds) override;
    std::optional<WatchStatsRecord> getWatchStats(const std::string& profileID) override;
    std::optional<std::string> getMediaTypeForFile(const std::string& profileID,
                                                   const std::string& virtualPath) override;

    // Search history (newest first, at most 25 per profile).
    std::vector<SearchHistoryRecord> recordSearchHistory(
        const std::string& profileID, const std::vector<SearchHistoryQuery>& queries) override;
    std::vector<SearchHistoryRecord> getSearchHistory(const std::string& profileID) override;
    std::vector<SearchHistoryRecord> clearSearchHistory(const std::string& profileID,
                                                        const std::optional<std::string>& mode,
                                                        const std::optional<std::string>& query) override;
    // The keychain that holds the pass-code verifiers (`KeychainHelper::shared()` unless set).
    void setPasscodeKeychain(KeychainHelper& keychain);

  protected:
    KeychainHelper& passcodeKeychain();

    std::optional<StoredProfileAccessPolicy> readAccessPolicy(const std::string& profileID);
    std::vector<StoredProfileFolderRule> readFolderRules(const std::string& profileID);
    void writePlayHistoryRow(const std::string& profileID, const std::string& mediaType,
                             const std::string& filePath, double offsetSeconds,
                             const PlayHistoryLinks& links);
    bool upsertGuardedVirtualEpisodeHistory(std::string_view failurePrefix, bool podcast,
                                            const std::string& profileID, int64_t episodeID,
                                            int64_t expectedShowID, int64_t expectedSubscriptionID,
                                            const std::string& expectedIdentity, double offsetSeconds);
    std::vector<SearchHistoryRecord> readSearchHistory(const std::string& profileID);

    KeychainHelper* passcodeKeychain_ = nullptr;
};

}  // namespace quillmoor
