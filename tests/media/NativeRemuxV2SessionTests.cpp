// Indexed remux sessions: the bookkeeping around generation (demand, cache, failures, codec
// checks) with a scripted generator, and whole sessions over test-made Matroska files whose
// on-demand segments are parsed and decoded with GStreamer.
#include "media/NativeRemuxV2Session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "MediaTestSupport.h"
#include "NativeRemuxV2TestSources.h"
#include "foundation/CancellationError.h"
#include "library/LocalFileAccessProvider.h"
#include "media/NativePlaybackSessionRegistry.h"
#include "media/NativeRemuxPlaylists.h"
#include "media/NativeRemuxV2MP4Timeline.h"
#include "media/NativeRemuxV2PackedDolby.h"

namespace quillmoor {
namespace {

using testing::RemuxV2Sources;

pb::ClientCapabilities clientWith(std::initializer_list<const char*> audioCodecs) {
    pb::ClientCapabilities capabilities;
    auto* native = capabilities.mutable_avplayer_native_capabilities();
    native->set_capability_schema_version(1);
    for (const char* codec : audioCodecs) native->add_supported_audio_codecs(codec);
    return capabilities;
}

NativeRemuxV2IndexPreparation plannedIndex(int segments, double seconds = 2) {
    NativeRemuxV2IndexPreparation preparation;
    for (int i = 0; i < segments; ++i) preparation.index.segments.push_back({i, i * seconds, seconds});
    preparation.index.durationSeconds = segments * seconds;
    return preparation;
}

bool isUnsupported(const std::function<void()>& call) {
    try {
        call();
    } catch (const NativePlaybackSessionError& error) {
        return error.kind() == NativePlaybackSessionError::Kind::unsupportedResource;
    }
    return false;
}

// A generator that makes a bundle from its segment alone and counts its calls per ordinal.
struct ScriptedGenerator {
    std::mutex mutex;
    std::map<int, int> calls;
    std::function<void(int)> beforeReturn;  // may throw
    std::optional<NativeRemuxV2PackedDolbyCodec> packedCodec;
    std::map<int, NativeRemuxV2PackedDolbyCodec> codecOverride;

