#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "store/CameraRecords.h"
#include "store/ChannelRecords.h"
#include "store/IPTVRecords.h"
#include "store/RadioStationRecords.h"
#include "store/Records.h"

namespace quillmoor {

// Store operations of one area; `DataStore` joins every area's interface.
// Live sources: channel definitions, IPTV catalogues, cameras and saved radio stations.
class LiveSourcesDataStore {
public:
    virtual ~LiveSourcesDataStore() = default;

    // Channels.
    virtual std::vector<Channel> getAllChannels() = 0;
    virtual void createChannel(const Channel& channel) = 0;
    virtual void updateChannel(const Channel& channel) = 0;
    virtual void deleteChannel(const std::string& id) = 0;
    virtual std::vector<MoviePickerEntry> getAllMoviesForPicker() = 0;
    virtual std::vector<ShowPickerEntry> getAllShowsForPicker() = 0;
    virtual std::vector<int64_t> findMovieIdsByTitle(const std::string& title) = 0;
    virtual std::vector<int64_t> findShowIdsByTitle(const std::string& title) = 0;

    // IPTV providers and categories.
    virtual std::vector<IPTVProviderRow> getIPTVProviders() = 0;
    virtual void upsertIPTVProvider(const IPTVProviderUpsert& provider) = 0;
    virtual void setIPTVProviderSyncResult(const std::string& providerId, double lastSyncedAt,
                                           const std::optional<std::string>& lastSyncError) = 0;
    virtual bool deleteIPTVProvider(const std::string& id) = 0;
    virtual std::vector<IPTVCategoryRow> getIPTVCategories(const std::string& providerId) = 0;
    virtual std::unordered_map<std::string, int64_t> upsertIPTVCategories(
        const std::string& providerId, const std::vector<IPTVCategoryUpsert>& categories) = 0;
    virtual int64_t pruneIPTVCategories(const std::string& providerId,
                                        const std::unordered_set<std::string>& keepingExternalIDs) = 0;

    // IPTV channels.
    virtual std::vector<IPTVChannelRow> getIPTVChannels(const std::string& providerId,
                                                        std::optional<int64_t> categoryId, int64_t offset,
                                                        int64_t limit) = 0;
    virtual int64_t countIPTVChannels(const std::string& providerId, std::optional<int64_t> categoryId) = 0;
    virtual std::optional<IPTVChannelRow> getIPTVChannel(int64_t id) = 0;
    virtual void upsertIPTVChannels(const std::string& providerId, const std::vector<IPTVChannelUpsert>& channels,
                                    const std::unordered_map<std::string, int64_t>& categoryIdLookup) = 0;
    virtual int64_t pruneIPTVChannels(const std::string& providerId,
                                      const std::unordered_set<std::string>& keepingExternalIDs) = 0;

    // IPTV programme guide.
    virtual void upsertIPTVEPGPrograms(const std::string& providerId,
                                       const std::vector<IPTVEPGProgramUpsert>& programs) = 0;
    virtual IPTVEPGNowNext getIPTVEPGNowNext(int64_t channelId, double now) = 0;
    virtual int64_t pruneIPTVEPGProgramsForMissingTVGIDs(const std::string& providerId,
                                                         const std::unordered_set<std::string>& keepingTvgIDs) = 0;
    virtual int64_t pruneIPTVEPGProgramsOlderThan(const std::string& providerId, double cutoff) = 0;

    // Cameras.
    virtual std::vector<CameraRow> getCameras() = 0;
    virtual std::optional<CameraRow> getCamera(int64_t id) = 0;
    virtual int64_t addCamera(const CameraInsert& camera, double addedAt) = 0;
    virtual bool removeCamera(int64_t id) = 0;
    virtual bool saveCameraEdit(int64_t id, const std::string& name, const std::string& rtspURL,
                                const std::optional<std::string>& username, const std::string& transport,
                                bool acceptInvalidCerts, bool connectionChanged,
                                const std::optional<CameraProbeResult>& probeResult) = 0;
    virtual void touchCameraPlayed(int64_t id, double at) = 0;
    virtual void setCameraUnavailable(int64_t id, const std::optional<std::string>& reason) = 0;

    // Saved radio stations.
    virtual std::vector<RadioStationRow> getRadioStations() = 0;
    virtual std::optional<RadioStationRow> getRadioStation(int64_t id) = 0;
    virtual std::optional<RadioStationRow> findRadioStation(const std::string& stationUUID) = 0;
    virtual int64_t addRadioStation(const RadioStationInsert& station, double addedAt) = 0;
    virtual bool removeRadioStation(int64_t id) = 0;
    virtual bool renameRadioStation(int64_t id, const std::string& name) = 0;
    virtual void touchRadioStationPlayed(int64_t id, double at) = 0;
    virtual void setRadioStationUnavailable(int64_t id, const std::optional<std::string>& reason) = 0;
};

}  // namespace quillmoor
