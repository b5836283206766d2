#include "playback.pb.h"
#include "protocol/MessageFilling.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

using protocol_test::hex;

TEST(PlaybackMessages, EveryFieldSurvivesARoundTrip)
{
    protocol_test::expectFilledRoundTrips({
        &pb::SubtitleSelection::default_instance(),
        &pb::StartPlaybackRequest::default_instance(),
        &pb::StartPlaybackResponse::default_instance(),
        &pb::PausePlaybackRequest::default_instance(),
        &pb::PausePlaybackResponse::default_instance(),
        &pb::ResumePlaybackRequest::default_instance(),
        &pb::ResumePlaybackResponse::default_instance(),
        &pb::StopPlaybackRequest::default_instance(),
        &pb::StopPlaybackResponse::default_instance(),
        &pb::SeekRequest::default_instance(),
        &pb::SeekResponse::default_instance(),
        &pb::PlaybackStatusReport::default_instance(),
        &pb::BitrateChangeNotification::default_instance(),
        &pb::GetOfflineSupplementRequest::default_instance(),
        &pb::GetOfflineSupplementResponse::default_instance(),
    });

    // The filler sets the first member of the one-of; the second must survive as well.
    pb::SubtitleSelection external;
    external.set_external_content_id(std::string(64, 'a'));
    protocol_test::expectRoundTrip(external, 1);
}

TEST(PlaybackMessages, WireFormat)
{
    pb::StartPlaybackResponse zeroOffset;
    zeroOffset.set_effective_start_offset_seconds(0.0);

    pb::SubtitleSelection embeddedZero;
    embeddedZero.set_embedded_track_index(0);

    pb::SubtitleSelection emptyExternal;
    emptyExternal.set_external_content_id("");

    pb::StartPlaybackRequest noSubtitle;
    noSubtitle.set_subtitle_track_index(-1);

    pb::StartPlaybackRequest nested;
    nested.mutable_subtitle_selection()->set_embedded_track_index(2);

    pb::SeekResponse seek;
    seek.set_session_id("s");
    seek.set_actual_position_seconds(0.0);

    pb::PlaybackStatusReport report;
    report.set_frames_dropped_since_last_report(4'000'000'000u);

    const struct {
        const char* label;
        std::string encoded;
        std::string expected;
    } cases[] = {
        {"optional offset of 0 is written", zeroOffset.SerializeAsString(),
         std::string("\x61\x00\x00\x00\x00\x00\x00\x00\x00", 9)},
        {"response without offset writes nothing", pb::StartPlaybackResponse().SerializeAsString(), ""},
        {"embedded track 0 is written", embeddedZero.SerializeAsString(), std::string("\x08\x00", 2)},
        {"empty external id is written", emptyExternal.SerializeAsString(), std::string("\x12\x00", 2)},
        {"no selection writes nothing", pb::SubtitleSelection().SerializeAsString(), ""},
        {"negative subtitle index is a ten-byte varint", noSubtitle.SerializeAsString(),
         "\x28\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01"},
        {"selection nests as field 18", nested.SerializeAsString(), "\x92\x01\x02\x08\x02"},
        {"seek answer leaves position 0 out", seek.SerializeAsString(), "\x0A\x01s"},
        {"dropped frames are unsigned", report.SerializeAsString(), "\x28\x80\xD0\xAC\xF3\x0E"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(c.encoded), hex(c.expected)) << c.label;
    }
}

TEST(PlaybackMessages, PresenceOneOfAndUnknownEnumValues)
{
    pb::StartPlaybackResponse response;
    ASSERT_TRUE(response.ParseFromString(std::string("\x61\x00\x00\x00\x00\x00\x00\x00\x00", 9)));
    EXPECT_TRUE(response.has_effective_start_offset_seconds());
    EXPECT_EQ(response.effective_start_offset_seconds(), 0.0);
    ASSERT_TRUE(response.ParseFromString(""));
    EXPECT_FALSE(response.has_effective_start_offset_seconds());
    EXPECT_FALSE(response.has_stream_initialization());

    pb::SubtitleSelection selection;
    ASSERT_TRUE(selection.ParseFromString(std::string("\x08\x00", 2)));
    EXPECT_EQ(selection.source_case(), pb::SubtitleSelection::kEmbeddedTrackIndex);
    EXPECT_FALSE(google::protobuf::util::MessageDifferencer::Equals(selection, pb::SubtitleSelection()));
    selection.set_external_content_id("abc");
    EXPECT_EQ(selection.source_case(), pb::SubtitleSelection::kExternalContentId);
    EXPECT_FALSE(selection.has_embedded_track_index());
    selection.set_embedded_track_index(3);
    EXPECT_FALSE(selection.has_external_content_id());
    EXPECT_EQ(selection.embedded_track_index(), 3);

    // Undefined enumeration values from a client travel on unchanged.
    pb::StartPlaybackRequest request;
    request.set_session_mode(static_cast<pb::PlaybackSessionMode>(9));
    request.set_video_frame_delivery(static_cast<pb::VideoFrameDelivery>(7));
    request.set_transport_profile(static_cast<pb::PlaybackTransportProfile>(5));
    request.set_codec_preference(static_cast<pb::CodecPreference>(3));
    request.set_audio_codec_preference(static_cast<pb::AudioCodecPreference>(4));
    request.set_audio_sample_delivery(static_cast<pb::AudioSampleDelivery>(6));
    pb::StartPlaybackRequest decoded;
    ASSERT_TRUE(decoded.ParseFromString(request.SerializeAsString()));
    EXPECT_EQ(decoded.session_mode(), 9);
    EXPECT_EQ(decoded.video_frame_delivery(), 7);
    EXPECT_EQ(decoded.transport_profile(), 5);
    EXPECT_EQ(decoded.codec_preference(), 3);
    EXPECT_EQ(decoded.audio_codec_preference(), 4);
    EXPECT_EQ(decoded.audio_sample_delivery(), 6);
}

TEST(PlaybackMessages, OfflineSupplementKeepsCueOrder)
{
    pb::GetOfflineSupplementResponse supplement;
    supplement.set_cues_included(true);
    for (int track : {1, 2}) {
        auto* cue = supplement.add_cues();
        cue->set_track_index(track);
        cue->set_presentation_timestamp(5.0);
        cue->set_text("line " + std::to_string(track));
    }
    pb::GetOfflineSupplementResponse decoded;
    ASSERT_TRUE(decoded.ParseFromString(supplement.SerializeAsString()));
    ASSERT_EQ(decoded.cues_size(), 2);
    EXPECT_EQ(decoded.cues(0).track_index(), 1);
    EXPECT_EQ(decoded.cues(1).text(), "line 2");
    EXPECT_TRUE(decoded.cues_included());
    EXPECT_FALSE(decoded.cue_extraction_unsupported());
}

} // namespace
} // namespace quillmoor
