#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/Records.h"
#include "store/SubtitleCacheRecords.h"

namespace quillmoor {

// Store operations of the subtitle cache index, the subtitle search cache and the profiles'
// subtitle preferences and choices.
class SubtitlesDataStore {
public:
    virtual ~SubtitlesDataStore() = default;

    // Source fingerprints and the search cache.
    virtual std::optional<SubtitleFileFingerprint> getSubtitleFingerprint(const std::string& mediaIdentityKey) = 0;
    virtual void upsertSubtitleFingerprint(const SubtitleFileFingerprint& fingerprint) = 0;
    virtual std::optional<SubtitleSearchCacheEntry> getSubtitleSearchEntry(const std::string& queryKey) = 0;
    virtual void upsertSubtitleSearchSuccess(const SubtitleSearchCacheEntry& entry) = 0;
    // True when an entry with that key was updated; a failure is never stored without an entry.
    virtual bool recordSubtitleSearchFailure(const std::string& queryKey, double attemptAt,
                                             const std::string& errorCode, const std::string& errorMessage) = 0;
    virtual std::vector<int64_t> getMovieIds(int64_t fileId) = 0;
    virtual std::vector<int64_t> getEpisodeIds(int64_t fileId) = 0;

    // Cache objects and assets.
    virtual std::optional<SubtitleCacheObjectRecord> getSubtitleObject(const std::string& contentSHA256) = 0;
    virtual std::vector<SubtitleCacheObjectRecord> listSubtitleObjects() = 0;
    virtual void updateSubtitleObjectIntegrity(const std::string& contentSHA256, SubtitleObjectIntegrityState state,
                                               std::optional<double> lastVerifiedAt,
                                               const std::optional<std::string>& byteRelativePath) = 0;
    virtual void updateSubtitleObjectParsedRepresentation(const std::string& contentSHA256,
                                                          const std::string& parsedRelativePath,
                                                          int64_t parserSchemaVersion, int64_t cueCount,
                                                          int64_t parsedByteCount,
                                                          const std::string& detectedEncoding) = 0;
    virtual std::optional<SubtitleRemoteAssetRecord> getSubtitleRemoteAsset(const std::string& providerType,
                                                                            const std::string& remoteFileID,
                                                                            const std::string& assetVersion) = 0;
    virtual std::vector<SubtitleRemoteAssetRecord> findSubtitleRemoteAssets(const std::string& providerType,
                                                                            const std::string& downloadID,
                                                                            const std::string& assetVersion) = 0;
    virtual std::optional<SubtitleLocalAssetRecord> getSubtitleLocalAsset(const std::string& locationID,
                                                                          const std::string& relativePath,
                                                                          const std::string& sourceRevisionKey) = 0;
    // Objects and their asset rows in one transaction: all rows or none. Rows already stored under
    // the same key stay unchanged; a row that breaks a table check fails the whole commit.
    virtual void commitSubtitleLocalRecords(const std::vector<SubtitleCacheObjectRecord>& objects,
                                            const std::vector<SubtitleLocalAssetRecord>& localAssets) = 0;
    virtual void commitSubtitleDownloadRecords(const std::vector<SubtitleCacheObjectRecord>& objects,
                                               const std::vector<SubtitleRemoteAssetRecord>& remoteAssets) = 0;

    // Preferences and per-file choices.
    virtual std::optional<SubtitleProfilePreferences> getSubtitlePreferences(const std::string& profileID) = 0;
    virtual void upsertSubtitlePreferences(const SubtitleProfilePreferences& preferences) = 0;
    virtual std::optional<SubtitleProfileSelection> getSubtitleSelection(const std::string& profileID,
                                                                         const std::string& locationID,
                                                                         const std::string& relativePath,
                                                                         const std::string& sourceRevisionKey) = 0;
    virtual std::optional<SubtitleProfileSelection> getLatestSubtitleSelection(const std::string& profileID,
                                                                               const std::string& locationID,
                                                                               const std::string& relativePath) = 0;
    virtual void upsertSubtitleSelection(const SubtitleProfileSelection& selection) = 0;
};

}  // namespace quillmoor
