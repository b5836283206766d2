#include "playback.pb.h"
#include "protocol/MessageFilling.h"
#include "protocol/OfflineSupplementCues.h"
#include "protocol/PlaybackControlReplies.h"
#include "protocol/PlaybackStartDefaults.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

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


TEST(PlaybackMessages, AnAllDefaultStartRequestAsksForTheDefaults)
{
    const pb::StartPlaybackRequest request;
    EXPECT_EQ(PlaybackStartDefaults::outputWidth(request.output_width()), 1920);
    EXPECT_EQ(PlaybackStartDefaults::outputHeight(request.output_height()), 1080);
    EXPECT_EQ(PlaybackStartDefaults::quality(request.quality()), 0.5);
    EXPECT_EQ(PlaybackStartDefaults::videoCodec(request.codec_preference()), pb::CODEC_PREFERENCE_HEVC);
    EXPECT_EQ(PlaybackStartDefaults::audioCodec(request.audio_codec_preference()), pb::AUDIO_CODEC_PREFERENCE_PCM);
    EXPECT_EQ(PlaybackStartDefaults::sessionMode(request.session_mode()), pb::PLAYBACK_SESSION_MODE_INTERACTIVE);
    EXPECT_EQ(PlaybackStartDefaults::frameDelivery(request.video_frame_delivery()), pb::VIDEO_FRAME_DELIVERY_INDIVIDUAL);
    EXPECT_EQ(PlaybackStartDefaults::transportProfile(request.transport_profile(), request.session_mode()),
              pb::PLAYBACK_TRANSPORT_PROFILE_NORMAL);
    EXPECT_EQ(PlaybackStartDefaults::fixedBitrate(request), std::nullopt);
    EXPECT_FALSE(PlaybackStartDefaults::losslessDelivery(request));

    // The first subtitle track is selected, so a file without subtitles refuses it; -1 selects none.
    EXPECT_FALSE(PlaybackStartDefaults::validSubtitleTrackIndex(request.subtitle_track_index(), 0));
    EXPECT_TRUE(PlaybackStartDefaults::validSubtitleTrackIndex(-1, 0));
}

TEST(PlaybackMessages, StartRequestValuesAreReadAsTheHandlersUseThem)
{
    const struct {
        int32_t requested;
        int32_t width;
        int32_t height;
    } sizes[] = {{-5, 1920, 1080}, {0, 1920, 1080}, {1, 1, 1}, {3840, 3840, 3840}};
    for (const auto& s : sizes) {
        EXPECT_EQ(PlaybackStartDefaults::outputWidth(s.requested), s.width) << s.requested;
        EXPECT_EQ(PlaybackStartDefaults::outputHeight(s.requested), s.height) << s.requested;
    }
    EXPECT_EQ(PlaybackStartDefaults::quality(-1.0), 0.5);
    EXPECT_EQ(PlaybackStartDefaults::quality(std::nan("")), 0.5);
    EXPECT_EQ(PlaybackStartDefaults::quality(0.8), 0.8);

    // Undeclared values: H.264, PCM, interactive, individual frames, normal transport.
    EXPECT_EQ(PlaybackStartDefaults::videoCodec(static_cast<pb::CodecPreference>(9)), pb::CODEC_PREFERENCE_H264);
    EXPECT_EQ(PlaybackStartDefaults::videoCodec(pb::CODEC_PREFERENCE_H264), pb::CODEC_PREFERENCE_H264);
    EXPECT_EQ(PlaybackStartDefaults::audioCodec(static_cast<pb::AudioCodecPreference>(9)), pb::AUDIO_CODEC_PREFERENCE_PCM);
    EXPECT_EQ(PlaybackStartDefaults::audioCodec(pb::AUDIO_CODEC_PREFERENCE_AAC), pb::AUDIO_CODEC_PREFERENCE_AAC);
    EXPECT_EQ(PlaybackStartDefaults::sessionMode(static_cast<pb::PlaybackSessionMode>(9)),
              pb::PLAYBACK_SESSION_MODE_INTERACTIVE);
    EXPECT_EQ(PlaybackStartDefaults::frameDelivery(static_cast<pb::VideoFrameDelivery>(9)),
              pb::VIDEO_FRAME_DELIVERY_INDIVIDUAL);
    EXPECT_EQ(PlaybackStartDefaults::frameDelivery(pb::VIDEO_FRAME_DELIVERY_BATCHED), pb::VIDEO_FRAME_DELIVERY_BATCHED);
    EXPECT_EQ(PlaybackStartDefaults::transportProfile(static_cast<pb::PlaybackTransportProfile>(9),
                                                      pb::PLAYBACK_SESSION_MODE_INTERACTIVE),
              pb::PLAYBACK_TRANSPORT_PROFILE_NORMAL);
    EXPECT_EQ(PlaybackStartDefaults::transportProfile(pb::PLAYBACK_TRANSPORT_PROFILE_CONSERVATIVE_RELAY,
                                                      pb::PLAYBACK_SESSION_MODE_UNSPECIFIED),
              pb::PLAYBACK_TRANSPORT_PROFILE_CONSERVATIVE_RELAY);
    // A download always uses the normal transport.
    EXPECT_EQ(PlaybackStartDefaults::transportProfile(pb::PLAYBACK_TRANSPORT_PROFILE_CONSERVATIVE_RELAY,
                                                      pb::PLAYBACK_SESSION_MODE_OFFLINE_DOWNLOAD),
              pb::PLAYBACK_TRANSPORT_PROFILE_NORMAL);

    pb::StartPlaybackRequest download;
    download.set_session_mode(pb::PLAYBACK_SESSION_MODE_OFFLINE_DOWNLOAD);
    EXPECT_EQ(PlaybackStartDefaults::fixedBitrate(download), 8'000'000);
    EXPECT_TRUE(PlaybackStartDefaults::losslessDelivery(download));
    download.set_shared_playback_context("living-room");
    EXPECT_FALSE(PlaybackStartDefaults::losslessDelivery(download));
    download.set_target_bitrate(2'000'000);
    EXPECT_EQ(PlaybackStartDefaults::fixedBitrate(download), 2'000'000);
    pb::StartPlaybackRequest fixedInteractive;
    fixedInteractive.set_target_bitrate(5'000'000);
    EXPECT_EQ(PlaybackStartDefaults::fixedBitrate(fixedInteractive), 5'000'000);

    EXPECT_EQ(PlaybackStartDefaults::clientStartToken(" \n\t "), "");
    EXPECT_EQ(PlaybackStartDefaults::clientStartToken(" tok-1\n"), "tok-1");
}

