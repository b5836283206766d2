#include "protocol/MessageFilling.h"
#include "streamdata.pb.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quillmoor {
namespace {

using protocol_test::hex;

TEST(StreamDataMessages, EveryFieldSurvivesARoundTrip)
{
    protocol_test::expectFilledRoundTrips({
        &pb::StreamInitialization::default_instance(),
        &pb::VideoFrameData::default_instance(),
        &pb::AudioSampleData::default_instance(),
        &pb::VideoFrameBatch::default_instance(),
        &pb::AudioSampleBatch::default_instance(),
        &pb::StreamError::default_instance(),
        &pb::StreamEndOfStream::default_instance(),
        &pb::SubtitleData::default_instance(),
    });
}

TEST(StreamDataMessages, WireFormat)
{
    pb::VideoFrameData firstFrame;
    firstFrame.set_frame_type(pb::FRAME_TYPE_KEYFRAME);
    firstFrame.set_sequence_number(0);

    pb::StreamInitialization audioOnly;
    audioOnly.set_selected_audio_codec(pb::AUDIO_CODEC_PCM);
    audioOnly.set_sample_rate(44100);
    audioOnly.set_channel_count(2);
    audioOnly.set_bits_per_sample(32);
    audioOnly.set_duration_seconds(2.5);

    pb::AudioSampleData negativeZero;
    negativeZero.set_presentation_timestamp(-0.0);

    pb::StreamEndOfStream natural;
    natural.set_session_id("s");
    natural.set_total_frames(0);
    natural.set_end_reason(pb::STREAM_END_REASON_NATURAL);

    pb::VideoFrameData accessUnit;
    // An access unit delimiter (NAL type 9) stays in the payload; only parameter sets are removed.
    accessUnit.set_nal_unit_data(std::string("\x00\x00\x00\x02\x09\xF0", 6));

    const struct {
        const char* label;
        std::string encoded;
        std::string expected;
    } cases[] = {
        {"first frame leaves its sequence number out", firstFrame.SerializeAsString(), "\x10\x01"},
        {"audio-only initialisation writes only audio fields", audioOnly.SerializeAsString(),
         std::string("\x30\x05\x38\xC4\xD8\x02\x40\x02\x48\x20\x51\x00\x00\x00\x00\x00\x00\x04\x40", 19)},
        {"negative zero timestamp is written", negativeZero.SerializeAsString(),
         std::string("\x11\x00\x00\x00\x00\x00\x00\x00\x80", 9)},
        {"empty batch is an empty message", pb::VideoFrameBatch().SerializeAsString(), ""},
        {"natural end leaves total frames out", natural.SerializeAsString(), "\x0A\x01s\x20\x01"},
        {"access unit bytes travel unchanged", accessUnit.SerializeAsString(),
         std::string("\x0A\x06\x00\x00\x00\x02\x09\xF0", 8)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(c.encoded), hex(c.expected)) << c.label;
    }
}

TEST(StreamDataMessages, UnknownFieldsAndValuesAreKept)
{
    // Field 11 (unused in the initialisation) before a known field: kept, written after the known ones.
    pb::StreamInitialization init;
    ASSERT_TRUE(init.ParseFromString("\x58\x05\x20\x80\x0F"));
    EXPECT_EQ(init.width(), 1920);
    EXPECT_EQ(hex(init.SerializeAsString()), hex("\x20\x80\x0F\x58\x05"));

    pb::StreamEndOfStream end;
    ASSERT_TRUE(end.ParseFromString("\x20\x09"));
    EXPECT_EQ(end.end_reason(), 9);
    EXPECT_EQ(hex(end.SerializeAsString()), hex("\x20\x09"));

    pb::AudioSampleData sample;
    ASSERT_TRUE(sample.ParseFromString(std::string("\x11\x00\x00\x00\x00\x00\x00\x00\x80", 9)));
    EXPECT_TRUE(std::signbit(sample.presentation_timestamp()));

    pb::VideoFrameData frame;
    ASSERT_TRUE(frame.ParseFromString("\x10\x01"));
    EXPECT_EQ(frame.sequence_number(), 0u);
}

TEST(StreamDataMessages, BatchesKeepFrameOrder)
{
    pb::VideoFrameBatch batch;
    for (uint64_t n = 0; n < 3; ++n) {
        auto* frame = batch.add_frames();
        frame->set_sequence_number(n);
        frame->set_frame_type(n == 0 ? pb::FRAME_TYPE_KEYFRAME : pb::FRAME_TYPE_DELTA);
    }
    pb::VideoFrameBatch decoded;
    ASSERT_TRUE(decoded.ParseFromString(batch.SerializeAsString()));
    ASSERT_EQ(decoded.frames_size(), 3);
    for (int n = 0; n < 3; ++n) EXPECT_EQ(decoded.frames(n).sequence_number(), static_cast<uint64_t>(n));
    EXPECT_EQ(decoded.frames(0).frame_type(), pb::FRAME_TYPE_KEYFRAME);
}

} // namespace
} // namespace quillmoor
