#include "media/NativeRemuxPlaylists.h"

#include <gtest/gtest.h>

#include <cmath>

#include "media/NativeRemuxHLSSupport.h"

namespace quillmoor {
namespace {

using namespace remuxplaylist;

TEST(NativeRemuxPlaylistsTests, SecondsAndDurationTexts) {
    EXPECT_EQ(formatPlaylistSeconds(4), "4");
    EXPECT_EQ(formatPlaylistSeconds(4.5), "4.5");
    EXPECT_EQ(formatPlaylistSeconds(5.005), "5.005");
    EXPECT_EQ(formatPlaylistSeconds(0.0004), "0");
    EXPECT_EQ(formatPlaylistSeconds(-3), "0");
    EXPECT_EQ(extinfDurationSeconds("#EXTINF:6.006,"), 6.006);
    EXPECT_EQ(extinfDurationSeconds("  #EXTINF:2 title"), 2);
    for (const char* line :
         {"#EXTINF:0,", "#EXTINF:-1,", "#EXTINF:abc,", "#EXTINF:,", "#EXTINF: 4,", "seg.m4s"}) {
        EXPECT_FALSE(extinfDurationSeconds(line)) << line;
    }
}

TEST(NativeRemuxPlaylistsTests, RewriteServesBareNamesRaisedTargetStartTagAndEndList) {
    const std::string playlist =
        "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:2\n#EXT-X-MAP:URI=\"/tmp/out/"
        "video_init_00000.mp4\"\n"
        "#EXTINF:4.2,\nhttp://host/a/video_00000.m4s?token=x\n#EXTINF:1,\nvideo%2000001.m4s\n";
    EXPECT_EQ(rewriteMediaPlaylist(playlist, true, 0),
              "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-START:TIME-OFFSET=0,PRECISE=YES\n#EXT-X-TARGETDURATION:5\n"
              "#EXT-X-MAP:URI=\"video_init_00000.mp4\"\n#EXTINF:4.2,\nvideo_00000.m4s\n#EXTINF:1,\nvideo "
              "00001.m4s\n"
              "#EXT-X-ENDLIST");
    // An existing end list is not doubled, a larger declared target is kept, an old start tag replaced.
    const auto again = rewriteMediaPlaylist(
        "#EXTM3U\n#EXT-X-TARGETDURATION:9\n#EXT-X-START:TIME-OFFSET=3\n#EXTINF:2,\na.m4s\n#EXT-X-ENDLIST\n",
        true, 4.5);
    EXPECT_EQ(
        again,
        "#EXTM3U\n#EXT-X-START:TIME-OFFSET=4.5,PRECISE=YES\n#EXT-X-TARGETDURATION:9\n#EXTINF:2,\na.m4s\n"
        "#EXT-X-ENDLIST\n");
}

TEST(NativeRemuxPlaylistsTests, StartupResourcesNeedEnoughSegmentsUnlessFinished) {
    const std::string growing =
        "#EXTM3U\n#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:2,\ns0.m4s\n#EXTINF:2,\ns1.m4s\n";
    EXPECT_EQ(startupResourceNames(growing, 1, 0), (std::vector<std::string>{"init.mp4", "s0.m4s"}));
    EXPECT_EQ(startupResourceNames(growing, 2, 3),
              (std::vector<std::string>{"init.mp4", "s0.m4s", "s1.m4s"}));
    EXPECT_FALSE(startupResourceNames(growing, 3, 0));
    EXPECT_FALSE(startupResourceNames(growing, 1, 10));
    EXPECT_EQ(startupResourceNames(growing + "#EXT-X-ENDLIST\n", 4, 20)->size(), 3u);
    EXPECT_FALSE(startupResourceNames("#EXTM3U\n#EXT-X-ENDLIST\n", 1, 0));
}

TEST(NativeRemuxPlaylistsTests, MasterAndSubtitlePlaylists) {
    pb::VideoTrackInfo video;
    video.set_codec("hevc");
    video.set_width(3840);
    video.set_height(2160);
    video.set_frame_rate(23.976);
    video.set_transfer_characteristics("smpte2084");
    const auto master = makeMasterPlaylist("video.m3u8", {"audio.m3u8", "mp4a.40.2", std::nullopt},
                                           std::string("subtitles.m3u8"), "", 0, video, 50000, 20000000);
    EXPECT_EQ(
        master,
        "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-INDEPENDENT-SEGMENTS\n#EXT-X-START:TIME-OFFSET=0,PRECISE=YES\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"audio\",NAME=\"Original\",DEFAULT=YES,AUTOSELECT=YES,URI=\"audio."
        "m3u8\"\n"
        "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"Subtitles\",DEFAULT=YES,AUTOSELECT=YES,"
        "LANGUAGE=\"und\",URI=\"subtitles.m3u8\"\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=128000,AVERAGE-BANDWIDTH=128000,CODECS=\"hvc1.2.4.L150.B0,mp4a.40.2\","
        "AUDIO=\"audio\",RESOLUTION=3840x2160,FRAME-RATE=23.976,VIDEO-RANGE=PQ,SUBTITLES=\"subs\"\nvideo."
        "m3u8\n");
    EXPECT_EQ(makeSubtitlePlaylist("subtitles.vtt", 7200),
              "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-TARGETDURATION:7200\n"
              "#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:7200.000,\nsubtitles.vtt\n#EXT-X-ENDLIST\n");
    EXPECT_EQ(clampedBandwidth(128000, 1e30), INT64_MAX);
    EXPECT_EQ(clampedBandwidth(128000, std::nan("")), 128000);
}

TEST(NativeRemuxPlaylistsTests, CodecSignalling) {
    struct Case {
        const char* codec;
        int width, height;
        double rate;
        int64_t bitrate;
        bool hdr;
        const char* expected;
    } cases[] = {
        {"H.264/AVC", 7680, 4320, 120, 1, false, "avc1.640028"},
        {"av1", 1920, 1080, 24, 0, false, "av01.0.08M.08"},
        {"av1", 3840, 2160, 24, 0, true, "av01.0.13M.10"},
        {"hevc", 1920, 1080, 60, 10000000, false, "hvc1.1.6.L123.B0"},
        {"hevc", 1920, 1080, 60, 30000000, false, "hvc1.1.6.H123.B0"},
    };
    for (const auto& c : cases) {
        pb::VideoTrackInfo track;
        track.set_codec(c.codec);
        track.set_width(c.width);
        track.set_height(c.height);
        track.set_frame_rate(c.rate);
        track.set_bitrate(c.bitrate);
        track.set_is_hdr(c.hdr);
        EXPECT_EQ(hlsVideoCodecString(track), c.expected) << c.codec << " " << c.width;
    }
    pb::VideoTrackInfo hlg;
    hlg.set_transfer_characteristics("arib-std-b67");
    hlg.set_hdr_transfer_characteristics("smpte2084");
    EXPECT_EQ(hlsVideoRange(hlg), "HLG");
    EXPECT_FALSE(hlsVideoRange(pb::VideoTrackInfo{}));
    EXPECT_EQ(hlsAudioCodecString("E-AC-3"), "ec-3");
    EXPECT_EQ(hlsAudioCodecString("opus"), "");
}

// Dolby Vision sources cannot be made here, so the master playlist is written from the probed
// description of such tracks.
TEST(NativeRemuxPlaylistsTests, DolbyVisionSupplementalCodecs) {
    struct Case {
        int profile, level, compatibility;
        const char* sampleEntry;
        const char* transfer;
        std::optional<std::string> supplemental;
        const char* range;  // nullptr: no VIDEO-RANGE
    } cases[] = {
        {8, 6, 1, "dvh1", "smpte2084", "dvh1.08.06/db1p", "PQ"},
        {8, 7, 4, "hvc1", "arib-std-b67", "dvh1.08.07/db4h", "HLG"},
        {8, 6, 2, "hvc1", "bt709", "dvh1.08.06", nullptr},
        {8, 6, 6, " DVHE.", "smpte2084", "dvhe.08.06", "PQ"},
        {5, 6, 0, "dvhe", "", "dvhe.05.06", nullptr},
        {7, -3, 1, "", "smpte2084", "dvh1.07.00", "PQ"},
        {0, 6, 1, "dvh1", "smpte2084", std::nullopt, "PQ"},
    };
    for (const auto& c : cases) {
        pb::VideoTrackInfo video;
        video.set_codec("hevc");
        video.set_width(3840);
        video.set_height(2160);
        video.set_frame_rate(24);
        video.set_hevc_sample_entry(c.sampleEntry);
        video.set_transfer_characteristics(c.transfer);
        video.set_dolby_vision_profile(c.profile);
        video.set_dolby_vision_level(c.level);
        video.set_dolby_vision_compatibility_id(c.compatibility);
        EXPECT_EQ(dolbyVisionSupplementalCodecString(video), c.supplemental) << c.profile << "." << c.level;

        const auto master = makeMasterPlaylist("video.m3u8", {"audio.m3u8", "ec-3", std::nullopt},
                                               std::nullopt, "", 12.5, video, 30000000, 15000000);
        const auto variant = remuxplaylist::splitLines(master).at(5);
        std::string expected =
            "#EXT-X-STREAM-INF:BANDWIDTH=30000000,AVERAGE-BANDWIDTH=15000000,CODECS=\"hvc1.2.4.L150.B0,ec-"
            "3\","
            "AUDIO=\"audio\",RESOLUTION=3840x2160,FRAME-RATE=24.000";
        if (c.supplemental) expected += ",SUPPLEMENTAL-CODECS=\"" + *c.supplemental + "\"";
        if (c.range) expected += std::string(",VIDEO-RANGE=") + c.range;
        EXPECT_EQ(variant, expected) << master;
    }
}

TEST(NativeRemuxPlaylistsTests, AudioNamesAndOutputs) {
    using namespace NativeRemuxHLSSupport;
    const std::pair<const char*, const char*> names[] = {
        {"E-AC-3", "eac3"},          {"HE-AAC", "aac"},     {"DCA", "dts"}, {"MLP", "truehd"},
        {" mpeg-1 layer 3 ", "mp3"}, {"a_adts_dts", "aac"}, {"", ""},       {"weird", "weird"}};
    for (const auto& [input, expected] : names) EXPECT_EQ(normalizedAudioCodecName(input), expected) << input;

    pb::ClientCapabilities aacOnly;
    aacOnly.mutable_avplayer_native_capabilities()->add_supported_audio_codecs("aac");
    pb::AudioTrackInfo track;
    track.set_codec("eac3");
    track.set_dolby_ac3_core(true);
    EXPECT_EQ(remuxAudioOutput(track, &aacOnly), NativeRemuxHLSAudioOutput::transcodeToAAC());
    EXPECT_FALSE(remuxAudioOutput(track, nullptr));
    track.set_dolby_ac3_core(false);
    EXPECT_EQ(remuxAudioOutput(track, nullptr), NativeRemuxHLSAudioOutput::passthrough("eac3"));
    track.set_codec("dts");
    pb::ClientCapabilities legacy;
    legacy.mutable_avplayer_native_capabilities();
    EXPECT_FALSE(remuxAudioOutput(track, &legacy));  // the legacy set does not list AAC
    EXPECT_EQ(resolvedContainerName("", "/m/film.MKV"), "mkv");
    EXPECT_TRUE(isMatroskaContainer(" WebM. "));
    EXPECT_EQ(remuxSubtitleFormatName("SubRip"), "srt");
}

}  // namespace
}  // namespace quillmoor
