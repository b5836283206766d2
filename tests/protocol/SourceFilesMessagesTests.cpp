#include "sourcefiles.pb.h"
#include "protocol/MessageFilling.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

using protocol_test::hex;

TEST(SourceFilesMessages, EveryFieldSurvivesARoundTrip)
{
    protocol_test::expectFilledRoundTrips({
        &pb::SourceFileFingerprint::default_instance(),
        &pb::SourceFileMetadata::default_instance(),
        &pb::SourceFileInfoRequest::default_instance(),
        &pb::SourceFileInfoResponse::default_instance(),
        &pb::SourceFileChunkRequest::default_instance(),
        &pb::SourceFileChunkResponse::default_instance(),
        &pb::SourceFileStreamRequest::default_instance(),
        &pb::SourceFileStreamResponse::default_instance(),
        &pb::StopSourceFileStreamRequest::default_instance(),
        &pb::StopSourceFileStreamResponse::default_instance(),
        &pb::SourceFileDataChunk::default_instance(),
        &pb::SourceFileStreamEnd::default_instance(),
        &pb::PrepareOfflineAudioRequest::default_instance(),
        &pb::PrepareOfflineAudioResponse::default_instance(),
    });
}

TEST(SourceFilesMessages, WireFormat)
{
    pb::SourceFileInfoResponse emptyFingerprint;
    emptyFingerprint.mutable_fingerprint();

    pb::SourceFileMetadata negativeZero;
    negativeZero.set_duration_seconds(-0.0);

    pb::SourceFileInfoResponse failed;
    failed.set_error_message("x");

    pb::SourceFileChunkRequest defaultLength;
    defaultLength.set_path("a");
    defaultLength.set_length(0);
    defaultLength.mutable_expected_fingerprint();

    pb::SourceFileChunkResponse lastChunk;
    lastChunk.set_is_eof(true);

    pb::SourceFileStreamEnd cancelled;
    cancelled.set_end_reason(pb::SOURCE_FILE_STREAM_END_REASON_CANCELLED);

    pb::StopSourceFileStreamResponse notRunning;
    notRunning.set_stopped(false);

    pb::PrepareOfflineAudioResponse offlineFailure;
    offlineFailure.set_error_message("e");

    pb::PrepareOfflineAudioResponse offlineSuccess;
    offlineSuccess.set_transfer_token("t");
    offlineSuccess.set_file_size_bytes(0);

    const struct {
        const char* label;
        std::string encoded;
        std::string expected;
    } cases[] = {
        {"present empty fingerprint is a zero-length field 3", emptyFingerprint.SerializeAsString(),
         std::string("\x1A\x00", 2)},
        {"empty fingerprint encodes to nothing", pb::SourceFileFingerprint().SerializeAsString(), ""},
        {"negative zero duration is written", negativeZero.SerializeAsString(),
         std::string("\x59\x00\x00\x00\x00\x00\x00\x00\x80", 9)},
        {"failure carries only the error", failed.SerializeAsString(), "\x0A\x01x"},
        {"length 0 is left out, empty expected fingerprint is written", defaultLength.SerializeAsString(),
         std::string("\x0A\x01" "a\x22\x00", 5)},
        {"end of file flag", lastChunk.SerializeAsString(), "\x20\x01"},
        {"cancelled stream end", cancelled.SerializeAsString(), "\x28\x02"},
        {"stopped false is left out", notRunning.SerializeAsString(), ""},
        {"offline audio error is field 6", offlineFailure.SerializeAsString(), "\x32\x01" "e"},
        {"offline audio success with size 0", offlineSuccess.SerializeAsString(), "\x0A\x01t"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(c.encoded), hex(c.expected)) << c.label;
    }

    pb::SourceFileInfoResponse decoded;
    ASSERT_TRUE(decoded.ParseFromString(std::string("\x1A\x00", 2)));
    EXPECT_TRUE(decoded.has_fingerprint());
    EXPECT_FALSE(decoded.has_metadata());
}

TEST(SourceFilesMessages, UndeclaredNumbersAreKept)
{
    // A transfer profile of 7, and the reserved numbers 3 to 5 of the offline audio response.
    const std::string profile("\x30\x07", 2);
    pb::SourceFileStreamRequest request;
    ASSERT_TRUE(request.ParseFromString(profile));
    EXPECT_EQ(static_cast<int>(request.transfer_profile()), 7);
    EXPECT_EQ(hex(request.SerializeAsString()), hex(profile));

    const std::string reserved("\x18\x05\x22\x01z\x28\x01\x32\x01" "e", 10);
    pb::PrepareOfflineAudioResponse response;
    ASSERT_TRUE(response.ParseFromString(reserved));
    EXPECT_EQ(response.error_message(), "e");
    EXPECT_EQ(hex(response.SerializeAsString()), hex(std::string("\x32\x01" "e\x18\x05\x22\x01z\x28\x01", 10)));
}

} // namespace
} // namespace quillmoor
