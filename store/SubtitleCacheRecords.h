#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmoor {

// Records of the subtitle cache tables. Times are seconds since 1970-01-01 UTC.

enum class SubtitleCacheObjectKind { subtitle, archive };
enum class SubtitleObjectIntegrityState { valid, missing, corrupt, quarantined };
enum class SubtitleSelectionKind { off, embedded, external };
enum class SubtitleHearingImpairedPolicy { include, prefer, avoid };

// Each enumeration is stored as the text of its case name.
std::string_view rawValue(SubtitleCacheObjectKind kind);
std::optional<SubtitleCacheObjectKind> subtitleCacheObjectKindFromRawValue(std::string_view raw);
std::string_view rawValue(SubtitleObjectIntegrityState state);
std::optional<SubtitleObjectIntegrityState> subtitleObjectIntegrityStateFromRawValue(std::string_view raw);
std::string_view rawValue(SubtitleSelectionKind kind);
std::optional<SubtitleSelectionKind> subtitleSelectionKindFromRawValue(std::string_view raw);
std::string_view rawValue(SubtitleHearingImpairedPolicy policy);
std::optional<SubtitleHearingImpairedPolicy> subtitleHearingImpairedPolicyFromRawValue(std::string_view raw);

// The source fingerprint of one playable item (a file, or one playlist of a disc folder).
struct SubtitleFileFingerprint {
    std::string mediaIdentityKey;
    std::optional<int64_t> fileID;
    std::string locationID;
    std::string relativePath;
    std::string sourceRevisionKey;
    std::optional<int64_t> fileSizeBytes;
    std::optional<double> fileModificationDate;
    std::optional<std::string> entityTag;
    std::optional<std::string> openSubtitlesHash;
    std::optional<int64_t> hashAlgorithmVersion;
    double computedAt = 0;

    bool operator==(const SubtitleFileFingerprint&) const = default;
};

// One cached provider search.
struct SubtitleSearchCacheEntry {
    std::string queryKey;
    std::string providerType;
    std::optional<std::string> providerConfigurationID;
    int64_t adapterSchemaVersion = 0;
    std::string mediaLookupSignature;
    std::string normalizedLanguages;
    int64_t resultCount = 0;
    std::vector<uint8_t> normalizedResultsJSON;
    double fetchedAt = 0;
    double refreshAfter = 0;
    double lastAttemptAt = 0;
    std::optional<std::string> lastErrorCode;
    std::optional<std::string> lastErrorMessage;

    bool operator==(const SubtitleSearchCacheEntry&) const = default;
};

// One content-addressed object of the subtitle cache.
struct SubtitleCacheObjectRecord {
    std::string contentSHA256;
    SubtitleCacheObjectKind objectKind = SubtitleCacheObjectKind::subtitle;
    std::string byteRelativePath;
    int64_t byteCount = 0;
    std::optional<std::string> originalFilename;
    std::string detectedFormat;
    std::optional<std::string> detectedEncoding;
    std::optional<std::string> parsedRelativePath;
    std::optional<int64_t> parserSchemaVersion;
    std::optional<int64_t> cueCount;
    std::optional<int64_t> parsedByteCount;
    double createdAt = 0;
    std::optional<double> lastVerifiedAt;
    SubtitleObjectIntegrityState integrityState = SubtitleObjectIntegrityState::valid;

    bool operator==(const SubtitleCacheObjectRecord&) const = default;
};

// One downloaded provider file and the subtitle object used from it.
struct SubtitleRemoteAssetRecord {
    std::string providerType;
    std::string providerRemoteSubtitleID;
    std::string providerRemoteFileID;
    std::string providerDownloadID;
    std::string providerAssetVersion;
    std::string downloadedPayloadSHA256;
    std::string subtitleContentSHA256;
    std::optional<std::string> archiveMemberPath;
    std::string language;
    std::optional<std::string> providerConfigurationID;
    double firstDownloadedAt = 0;

    bool operator==(const SubtitleRemoteAssetRecord&) const = default;
};

// One revision of a local subtitle file and its content.
struct SubtitleLocalAssetRecord {
    std::string locationID;
    std::string relativePath;
    std::string sourceRevisionKey;
    std::string contentSHA256;
    double createdAt = 0;

    bool operator==(const SubtitleLocalAssetRecord&) const = default;
};

// A profile's subtitle preferences.
struct SubtitleProfilePreferences {
    std::string profileID;
    std::vector<std::string> preferredLanguages;
    SubtitleHearingImpairedPolicy hearingImpairedPolicy = SubtitleHearingImpairedPolicy::include;
    bool includeMachineTranslated = false;
    double createdAt = 0;
    double updatedAt = 0;

    bool operator==(const SubtitleProfilePreferences&) const = default;
};

// A profile's subtitle choice for one revision of one video file.
struct SubtitleProfileSelection {
    std::string profileID;
    std::string locationID;
    std::string relativePath;
    std::string sourceRevisionKey;
    SubtitleSelectionKind kind = SubtitleSelectionKind::off;
    std::optional<int64_t> embeddedTrackIndex;
    std::optional<std::string> externalContentSHA256;
    double selectedAt = 0;

    bool operator==(const SubtitleProfileSelection&) const = default;
};

}  // namespace quillmoor
