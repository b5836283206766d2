#include "protocol/SourceFileTransferRules.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

using Rules = SourceFileTransferRules;

TEST(SourceFileTransferRules, ChunkReadsUseTheDefaultTheCapAndTheEndOfFile)
{
    const int64_t big = 100'000'000;
    const struct {
        int32_t length;
        int64_t offset;
        int64_t fileSize;
        int64_t expected;
    } cases[] = {
        {0, 0, big, 1'048'576},
        {-5, 0, big, 1'048'576},
        {10'000'000, 0, big, 8'388'608},
        {4096, 0, big, 4096},
        {4096, 1000, 3000, 2000},   // never past the end
        {4096, 3000, 3000, 0},      // at the end: no data
        {0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Rules::chunkReadLength(c.length, c.offset, c.fileSize), c.expected)
            << c.length << " at " << c.offset << " of " << c.fileSize;
    }
    EXPECT_EQ(Rules::chunkOffset(-10), 0);
    EXPECT_EQ(Rules::chunkOffset(10), 10);
    EXPECT_FALSE(Rules::offsetBeyondEnd(3000, 3000));
    EXPECT_TRUE(Rules::offsetBeyondEnd(3001, 3000));
    EXPECT_TRUE(Rules::reachesEndOfFile(1000, 2000, 3000));
    EXPECT_TRUE(Rules::reachesEndOfFile(3000, 0, 3000));
    EXPECT_FALSE(Rules::reachesEndOfFile(0, 2999, 3000));
}

TEST(SourceFileTransferRules, StreamChunkSizeFollowsTheProfile)
{
    const auto normal = pb::SOURCE_FILE_TRANSFER_PROFILE_NORMAL;
    const auto relay = pb::SOURCE_FILE_TRANSFER_PROFILE_CONSERVATIVE_RELAY;
    const auto undeclared = static_cast<pb::SourceFileTransferProfile>(7);
    const struct {
        pb::SourceFileTransferProfile profile;
        int32_t preferred;
        int32_t expected;
    } cases[] = {
        {normal, 0, 1'048'576},
        {normal, 1000, 262'144},
        {normal, 20'000'000, 8'388'608},
        {normal, 500'000, 500'000},
        {pb::SOURCE_FILE_TRANSFER_PROFILE_UNSPECIFIED, -1, 1'048'576},
        {undeclared, 20'000'000, 8'388'608},
        {relay, 0, 262'144},
        {relay, 1, 262'144},
        {relay, 20'000'000, 262'144},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Rules::streamChunkSize(c.profile, c.preferred), c.expected)
            << static_cast<int>(c.profile) << " preferring " << c.preferred;
    }
    EXPECT_EQ(Rules::effectiveProfile(undeclared), normal);
}

TEST(SourceFileTransferRules, FingerprintCheck)
{
    pb::SourceFileFingerprint current;
    current.set_size_bytes(100);
    current.set_modified_at_unix_ms(5000);
    current.set_entity_tag("abc");
    current.set_content_type("video/mp4");

    auto expected = [](int64_t size, int64_t modified, const char* tag, const char* type) {
        pb::SourceFileFingerprint fingerprint;
        fingerprint.set_size_bytes(size);
        fingerprint.set_modified_at_unix_ms(modified);
        fingerprint.set_entity_tag(tag);
        fingerprint.set_content_type(type);
        return fingerprint;
    };
    const struct {
        const char* label;
        pb::SourceFileFingerprint expected;
        bool changed;
    } cases[] = {
        {"all zero never refuses", expected(0, 0, "", ""), false},
        {"same file", expected(100, 5000, "abc", "video/mp4"), false},
        {"content type is not compared", expected(100, 5000, "abc", "text/plain"), false},
        {"size differs", expected(101, 0, "", ""), true},
        {"time differs", expected(0, 4000, "", ""), true},
        {"tag differs", expected(0, 0, "xyz", ""), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Rules::fileChanged(c.expected, current), c.changed) << c.label;
    }

    // Times and tags count only when both sides have them.
    pb::SourceFileFingerprint bare;
    bare.set_size_bytes(100);
    EXPECT_FALSE(Rules::fileChanged(expected(100, 4000, "xyz", ""), bare));

    pb::SourceFileChunkRequest request;
    EXPECT_FALSE(Rules::expectedFingerprintMismatch(request, current));
    *request.mutable_expected_fingerprint() = expected(1, 0, "", "");
    EXPECT_TRUE(Rules::expectedFingerprintMismatch(request, current));
}

TEST(SourceFileTransferRules, SessionIdsAndTransferTokens)
{
    EXPECT_EQ(Rules::trimmedSessionId("  s1 \n"), "s1");
    EXPECT_EQ(Rules::trimmedSessionId("   "), "");
    EXPECT_TRUE(Rules::isTransferToken("transcoded-audio:123"));
    EXPECT_FALSE(Rules::isTransferToken("/Music/a.flac"));
    EXPECT_FALSE(Rules::isTransferToken("transcoded"));
}

}  // namespace
}  // namespace quillmoor
