#include "store/SQLiteDataStore.h"

namespace quillmoor {

namespace {

constexpr const char* kFingerprintColumns =
    "media_identity_key, file_id, location_id, relative_path, source_revision_key, file_size_bytes, "
    "file_modification_date, entity_tag, opensubtitles_hash, hash_algorithm_version, computed_at";

constexpr const char* kSearchCacheColumns =
    "query_key, provider_type, provider_configuration_id, adapter_schema_version, media_lookup_signature, "
    "normalized_languages, result_count, normalized_results_json, fetched_at, refresh_after, "
    "last_attempt_at, "
    "last_error_code, last_error_message";

constexpr const char* kObjectColumns =
    "content_sha256, object_kind, byte_relative_path, byte_count, original_filename, detected_format, "
    "detected_encoding, parsed_relative_path, parser_schema_version, cue_count, parsed_byte_count, "
    "created_at, "
    "last_verified_at, integrity_state";

constexpr const char* kRemoteAssetColumns =
    "provider_type, provider_remote_subtitle_id, provider_remote_file_id, provider_download_id, "
    "provider_asset_version, downloaded_payload_sha256, subtitle_content_sha256, archive_member_path, "
    "language, "
    "provider_configuration_id, first_downloaded_at";

std::string textOrEmpty(const SQLValue& value) {
    return readText(value).value_or("");
}

SubtitleFileFingerprint fingerprintFromRow(const SQLRow& row) {
    SubtitleFileFingerprint fingerprint;
    fingerprint.mediaIdentityKey = textOrEmpty(row.at(0));
    fingerprint.fileID = sqliteInt64(row.at(1));
    fingerprint.locationID = textOrEmpty(row.at(2));
    fingerprint.relativePath = textOrEmpty(row.at(3));
    fingerprint.sourceRevisionKey = textOrEmpty(row.at(4));
    fingerprint.fileSizeBytes = sqliteInt64(row.at(5));
    fingerprint.fileModificationDate = sqliteDouble(row.at(6));
    fingerprint.entityTag = readText(row.at(7));
    fingerprint.openSubtitlesHash = readText(row.at(8));
    fingerprint.hashAlgorithmVersion = sqliteInt(row.at(9));
    fingerprint.computedAt = sqliteDouble(row.at(10)).value_or(0);
    return fingerprint;
}

SubtitleSearchCacheEntry searchEntryFromRow(const SQLRow& row) {
    SubtitleSearchCacheEntry entry;
    entry.queryKey = textOrEmpty(row.at(0));
    entry.providerType = textOrEmpty(row.at(1));
    entry.providerConfigurationID = readText(row.at(2));
    entry.adapterSchemaVersion = sqliteInt(row.at(3)).value_or(0);
    entry.mediaLookupSignature = textOrEmpty(row.at(4));
    entry.normalizedLanguages = textOrEmpty(row.at(5));
    entry.resultCount = sqliteInt(row.at(6)).value_or(0);
    entry.normalizedResultsJSON = readBytes(row.at(7)).value_or(std::vector<uint8_t>{});
    entry.fetchedAt = sqliteDouble(row.at(8)).value_or(0);
    entry.refreshAfter = sqliteDouble(row.at(9)).value_or(0);
    entry.lastAttemptAt = sqliteDouble(row.at(10)).value_or(0);
    entry.lastErrorCode = readText(row.at(11));
    entry.lastErrorMessage = readText(row.at(12));
    return entry;
}

SubtitleCacheObjectRecord objectFromRow(const SQLRow& row) {
    SubtitleCacheObjectRecord object;
    object.contentSHA256 = textOrEmpty(row.at(0));
    object.objectKind = readText(row.at(1)) == std::optional<std::string>("archive")
                            ? SubtitleCacheObjectKind::archive
                            : SubtitleCacheObjectKind::subtitle;
    object.byteRelativePath = textOrEmpty(row.at(2));
    object.byteCount = sqliteInt64(row.at(3)).value_or(0);
    object.originalFilename = readText(row.at(4));
    object.detectedFormat = textOrEmpty(row.at(5));
    object.detectedEncoding = readText(row.at(6));
    object.parsedRelativePath = readText(row.at(7));
    object.parserSchemaVersion = sqliteInt(row.at(8));
    object.cueCount = sqliteInt(row.at(9));
    object.parsedByteCount = sqliteInt64(row.at(10));
    object.createdAt = sqliteDouble(row.at(11)).value_or(0);
    object.lastVerifiedAt = sqliteDouble(row.at(12));
    object.integrityState = subtitleObjectIntegrityStateFromRawValue(textOrEmpty(row.at(13)))
                                .value_or(SubtitleObjectIntegrityState::valid);
    return object;
}

SubtitleRemoteAssetRecord remoteAssetFromRow(const SQLRow& row) {
    SubtitleRemoteAssetRecord asset;
    asset.providerType = textOrEmpty(row.at(0));
    asset.providerRemoteSubtitleID = textOrEmpty(row.at(1));
    asset.providerRemoteFileID = textOrEmpty(row.at(2));
    asset.providerDownloadID = textOrEmpty(row.at(3));
    asset.providerAssetVersion = textOrEmpty(row.at(4));
    asset.downloadedPayloadSHA256 = textOrEmpty(row.at(5));
    asset.subtitleContentSHA256 = textOrEmpty(row.at(6));
    asset.archiveMemberPath = readText(row.at(7));
    asset.language = textOrEmpty(row.at(8));
    asset.providerConfigurationID = readText(row.at(9));
    asset.firstDownloadedAt = sqliteDouble(row.at(10)).value_or(0);
    return asset;
}

std::vector<int64_t> idsFromRows(const std::vector<SQLRow>& rows) {
    std::vector<int64_t> ids;
    for (const auto& row : rows) {
        if (auto id = sqliteInt64(row.at(0))) ids.push_back(*id);
    }
    return ids;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Source fingerprints and the search cache.

std::optional<SubtitleFileFingerprint> SubtitleStore::getSubtitleFingerprint(
    const std::string& mediaIdentityKey) {
    return performRead(
        "Failed to fetch subtitle fingerprint: ", [&]() -> std::optional<SubtitleFileFingerprint> {
            auto rows = query(std::string("SELECT ") + kFingerprintColumns +
                                  " FROM subtitle_file_fingerprints WHERE media_identity_key = ?",
                              {mediaIdentityKey});
            if (rows.empty()) return std::nullopt;
            return fingerprintFromRow(rows.front());
        });
}

void SubtitleStore::upsertSubtitleFingerprint(const SubtitleFileFingerprint& fingerprint) {
    perform("Failed to upsert subtitle fingerprint: ", [&] {
        run(std::string("INSERT OR REPLACE INTO subtitle_file_fingerprints (") + kFingerprintColumns +
                ") VALUES (" + placeholders(11) + ")",
            {fingerprint.mediaIdentityKey, bindValue(fingerprint.fileID), fingerprint.locationID,
             fingerprint.relativePath, fingerprint.sourceRevisionKey, bindValue(fingerprint.fileSizeBytes),
             bindValue(fingerprint.fileModificationDate), bindValue(fingerprint.entityTag),
             bindValue(fingerprint.openSubtitlesHash), bindValue(fingerprint.hashAlgorithmVersion),
             fingerprint.computedAt});
    });
}

std::optional<SubtitleSearchCacheEntry> SubtitleStore::getSubtitleSearchEntry(const std::string& queryKey) {
    return performRead(
        "Failed to fetch subtitle search cache entry: ", [&]() -> std::optional<SubtitleSearchCacheEntry> {
            auto rows = query(std::string("SELECT ") + kSearchCacheColumns +
                                  " FROM subtitle_search_cache WHERE query_key = ?",
                              {queryKey});
            if (rows.empty()) return std::nullopt;
            return searchEntryFromRow(rows.front());
        });
}

void SubtitleStore::upsertSubtitleSearchSuccess(const SubtitleSearchCacheEntry& entry) {
    perform("Failed to store subtitle search result: ", [&] {
        run(std::string("INSERT OR REPLACE INTO subtitle_search_cache (") + kSearchCacheColumns +
                ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, NULL, NULL)",
            {entry.queryKey, entry.providerType, bindValue(entry.providerConfigurationID),
             entry.adapterSchemaVersion, entry.mediaLookupSignature, entry.normalizedLanguages,
             entry.resultCount, entry.normalizedResultsJSON, entry.fetchedAt, entry.refreshAfter,
             entry.lastAttemptAt});
    });
}

bool SubtitleStore::recordSubtitleSearchFailure(const std::string& queryKey, double attemptAt,
                                                const std::string& errorCode,
                                                const std::string& errorMessage) {
    return perform("Failed to record subtitle search failure: ", [&] {
        run("UPDATE subtitle_search_cache SET last_attempt_at = ?, last_error_code = ?, last_error_message = "
            "? "
            "WHERE query_key = ?",
            {attemptAt, errorCode, errorMessage, queryKey});
        return changes() > 0;
    });
}

std::vector<int64_t> SubtitleStore::getMovieIds(int64_t fileId) {
    ReadAccess access(core_);
    try {
        return idsFromRows(
            query("SELECT movie_id FROM movie_files WHERE file_id = ? ORDER BY movie_id", {fileId}));
    } catch (const std::exception& error) {
        throw DataStoreError::queryFailed("Failed to fetch movie links for file: " + describeError(error));
    }
}

std::vector<int64_t> SubtitleStore::getEpisodeIds(int64_t fileId) {
    ReadAccess access(core_);
    try {
        return idsFromRows(
            query("SELECT episode_id FROM episode_files WHERE file_id = ? ORDER BY episode_id", {fileId}));
    } catch (const std::exception& error) {
        throw DataStoreError::queryFailed("Failed to fetch episode links for file: " + describeError(error));
    }
}

// ---------------------------------------------------------------------------------------------
// Cache objects and assets.

std::optional<SubtitleCacheObjectRecord> SubtitleStore::getSubtitleObject(const std::string& contentSHA256) {
    return performRead(
        "Failed to fetch subtitle cache object: ", [&]() -> std::optional<SubtitleCacheObjectRecord> {
            auto rows = query(std::string("SELECT ") + kObjectColumns +
                                  " FROM subtitle_cache_objects WHERE content_sha256 = ?",
                              {contentSHA256});
            if (rows.empty()) return std::nullopt;
            return objectFromRow(rows.front());
        });
}

std::vector<SubtitleCacheObjectRecord> SubtitleStore::listSubtitleObjects() {
    return performRead("Failed to list subtitle cache objects: ", [&] {
        std::vector<SubtitleCacheObjectRecord> objects;
        for (const auto& row : query(std::string("SELECT ") + kObjectColumns +
                                     " FROM subtitle_cache_objects ORDER BY created_at")) {
            objects.push_back(objectFromRow(row));
        }
        return objects;
    });
}

void SubtitleStore::updateSubtitleObjectIntegrity(const std::string& contentSHA256,
                                                  SubtitleObjectIntegrityState state,
                                                  std::optional<double> lastVerifiedAt,
                                                  const std::optional<std::string>& byteRelativePath) {
    perform("Failed to update subtitle object integrity: ", [&] {
        if (byteRelativePath) {
            run("UPDATE subtitle_cache_objects SET integrity_state = ?, last_verified_at = ?, "
                "byte_relative_path = ? "
                "WHERE content_sha256 = ?",
                {std::string(rawValue(state)), bindValue(lastVerifiedAt), *byteRelativePath, contentSHA256});
        } else {
            run("UPDATE subtitle_cache_objects SET integrity_state = ?, last_verified_at = ? WHERE "
                "content_sha256 = ?",
                {std::string(rawValue(state)), bindValue(lastVerifiedAt), contentSHA256});
        }
    });
}

void SubtitleStore::updateSubtitleObjectParsedRepresentation(const std::string& contentSHA256,
                                                             const std::string& parsedRelativePath,
                                                             int64_t parserSchemaVersion, int64_t cueCount,
                                                             int64_t parsedByteCount,
                                                             const std::string& detectedEncoding) {
    perform("Failed to update subtitle parsed representation: ", [&] {
        run("UPDATE subtitle_cache_objects SET parsed_relative_path = ?, parser_schema_version = ?, "
            "cue_count = ?, "
            "parsed_byte_count = ?, detected_encoding = ? WHERE content_sha256 = ? AND object_kind = "
            "'subtitle'",
            {parsedRelativePath, parserSchemaVersion, cueCount, parsedByteCount, detectedEncoding,
             contentSHA256});
    });
}

std::optional<SubtitleRemoteAssetRecord> SubtitleStore::getSubtitleRemoteAsset(
    const std::string& providerType, const std::string& remoteFileID, const std::string& assetVersion) {
    return performRead(
        "Failed to fetch subtitle remote asset: ", [&]() -> std::optional<SubtitleRemoteAssetRecord> {
            auto rows = query(
                std::string("SELECT ") + kRemoteAssetColumns +
                    " FROM subtitle_remote_assets WHERE provider_type = ? AND provider_remote_file_id = ? "
                    "AND provider_asset_version = ?",
                {providerType, remoteFileID, assetVersion});
            if (rows.empty()) return std::nullopt;
            return remoteAssetFromRow(rows.front());
        });
}

std::vector<SubtitleRemoteAssetRecord> SubtitleStore::findSubtitleRemoteAssets(
    const std::string& providerType, const std::string& downloadID, const std::string& assetVersion) {
    return performRead("Failed to find subtitle remote assets: ", [&] {
        std::vector<SubtitleRemoteAssetRecord> assets;
        for (const auto& row : query(std::string("SELECT ") + kRemoteAssetColumns +
                                         " FROM subtitle_remote_assets WHERE provider_type = ? AND "
                                         "provider_download_id = ? AND provider_asset_version = ?",
                                     {providerType, downloadID, assetVersion})) {
            assets.push_back(remoteAssetFromRow(row));
        }
        return assets;
    });
}

std::optional<SubtitleLocalAssetRecord> SubtitleStore::getSubtitleLocalAsset(
    const std::string& locationID, const std::string& relativePath, const std::string& sourceRevisionKey) {
    return performRead(
        "Failed to fetch subtitle local asset: ", [&]() -> std::optional<SubtitleLocalAssetRecord> {
            auto rows = query(
                "SELECT location_id, relative_path, source_revision_key, content_sha256, created_at "
                "FROM subtitle_local_assets "
                "WHERE location_id = ? AND relative_path = ? AND source_revision_key = ?",
                {locationID, relativePath, sourceRevisionKey});
            if (rows.empty()) return std::nullopt;
            const auto& row = rows.front();
            return SubtitleLocalAssetRecord{textOrEmpty(row.at(0)), textOrEmpty(row.at(1)),
                                            textOrEmpty(row.at(2)), textOrEmpty(row.at(3)),
                                            sqliteDouble(row.at(4)).value_or(0)};
        });
}

// The inserts leave a row already stored under the same key unchanged, but only a key conflict is
// passed over: a row that breaks a table check or a foreign key fails the whole commit, so that no
// record is dropped while the commit reports success.
void SubtitleStore::commitSubtitleRecords(std::string_view failurePrefix,
                                          const std::vector<SubtitleCacheObjectRecord>& objects,
                                          const std::function<void()>& insertAssets) {
    Access access(core_);
    try {
        inTransaction(TransactionMode::immediate, [&] {
            const std::string insertObject = std::string("INSERT INTO subtitle_cache_objects (") +
                                             kObjectColumns + ") VALUES (" + placeholders(14) +
                                             ") ON CONFLICT(content_sha256) DO NOTHING";
            for (const auto& object : objects) {
                run(insertObject,
                    {object.contentSHA256, std::string(rawValue(object.objectKind)), object.byteRelativePath,
                     object.byteCount, bindValue(object.originalFilename), object.detectedFormat,
                     bindValue(object.detectedEncoding), bindValue(object.parsedRelativePath),
                     bindValue(object.parserSchemaVersion), bindValue(object.cueCount),
                     bindValue(object.parsedByteCount), object.createdAt, bindValue(object.lastVerifiedAt),
                     std::string(rawValue(object.integrityState))});
            }
            insertAssets();
        });
    } catch (const std::exception& error) {
        fail(failurePrefix, error, std::source_location::current());
    }
}

void SubtitleStore::commitSubtitleLocalRecords(const std::vector<SubtitleCacheObjectRecord>& objects,
                                               const std::vector<SubtitleLocalAssetRecord>& localAssets) {
    commitSubtitleRecords("Failed to commit subtitle local records: ", objects, [&] {
        for (const auto& asset : localAssets) {
            run("INSERT INTO subtitle_local_assets (location_id, relative_path, source_revision_key, "
                "content_sha256, "
                "created_at) VALUES (?, ?, ?, ?, ?) "
                "ON CONFLICT(location_id, relative_path, source_revision_key) DO NOTHING",
                {asset.locationID, asset.relativePath, asset.sourceRevisionKey, asset.contentSHA256,
                 asset.createdAt});
        }
    });
}

void SubtitleStore::commitSubtitleDownloadRecords(
    const std::vector<SubtitleCacheObjectRecord>& objects,
    const std::vector<SubtitleRemoteAssetRecord>& remoteAssets) {
    commitSubtitleRecords("Failed to commit subtitle download records: ", objects, [&] {
        const std::string insertAsset = std::string("INSERT INTO subtitle_remote_assets (") +
                                        kRemoteAssetColumns + ") VALUES (" + placeholders(11) +
                                        ") ON CONFLICT(provider_type, provider_remote_file_id, "
                                        "provider_asset_version) DO NOTHING";
        for (const auto& asset : remoteAssets) {
            run(insertAsset,
                {asset.providerType, asset.providerRemoteSubtitleID, asset.providerRemoteFileID,
                 asset.providerDownloadID, asset.providerAssetVersion, asset.downloadedPayloadSHA256,
                 asset.subtitleContentSHA256, bindValue(asset.archiveMemberPath), asset.language,
                 bindValue(asset.providerConfigurationID), asset.firstDownloadedAt});
        }
    });
}

}  // namespace quillmoor