TEST(PlaybackMessages, TrackIndexChecks)
{
    const struct {
        int32_t index;
        std::size_t count;
        bool video;
        bool audio;
        bool subtitle;
    } cases[] = {
        {0, 0, false, true, false},  {5, 0, false, true, false},  {-1, 0, false, true, true},
        {0, 2, true, true, true},    {1, 2, true, true, true},    {2, 2, false, false, false},
        {-1, 2, false, false, true}, {-7, 2, false, false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PlaybackStartDefaults::validVideoTrackIndex(c.index, c.count), c.video) << c.index << "/" << c.count;
        EXPECT_EQ(PlaybackStartDefaults::validAudioTrackIndex(c.index, c.count), c.audio) << c.index << "/" << c.count;
        EXPECT_EQ(PlaybackStartDefaults::validSubtitleTrackIndex(c.index, c.count), c.subtitle)
            << c.index << "/" << c.count;
    }
}

TEST(PlaybackMessages, DeprecatedControlRequestsGetFixedAnswers)
{
    pb::SeekRequest seek;
    seek.set_session_id("unknown-session");
    seek.set_position_seconds(42);
    const auto seekAnswer = PlaybackControlReplies::seekResponse(seek);
    EXPECT_EQ(seekAnswer.session_id(), "unknown-session");
    EXPECT_EQ(seekAnswer.actual_position_seconds(), 0.0);
    EXPECT_EQ(seekAnswer.error_message(),
              "Seek is no longer supported. Use StopPlaybackRequest followed by StartPlaybackRequest with "
              "offset_seconds.");

    pb::ResumePlaybackRequest resume;
    resume.set_session_id("s1");
    const auto resumeAnswer = PlaybackControlReplies::resumeResponse(resume);
    EXPECT_EQ(resumeAnswer.session_id(), "s1");
    EXPECT_EQ(resumeAnswer.error_message(),
              "Resume is no longer supported. Use StartPlaybackRequest with offset_seconds instead.");

    pb::PausePlaybackRequest pause;
    pause.set_session_id("s2");
    const auto stop = PlaybackControlReplies::stopRequestForPause(pause);
    EXPECT_EQ(stop.session_id(), "s2");
    EXPECT_TRUE(stop.client_start_token().empty());

    EXPECT_EQ(PlaybackControlReplies::resumeWarning("s1"),
              "Received deprecated ResumePlaybackRequest for session s1; client should use StartPlaybackRequest");
    EXPECT_EQ(PlaybackControlReplies::seekWarning("s1"),
              "Received deprecated SeekRequest for session s1; client should use StopPlaybackRequest + "
              "StartPlaybackRequest");
}

TEST(PlaybackMessages, OfflineCueLimitsAndOrder)
{
    EXPECT_TRUE(OfflineSupplementCues::withinLimits(100'000, 16'777'216));
    EXPECT_FALSE(OfflineSupplementCues::withinLimits(100'001, 10));
    EXPECT_FALSE(OfflineSupplementCues::withinLimits(10, 16'777'217));

    google::protobuf::RepeatedPtrField<pb::SubtitleData> cues;
    const struct {
        double pts;
        int32_t track;
        const char* text;
    } input[] = {{5.0, 2, "b"}, {1.0, 3, "first"}, {5.0, 1, "a"}, {5.0, 1, "a2"}, {-0.5, 9, "negative"}};
    for (const auto& c : input) {
        auto* cue = cues.Add();
        cue->set_presentation_timestamp(c.pts);
        cue->set_track_index(c.track);
        cue->set_text(c.text);
    }
    OfflineSupplementCues::sort(cues);
    std::vector<std::string> order;
    for (const auto& cue : cues) order.push_back(cue.text());
    EXPECT_EQ(order, (std::vector<std::string>{"negative", "first", "a", "a2", "b"}));
}

} // namespace
} // namespace quillmoor
