#pragma once

#include "store/DataStore+Subtitles.h"
#include "store/StoreArea.h"

namespace quillmoor {

// The store's area for the subtitle cache and subtitle preferences: the operations of `SubtitlesDataStore` on
// the store's connection core.
class SubtitleStore : public virtual SubtitlesDataStore, protected StoreArea {
  public:
    SubtitleStore(StoreConnection& core, DataStore& store) : StoreArea(core, store) {}

    // Source fingerprints and the search cache.
    std::optional<SubtitleFileFingerprint> getSubtitleFingerprint(
        const std::string& mediaIdentityKey) override;
    void upsertSubtitleFingerprint(const SubtitleFileFingerprint& fingerprint) override;
    std::optional<SubtitleSearchCacheEntry> getSubtitleSearchEntry(const std::string& queryKey) override;
    void upsertSubtitleSearchSuccess(const SubtitleSearchCacheEntry& entry) override;
    bool recordSubtitleSearchFailure(const std::string& queryKey, double attemptAt,
                                     const std::string& errorCode, const std::string& errorMessage) override;
    std::vector<int64_t> getMovieIds(int64_t fileId) override;
    std::vector<int64_t> getEpisodeIds(int64_t fileId) override;

    // Cache objects and assets.
    std::optional<SubtitleCacheObjectRecord> getSubtitleObject(const std::string& contentSHA256) override;
    std::vector<SubtitleCacheObjectRecord> listSubtitleObjects() override;
    void updateSubtitleObjectIntegrity(const std::string& contentSHA256, SubtitleObjectIntegrityState state,
                                       std::optional<double> lastVerifiedAt,
                                       const std::optional<std::string>& byteRelativePath) override;
    void updateSubtitleObjectParsedRepresentation(const std::string& contentSHA256,
                                                  const std::string& parsedRelativePath,
                                                  int64_t parserSchemaVersion, int64_t cueCount,
                                                  int64_t parsedByteCount,
                                                  const std::string& detectedEncoding) override;
    std::optional<SubtitleRemoteAssetRecord> getSubtitleRemoteAsset(const std::string& providerType,
                                                                    const std::string& remoteFileID,
                                                                    const std::string& assetVersion) override;
    std::vector<SubtitleRemoteAssetRecord> findSubtitleRemoteAssets(const std::string& providerType,
                                                                    const std::string& downloadID,
                                                                    const std::string& assetVersion) override;
    std::optional<SubtitleLocalAssetRecord> getSubtitleLocalAsset(
        const std::string& locationID, const std::string& relativePath,
        const std::string& sourceRevisionKey) override;
    void commitSubtitleLocalRecords(const std::vector<SubtitleCacheObjectRecord>& objects,
                                    const std::vector<SubtitleLocalAssetRecord>& localAssets) override;
    void commitSubtitleDownloadRecords(const std::vector<SubtitleCacheObjectRecord>& objects,
                                       const std::vector<SubtitleRemoteAssetRecord>& remoteAssets) override;

    // Preferences and per-file choices.
    std::optional<SubtitleProfilePreferences> getSubtitlePreferences(const std::string& profileID) override;
    void upsertSubtitlePreferences(const SubtitleProfilePreferences& preferences) override;
    std::optional<SubtitleProfileSelection> getSubtitleSelection(
        const std::string& profileID, const std::string& locationID, const std::string& relativePath,
        const std::string& sourceRevisionKey) override;
    std::optional<SubtitleProfileSelection> getLatestSubtitleSelection(
        const std::string& profileID, const std::string& locationID,
        const std::string& relativePath) override;
    void upsertSubtitleSelection(const SubtitleProfileSelection& selection) override;

  private:
    // Inserts the objects, then runs `insertAssets`, between "BEGIN IMMEDIATE" and "COMMIT".
    void commitSubtitleRecords(std::string_view failurePrefix,
                               const std::vector<SubtitleCacheObjectRecord>& objects,
                               const std::function<void()>& insertAssets);

  protected:
};

}  // namespace quillmoor
