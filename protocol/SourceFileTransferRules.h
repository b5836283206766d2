#pragma once

#include "sourcefiles.pb.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmoor {

// The sizes, offsets and identity check that the source-file information, chunk and copy-stream
// messages agree on, so that every handler reads and answers them alike.
class SourceFileTransferRules {
public:
    // Chunk length that information responses recommend, and the default of chunk reads and of
    // normal copy streams.
    static constexpr int32_t recommendedChunkSize = 1'048'576;
    // Largest chunk that the server returns (normal profile).
    static constexpr int32_t maxChunkSize = 8'388'608;
    // Default and largest chunk of a conservative-relay stream, and the smallest stream chunk a
    // client may ask for.
    static constexpr int32_t relayChunkSize = 262'144;

    // Prefix of the transfer token of a prepared offline audio copy.
    static constexpr std::string_view transferTokenPrefix = "transcoded-audio:";
    // Prefix of a stream identifier that the server makes when the client gave none.
    static constexpr std::string_view generatedSessionPrefix = "source-";

    static constexpr std::string_view fileChangedMessage =
        "The source file changed. Start the copy from the beginning.";
    static constexpr std::string_view offsetBeyondEndMessage =
        "Requested byte offset is beyond the end of the source file.";
    static constexpr std::string_view streamAlreadyActiveMessage =
        "A file copy stream with this session is already active.";

    // Offset at which a chunk read starts: a negative offset counts as 0.
    static int64_t chunkOffset(int64_t requestedOffset);
    // True when a read or stream at `offset` must be refused because it lies past the end of the
    // file (an offset equal to the size is allowed and yields no data).
    static bool offsetBeyondEnd(int64_t offset, int64_t fileSize);
    // Number of bytes a chunk request reads at `offset` (already made non-negative): 1 MiB when the
    // requested length is 0 or negative, at most 8 MiB, and never past the end of the file.
    static int64_t chunkReadLength(int32_t requestedLength, int64_t offset, int64_t fileSize);
    // True when a chunk of `dataLength` bytes at `offset` reaches the end of the file.
    static bool reachesEndOfFile(int64_t offset, int64_t dataLength, int64_t fileSize);

    // The profile a stream runs with: unspecified and undeclared numbers act like the normal one.
    static pb::SourceFileTransferProfile effectiveProfile(pb::SourceFileTransferProfile profile);
    static int32_t profileDefaultChunkSize(pb::SourceFileTransferProfile profile);
    static int32_t profileMaxChunkSize(pb::SourceFileTransferProfile profile);
    // Chunk length a copy stream starts with: the profile default for a preferred size of 0 or
    // less, else the preferred size raised to at least 256 KiB and lowered to the profile maximum.
    static int32_t streamChunkSize(pb::SourceFileTransferProfile profile, int32_t preferredChunkSize);

    // True when the file behind `current` is no longer the one that `expected` describes: the sizes
    // differ while the expected one is above 0, both modification times are above 0 and differ, or
    // both entity tags are non-empty and differ. The content type is not compared, so an absent or
    // all-zero expected fingerprint never reports a change.
    static bool fileChanged(const pb::SourceFileFingerprint& expected, const pb::SourceFileFingerprint& current);
    // Same check for a request field that may be absent.
    template <class Request>
    static bool expectedFingerprintMismatch(const Request& request, const pb::SourceFileFingerprint& current)
    {
        return request.has_expected_fingerprint() && fileChanged(request.expected_fingerprint(), current);
    }

    // The client's stream identifier without surrounding white space; empty when the server has to
    // make one (generatedSessionPrefix followed by a new UUID).
    static std::string trimmedSessionId(std::string_view sessionId);
    // True for the transfer token of a prepared offline audio copy rather than a virtual path.
    static bool isTransferToken(std::string_view path);
};

}  // namespace quillmoor
