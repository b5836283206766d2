#pragma once

#include "store/DataStore+LiveSources.h"
#include "store/StoreArea.h"

namespace quillmoor {

// The store's area for channels, IPTV providers, cameras and radio stations: the operations of
// `LiveSourcesDataStore` on the store's connection core.
class LiveSourceStore : public virtual LiveSourcesDataStore, protected StoreArea {
  public:
    LiveSourceStore(StoreConnection& core, DataStore& store) : StoreArea(core, store) {}

    // Records of the camera and radio station areas, also reachable as SQLiteDataStore::CameraRow etc.
    using CameraRow = ::quillmoor::CameraRow;
    using CameraInsert = ::quillmoor::CameraInsert;
    using RadioStationRow = ::quillmoor::RadioStationRow;
    using RadioStationInsert = ::quillmoor::RadioStationInsert;

    // Channels: one `channels` row plus seven junction tables per channel.
    std::vector<Channel> getAllChannels() override;
    void createChannel(const Channel& channel) override;
    void updateChannel(const Channel& channel) override;
    void deleteChannel(const std::string& id) override;
    std::vector<MoviePickerEntry> getAllMoviesForPicker() override;
    std::vector<ShowPickerEntry> getAllShowsForPicker() override;
    std::vector<int64_t> findMovieIdsByTitle(const std::string& title) override;
    std::vector<int64_t> findShowIdsByTitle(const std::string& title) override;

    // IPTV providers and categories.
    std::vector<IPTVProviderRow> getIPTVProviders() override;
    void upsertIPTVProvider(const IPTVProviderUpsert& provider) override;
    void setIPTVProviderSyncResult(const std::string& providerId, double lastSyncedAt,
                                   const std::optional<std::string>& lastSyncError) override;
    bool deleteIPTVProvider(const std::string& id) override;
    std::vector<IPTVCategoryRow> getIPTVCategories(const std::string& providerId) override;
    std::unordered_map<std::string, int64_t> upsertIPTVCategories(
        const std::string& providerId, const std::vector<IPTVCategoryUpsert>& categories) override;
    int64_t pruneIPTVCategories(const std::string& providerId,
                                const std::unordered_set<std::string>& keepingExternalIDs) override;

    // IPTV channels.
    std::vector<IPTVChannelRow> getIPTVChannels(const std::string& providerId,
                                                std::optional<int64_t> categoryId, int64_t offset,
                                                int64_t limit) override;
    int64_t countIPTVChannels(const std::string& providerId, std::optional<int64_t> categoryId) override;
    std::optional<IPTVChannelRow> getIPTVChannel(int64_t id) override;
    void upsertIPTVChannels(const std::string& providerId, const std::vector<IPTVChannelUpsert>& channels,
                            const std::unordered_map<std::string, int64_t>& categoryIdLookup) override;
    int64_t pruneIPTVChannels(const std::string& providerId,
                              const std::unordered_set<std::string>& keepingExternalIDs) override;

    // IPTV programme guide.
    void upsertIPTVEPGPrograms(const std::string& providerId,
                               const std::vector<IPTVEPGProgramUpsert>& programs) override;
    IPTVEPGNowNext getIPTVEPGNowNext(int64_t channelId, double now) override;
    int64_t pruneIPTVEPGProgramsForMissingTVGIDs(
        const std::string& providerId, const std::unordered_set<std::string>& keepingTvgIDs) override;
    int64_t pruneIPTVEPGProgramsOlderThan(const std::string& providerId, double cutoff) override;

    // Cameras.
    std::vector<CameraRow> getCameras() override;
    std::optional<CameraRow> getCamera(int64_t id) override;
    int64_t addCamera(const CameraInsert& camera, double addedAt) override;
    bool removeCamera(int64_t id) override;
    bool saveCameraEdit(int64_t id, const std::string& name, const std::string& rtspURL,
                        const std::optional<std::string>& username, const std::string& transport,
                        bool acceptInvalidCerts, bool connectionChanged,
                        const std::optional<CameraProbeResult>& probeResult) override;
    void touchCameraPlayed(int64_t id, double at) override;
    void setCameraUnavailable(int64_t id, const std::optional<std::string>& reason) override;
    static CameraRow parseCameraRow(const SQLRow& row);

    // Saved radio stations.
    std::vector<RadioStationRow> getRadioStations() override;
    std::optional<RadioStationRow> getRadioStation(int64_t id) override;
    std::optional<RadioStationRow> findRadioStation(const std::string& stationUUID) override;
    int64_t addRadioStation(const RadioStationInsert& station, double addedAt) override;
    bool removeRadioStation(int64_t id) override;
    bool renameRadioStation(int64_t id, const std::string& name) override;
    void touchRadioStationPlayed(int64_t id, double at) override;
    void setRadioStationUnavailable(int64_t id, const std::optional<std::string>& reason) override;
    static RadioStationRow parseRadioStationRow(const SQLRow& row);

    // Channel upkeep of the playlist and profile deletions (see `StoreArea`).
    std::vector<std::string> getChannelIDsForPlaylistID(int64_t playlistID) {
        return channelIDsOfPlaylist(playlistID);
    }
    std::vector<std::string> getChannelIDsForProfileID(const std::string& profileID) {
        return channelIDsOfProfile(profileID);
    }
    void updateSortOrderForChannelsWithoutPlaylistSources(const std::vector<std::string>& channelIDs) {
        resetOrderOfChannelsWithoutPlaylistSources(channelIDs);
    }

  private:
    // A keep-list prune of one provider's rows: counts with `countSql`, runs `deleteSql` (which
    // reads the kept keys from temp.live_source_keep_keys), counts again and returns the difference,
    // all in one transaction. Both statements bind the provider id only.
    int64_t pruneKeepingKeys(const std::string& countSql, const std::string& deleteSql,
                             const std::string& providerId, const std::unordered_set<std::string>& keys);
    Channel parseChannelRow(const SQLRow& row, const std::string& channelId);
    std::vector<ChannelPlaylistSource> validateChannelSources(const Channel& channel, bool isCreate);
    std::vector<ChannelPlaylistSource> validatePlaylistSources(
        const std::vector<ChannelPlaylistSource>& sources);
    std::vector<int64_t> validateYouTubeSources(const std::vector<ChannelYouTubeSource>& sources);
    void writeChannelJunctions(const std::string& idText, const Channel& channel,
                               const std::vector<ChannelPlaylistSource>& playlistSources,
                               const std::vector<int64_t>& youtubeIDs);
    int64_t countScalar(const std::string& sql, const std::vector<SQLValue>& bindings);
};

}  // namespace quillmoor