    NativeRemuxV2Session::Generator function() {
        return [this](const NativeRemuxV2GenerationInputs&, const NativeRemuxV2Segment& segment, double, bool,
                      std::stop_token) {
            {
                std::lock_guard lock(mutex);
                ++calls[segment.ordinal];
            }
            if (beforeReturn) beforeReturn(segment.ordinal);
            NativeRemuxV2FragmentBundle bundle;
            bundle.ordinal = segment.ordinal;
            bundle.videoFragment = "video-" + std::to_string(segment.ordinal);
            bundle.audioFragment = "audio-" + std::to_string(segment.ordinal);
            if (packedCodec) {
                bundle.packedAudioCodec =
                    codecOverride.contains(segment.ordinal) ? codecOverride[segment.ordinal] : *packedCodec;
                bundle.audioChannelCount = 2;
            } else {
                bundle.audioInit = "";
            }
            return bundle;
        };
    }
    int callsFor(int ordinal) {
        std::lock_guard lock(mutex);
        return calls[ordinal];
    }
};

std::shared_ptr<NativeRemuxV2Session> scriptedSession(
    ScriptedGenerator& generator, int segments, std::initializer_list<const char*> clientCodecs = {"aac"},
    const char* audioCodec = "aac", double offset = 0) {
    const auto source = RemuxV2Sources::describe("/nonexistent.mkv", audioCodec, 48000);
    return NativeRemuxV2Session::make(
        "scripted-session", NativeRemuxSourceInput::localFile("/nonexistent.mkv"), source, {},
        clientWith(clientCodecs), plannedIndex(segments), offset, generator.function());
}

TEST(NativeRemuxV2SessionTest, ConstructionRefusesTracksThatDoNotExist) {
    auto source = RemuxV2Sources::describe("/x.mkv", "aac", 48000);
    source.add_video_tracks()->set_index(1);
    for (NativePlaybackTrackSelection selection :
         {NativePlaybackTrackSelection{5, 0, -1}, NativePlaybackTrackSelection{-1, 0, -1},
          NativePlaybackTrackSelection{0, 3, -1}}) {
        try {
            NativeRemuxV2Session::make("s", NativeRemuxSourceInput::localFile("/x.mkv"), source, selection,
                                       clientWith({"aac"}), plannedIndex(3), 0);
            ADD_FAILURE() << "no refusal";
        } catch (const NativeRemuxV2SessionError& error) {
            EXPECT_STREQ(error.what(), "Selected Remux HLS v2 tracks are unavailable.");
        }
    }
}

TEST(NativeRemuxV2SessionTest, StartWarmsUpFromTheSegmentOfTheOffsetAndServesPlaylistsFromTheIndex) {
    ScriptedGenerator generator;
    auto session = scriptedSession(generator, 20, {"aac"}, "aac", 12.5);
    EXPECT_TRUE(isUnsupported([&] { session->resourceData("video-init.mp4"); }));
    session->start();
    EXPECT_EQ(session->demandOrdinal(), 6);
    for (int ordinal = 6; ordinal < 14; ++ordinal) EXPECT_EQ(generator.callsFor(ordinal), 1) << ordinal;
    EXPECT_EQ(generator.callsFor(5), 0);
    EXPECT_NE(session->resourceData("playlist.m3u8").find("#EXT-X-START:TIME-OFFSET=12.5,PRECISE=YES"),
              std::string::npos);
    EXPECT_NE(session->resourceData("video.m3u8").find("#EXT-X-START:TIME-OFFSET=12.500000,PRECISE=YES"),
              std::string::npos);
    EXPECT_EQ(session->resourceData("video-00007.m4s"), "video-7");
    EXPECT_EQ(session->resourceData("audio-00007.m4s"), "audio-7");
    // The lookahead fills the window up to 16 segments ahead of the demand.
    EXPECT_TRUE(testing::waitUntil([&] { return generator.callsFor(19) == 1; }));
    for (const char* name : {"video-00020.m4s", "audio-00001.ac3", "Video-00001.m4s", "notes.txt", ".hidden",
                             "../video-00001.m4s"}) {
        EXPECT_TRUE(isUnsupported([&] { session->resourceData(name); })) << name;
    }
    session->stop();
    EXPECT_THROW(session->resourceData("playlist.m3u8"), CancellationError);
    session->stop();
}

TEST(NativeRemuxV2SessionTest, DemandFollowsForwardRequestsAndSeeksButNotShortRereads) {
    ScriptedGenerator generator;
    auto session = scriptedSession(generator, 40);
    session->start();
    session->resourceData("video-00015.m4s");
    EXPECT_EQ(session->demandOrdinal(), 15);
    session->resourceData("video-00012.m4s");
    EXPECT_EQ(session->demandOrdinal(), 15);
    session->resourceData("video-00008.m4s");
    EXPECT_EQ(session->demandOrdinal(), 8);
    session->resourceData("video-00016.m4s");
    EXPECT_EQ(session->demandOrdinal(), 16);
    session->stop();
}

TEST(NativeRemuxV2SessionTest, TheCacheKeepsTwentyFourBundlesAndSparesTheWindowAroundTheDemand) {
    ScriptedGenerator generator;
    auto session = scriptedSession(generator, 200);
    session->start();
    // Requests far apart: each moves the demand, and the lookahead generates after each.
    for (int ordinal : {100, 150, 60}) {
        session->resourceData("video-" + std::to_string(ordinal) + ".m4s");
        ASSERT_TRUE(testing::waitUntil([&] { return generator.callsFor(ordinal + 16) == 1; }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto cached = session->cachedOrdinals();
    EXPECT_LE(cached.size(), 24u);
    // Everything from the demand to the end of its lookahead window stays.
    for (int ordinal = 60; ordinal <= 76; ++ordinal)
        EXPECT_TRUE(std::find(cached.begin(), cached.end(), ordinal) != cached.end()) << ordinal;
    session->stop();
}

TEST(NativeRemuxV2SessionTest, ConcurrentRequestsShareOneGeneration) {
    ScriptedGenerator generator;
    std::atomic<bool> release = false;
    generator.beforeReturn = [&](int ordinal) {
        if (ordinal == 30) testing::waitUntil([&] { return release.load(); });
    };
    auto session = scriptedSession(generator, 40);
    session->start();
    std::vector<std::string> answers(4);
    std::vector<std::jthread> clients;
    for (int i = 0; i < 4; ++i)
        clients.emplace_back([&, i] { answers[i] = session->resourceData("video-00030.m4s"); });
    ASSERT_TRUE(testing::waitUntil([&] { return generator.callsFor(30) == 1; }));
    release = true;
    clients.clear();
    for (const auto& answer : answers) EXPECT_EQ(answer, "video-30");
    EXPECT_EQ(generator.callsFor(30), 1);
    session->stop();
}

TEST(NativeRemuxV2SessionTest, PermanentFailuresAreRememberedAndTransientOnesRetried) {
    ScriptedGenerator generator;
    std::atomic<int> transientLeft = 1;
    generator.beforeReturn = [&](int ordinal) {
        if (ordinal == 2)
            throw NativeRemuxV2PackedDolbyError::simple(NativeRemuxV2PackedDolbyError::Kind::emptySegment);
        if (ordinal == 3 && transientLeft.fetch_sub(1) > 0)
            throw NativeRemuxV2PackedDolbyError::simple(
                NativeRemuxV2PackedDolbyError::Kind::extractionTimedOut);
    };
    auto session = scriptedSession(generator, 4);
    session->start();  // segments 2 and 3 fail in the warm-up without failing the start
    // The lookahead retries the transient failure and skips the permanent one.
    EXPECT_TRUE(testing::waitUntil([&] { return generator.callsFor(3) == 2; }));
    EXPECT_EQ(session->resourceData("video-00003.m4s"), "video-3");
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            session->resourceData("video-00002.m4s");
            ADD_FAILURE() << "segment 2 served";
        } catch (const NativeRemuxV2PackedDolbyError& error) {
            EXPECT_EQ(error.kind(), NativeRemuxV2PackedDolbyError::Kind::emptySegment);
        }
    }
    EXPECT_EQ(generator.callsFor(2), 1);
    session->stop();
}

TEST(NativeRemuxV2SessionTest, AnchorBytesSettleThePackedCodecAndALaterChangeIsRefused) {
    ScriptedGenerator generator;
    generator.packedCodec = NativeRemuxV2PackedDolbyCodec::eac3;
    generator.codecOverride[9] = NativeRemuxV2PackedDolbyCodec::ac3;
    auto session = scriptedSession(generator, 12, {"ac3"}, "ac3");
    ASSERT_TRUE(session->audioPackaging().isPacked());
    EXPECT_EQ(session->audioPackaging().codec, NativeRemuxV2PackedDolbyCodec::ac3);
    session->start();
    EXPECT_EQ(session->audioPackaging(),
              NativeRemuxV2AudioPackaging::packed(NativeRemuxV2PackedDolbyCodec::eac3));
    EXPECT_EQ(session->audioOutput(), NativeRemuxHLSAudioOutput::passthrough("eac3"));
    EXPECT_EQ(session->resourceData("audio-00001.ec3"), "audio-1");
    EXPECT_TRUE(isUnsupported([&] { session->resourceData("audio-init.mp4"); }));
    EXPECT_NE(session->resourceData("playlist.m3u8").find("CHANNELS=\"2\""), std::string::npos);
    try {
        session->resourceData("audio-00009.ec3");
        ADD_FAILURE() << "codec change accepted";
    } catch (const NativeRemuxV2SessionError& error) {
        EXPECT_EQ(error, NativeRemuxV2SessionError::packedAudioCodecChanged(9, "eac3", "ac3"));
    }
    EXPECT_EQ(session->resourceData("audio-00001.ec3"), "audio-1");
    session->stop();
}

TEST(NativeRemuxV2SessionTest, StopCancelsGenerationsAndDeletesTheSessionDirectory) {
    ScriptedGenerator generator;
    generator.beforeReturn = [&](int ordinal) {
        if (ordinal == 5) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    };
    auto session = scriptedSession(generator, 10);
    std::filesystem::create_directories(session->temporaryDirectory() / "run");
    session->start();
    session->stop();
    EXPECT_FALSE(std::filesystem::exists(session->temporaryDirectory()));
    EXPECT_THROW(session->start(), CancellationError);
}

// MARK: - Whole sessions over real files

// The base media decode time of the first track fragment.
std::optional<uint64_t> firstDecodeTime(const std::string& fragment) {
    const auto at = fragment.find("tfdt");
    if (at == std::string::npos) return std::nullopt;
    const std::size_t payload = at + 4;
    if (static_cast<uint8_t>(fragment[payload]) == 1)
        return NativeRemuxV2MP4Timeline::readUInt64(fragment, payload + 4);
    return NativeRemuxV2MP4Timeline::readUInt64(fragment, payload) & 0xFFFFFFFFu;
}

bool decodes(const std::filesystem::path& folder, const std::string& name, const std::string& bytes,
             const std::string& chain) {
    testing::writeFile(folder / name, bytes);
    return testing::runPipeline("filesrc location=" + (folder / name).string() + " ! " + chain +
                                " ! fakesink");
}

struct RealSession {
    test::TemporaryFolder cacheRoot;
    NativeRemuxV2IndexCache cache{cacheRoot.path()};

    std::shared_ptr<NativeRemuxV2Session> make(const std::string& id, const std::filesystem::path& path,
                                               const pb::NativeSourceMediaCharacteristics& source,
                                               const pb::ClientCapabilities& client,
                                               bool* wasCached = nullptr) {
        pb::SourceFileFingerprint fingerprint;
        fingerprint.set_size_bytes(source.file_size_bytes());
        fingerprint.set_modified_at_unix_ms(1'700'000'000'000);
        auto preparation = cache.prepare(NativeRemuxSourceInput::localFile(path), fingerprint, source, 0);
        if (wasCached) *wasCached = preparation.wasCached;
        return NativeRemuxV2Session::make(id, NativeRemuxSourceInput::localFile(path), source, {}, client,
                                          std::move(preparation), 0);
    }
};

TEST(NativeRemuxV2SessionMediaTest, SegmentsOfAnH264AndAACFileAreGeneratedOnDemandAndDecode) {
    RealSession real;
    const auto path = RemuxV2Sources::shared().aac();
    const auto source = RemuxV2Sources::describe(path, "aac", 44100);
    bool cached = true;
    auto session = real.make("aac-session-1", path, source, clientWith({"aac"}), &cached);
    EXPECT_FALSE(cached);
    const auto& segments = session->preparation().index.segments;
    ASSERT_EQ(segments.size(), 5u);
    session->start();

    const std::string videoPlaylist = session->resourceData("video.m3u8");
    EXPECT_NE(videoPlaylist.find("#EXT-X-MAP:URI=\"video-init.mp4\""), std::string::npos);
    EXPECT_NE(videoPlaylist.find("video-00004.m4s"), std::string::npos);
    EXPECT_NE(session->resourceData("audio.m3u8").find("#EXT-X-MAP:URI=\"audio-init.mp4\""),
              std::string::npos);
    const std::string master = session->resourceData("playlist.m3u8");
    EXPECT_NE(master.find("CODECS=\"avc1."), std::string::npos) << master;
    EXPECT_NE(master.find("mp4a.40.2"), std::string::npos) << master;

    const std::string videoInit = session->resourceData("video-init.mp4");
    const std::string audioInit = session->resourceData("audio-init.mp4");
    const auto videoScale = NativeRemuxV2MP4Timeline::mediaTimescale(videoInit);
    const auto audioScale = NativeRemuxV2MP4Timeline::mediaTimescale(audioInit);
    ASSERT_TRUE(videoScale && audioScale);
    test::TemporaryFolder output;
    std::string wholeVideo = videoInit;
    for (const auto& segment : segments) {
        const std::string video =
            session->resourceData("video-0000" + std::to_string(segment.ordinal) + ".m4s");
        const std::string audio =
            session->resourceData("audio-0000" + std::to_string(segment.ordinal) + ".m4s");
        // Each fragment sits at its cue time on the playlist timeline.
        EXPECT_NEAR(double(firstDecodeTime(video).value_or(0)) / *videoScale, segment.startSeconds, 0.15);
        EXPECT_NEAR(double(firstDecodeTime(audio).value_or(0)) / *audioScale, segment.startSeconds, 0.001);
        EXPECT_TRUE(decodes(output.path(), "v" + std::to_string(segment.ordinal) + ".mp4", videoInit + video,
                            "qtdemux ! h264parse ! avdec_h264"))
            << segment.ordinal;
        EXPECT_TRUE(decodes(output.path(), "a" + std::to_string(segment.ordinal) + ".mp4", audioInit + audio,
                            "qtdemux ! aacparse ! avdec_aac"))
            << segment.ordinal;
        wholeVideo += video;
    }
    // All fragments after one init play as one stream.
    EXPECT_TRUE(decodes(output.path(), "all.mp4", wholeVideo, "qtdemux ! h264parse ! avdec_h264"));
    session->stop();
    EXPECT_FALSE(std::filesystem::exists(session->temporaryDirectory()));

    // A second start of the same source reads the index from the cache.
    auto second = real.make("aac-session-2", path, source, clientWith({"aac"}), &cached);
    EXPECT_TRUE(cached);
    EXPECT_EQ(second->preparation().index.segments, segments);
}

TEST(NativeRemuxV2SessionMediaTest, ReorderedVideoStartingAtAnOffsetDecodesFromItsSegment) {
    RealSession real;
    const auto path = RemuxV2Sources::shared().bframes();
    const auto source = RemuxV2Sources::describe(path, "aac", 44100);
    pb::SourceFileFingerprint fingerprint;
    fingerprint.set_size_bytes(source.file_size_bytes());
    auto preparation = real.cache.prepare(NativeRemuxSourceInput::localFile(path), fingerprint, source, 0);
    auto session = NativeRemuxV2Session::make("bframes-session", NativeRemuxSourceInput::localFile(path),
                                              source, {}, clientWith({"aac"}), std::move(preparation), 5.0);
    session->start();
    EXPECT_EQ(session->demandOrdinal(), 2);
    const std::string init = session->resourceData("video-init.mp4");
    const auto scale = NativeRemuxV2MP4Timeline::mediaTimescale(init);
    ASSERT_TRUE(scale);
    test::TemporaryFolder output;
    for (int ordinal : {2, 3}) {
        const std::string video = session->resourceData("video-0000" + std::to_string(ordinal) + ".m4s");
        EXPECT_NEAR(double(firstDecodeTime(video).value_or(0)) / *scale, 2.0 * ordinal, 0.35) << ordinal;
        EXPECT_TRUE(decodes(output.path(), "v.mp4", init + video, "qtdemux ! h264parse ! avdec_h264"))
            << ordinal;
    }
    session->stop();
}

TEST(NativeRemuxV2SessionMediaTest, AVideoOnlySourceFromAProviderPlaysWithSilentAudio) {
    RealSession real;
    const auto path = RemuxV2Sources::shared().videoOnly();
    auto source = RemuxV2Sources::describe(path, "aac", 44100);
    source.clear_audio_tracks();
    const auto input = NativeRemuxSourceInput::fromProvider(std::make_shared<LocalFileAccessProvider>(),
                                                            path.string(), source.file_size_bytes());
    pb::SourceFileFingerprint fingerprint;
    fingerprint.set_size_bytes(source.file_size_bytes());
    auto session = NativeRemuxV2Session::make("silent-session", input, source, {}, clientWith({"aac"}),
                                              real.cache.prepare(input, fingerprint, source, 0), 3.0);
    EXPECT_EQ(session->start(), 3.0);
    const std::string audioInit = session->resourceData("audio-init.mp4");
    test::TemporaryFolder output;
    for (int ordinal : {1, 2}) {
        const std::string suffix = "-0000" + std::to_string(ordinal) + ".m4s";
        EXPECT_TRUE(decodes(output.path(), "a.mp4", audioInit + session->resourceData("audio" + suffix),
                            "qtdemux ! aacparse ! avdec_aac"));
        EXPECT_TRUE(decodes(output.path(), "v.mp4",
                            session->resourceData("video-init.mp4") + session->resourceData("video" + suffix),
                            "qtdemux ! h264parse ! avdec_h264"));
    }
    session->stop();
}

TEST(NativeRemuxV2SessionMediaTest, AC3AudioIsServedAsPackedAudioWithItsTimestamp) {
    RealSession real;
    const auto path = RemuxV2Sources::shared().ac3();
    auto session =
        real.make("ac3-session", path, RemuxV2Sources::describe(path, "ac3", 48000), clientWith({"ac3"}));
    ASSERT_TRUE(session->audioPackaging().isPacked());
    session->start();
    EXPECT_EQ(session->resourceData("audio.m3u8").find("#EXT-X-MAP"), std::string::npos);
    const std::string master = session->resourceData("playlist.m3u8");
    EXPECT_NE(master.find("ac-3"), std::string::npos) << master;
    EXPECT_NE(master.find("CHANNELS=\"2\""), std::string::npos) << master;
    test::TemporaryFolder output;
    for (const auto& segment : session->preparation().index.segments) {
        const std::string audio =
            session->resourceData("audio-0000" + std::to_string(segment.ordinal) + ".ac3");
        const uint64_t ticks = NativeRemuxV2PackedDolby::transportStreamTimestamp(audio);
        EXPECT_NEAR(double(ticks) / 90000, segment.startSeconds, 0.04) << segment.ordinal;
        const auto frames = NativeRemuxV2PackedDolby::parseSyncframes(
            NativeRemuxV2PackedDolby::payloadAfterID3Tag(audio), false);
        // 1536 samples per frame at 48 kHz: the frames cover the segment.
        EXPECT_NEAR(frames.size() * 1536.0 / 48000, segment.durationSeconds, 0.04) << segment.ordinal;
        EXPECT_TRUE(decodes(output.path(), "a" + std::to_string(segment.ordinal) + ".ac3", audio,
                            "id3demux ! ac3parse ! avdec_ac3"));
    }
    session->stop();
}

}  // namespace
}  // namespace quillmoor
