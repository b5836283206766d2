#include "protocol/SourceFileTransferRules.h"

#include "foundation/WhitespaceTrimming.h"

#include <algorithm>

namespace quillmoor {

int64_t SourceFileTransferRules::chunkOffset(int64_t requestedOffset)
{
    return std::max<int64_t>(requestedOffset, 0);
}

bool SourceFileTransferRules::offsetBeyondEnd(int64_t offset, int64_t fileSize)
{
    return offset > fileSize;
}

int64_t SourceFileTransferRules::chunkReadLength(int32_t requestedLength, int64_t offset, int64_t fileSize)
{
    int64_t length = requestedLength <= 0 ? recommendedChunkSize : std::min<int64_t>(requestedLength, maxChunkSize);
    const int64_t remaining = std::max<int64_t>(fileSize - std::max<int64_t>(offset, 0), 0);
    return std::min(length, remaining);
}

bool SourceFileTransferRules::reachesEndOfFile(int64_t offset, int64_t dataLength, int64_t fileSize)
{
    return offset + dataLength >= fileSize;
}

pb::SourceFileTransferProfile SourceFileTransferRules::effectiveProfile(pb::SourceFileTransferProfile profile)
{
    return profile == pb::SOURCE_FILE_TRANSFER_PROFILE_CONSERVATIVE_RELAY ? profile
                                                                          : pb::SOURCE_FILE_TRANSFER_PROFILE_NORMAL;
}

int32_t SourceFileTransferRules::profileDefaultChunkSize(pb::SourceFileTransferProfile profile)
{
    return effectiveProfile(profile) == pb::SOURCE_FILE_TRANSFER_PROFILE_CONSERVATIVE_RELAY ? relayChunkSize
                                                                                            : recommendedChunkSize;
}

int32_t SourceFileTransferRules::profileMaxChunkSize(pb::SourceFileTransferProfile profile)
{
    return effectiveProfile(profile) == pb::SOURCE_FILE_TRANSFER_PROFILE_CONSERVATIVE_RELAY
               ? relayChunkSize
               : maxChunkSize;
}

int32_t SourceFileTransferRules::streamChunkSize(pb::SourceFileTransferProfile profile, int32_t preferredChunkSize)
{
    if (preferredChunkSize <= 0) return profileDefaultChunkSize(profile);
    return std::min(std::max(preferredChunkSize, relayChunkSize), profileMaxChunkSize(profile));
}

bool SourceFileTransferRules::fileChanged(const pb::SourceFileFingerprint& expected,
                                          const pb::SourceFileFingerprint& current)
{
    if (expected.size_bytes() > 0 && expected.size_bytes() != current.size_bytes()) return true;
    if (expected.modified_at_unix_ms() > 0 && current.modified_at_unix_ms() > 0 &&
        expected.modified_at_unix_ms() != current.modified_at_unix_ms()) {
        return true;
    }
    return !expected.entity_tag().empty() && !current.entity_tag().empty() &&
           expected.entity_tag() != current.entity_tag();
}

std::string SourceFileTransferRules::trimmedSessionId(std::string_view sessionId)
{
    return trimmingWhitespaceAndNewlines(sessionId);
}

bool SourceFileTransferRules::isTransferToken(std::string_view path)
{
    return path.substr(0, transferTokenPrefix.size()) == transferTokenPrefix;
}

}  // namespace quillmoor
