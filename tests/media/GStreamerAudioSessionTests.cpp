#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "MediaTestSupport.h"
#include "media/GStreamerAudioSession.h"
#include "media/TranscodingSessionManager.h"
#include "support/TestHttpServer.h"

namespace quillmoor {
namespace {

using testing::MediaFixtures;
using testing::runPipeline;
using testing::waitUntil;
using Kind = GStreamerAudioState::Kind;

std::vector<pb::AudioSampleData> drain(GStreamerAudioSession::SampleStream& stream) {
    std::vector<pb::AudioSampleData> samples;
    while (auto sample = stream.nextWithin(std::chrono::seconds(60))) samples.push_back(std::move(*sample));
    return samples;
}

std::shared_ptr<GStreamerAudioSession> fileSession(const std::string& path, pb::AudioCodec codec,
                                                   double offset = 0) {
    GStreamerInitializer::shared().initialize();
    return GStreamerAudioSession::create("audio-session-1", path, offset, codec, AudioSourceMode::localFile(),
                                         AudioDeliveryPacing::burst);
}

TEST(GStreamerAudioSessionTests, FilePlaysToItsEndAsNumberedPCM) {
    auto session = fileSession(MediaFixtures::shared().flac().string(), pb::AUDIO_CODEC_PCM);
    auto [initializations, samples] = session->start();
    const auto initialization = initializations->nextWithin(std::chrono::seconds(10));
    ASSERT_TRUE(initialization);
    EXPECT_EQ(initialization->selected_audio_codec(), pb::AUDIO_CODEC_PCM);
    EXPECT_EQ(initialization->sample_rate(), 44100);
    EXPECT_EQ(initialization->channel_count(), 2);
    EXPECT_EQ(initialization->bits_per_sample(), 32);
    EXPECT_NEAR(initialization->duration_seconds(), 40 * 1024 / 44100.0, 0.1);

    const auto delivered = drain(*samples);
    ASSERT_FALSE(delivered.empty());
    size_t frames = 0;
    for (size_t index = 0; index < delivered.size(); ++index) {
        EXPECT_EQ(delivered[index].sequence_number(), index);
        EXPECT_EQ(delivered[index].audio_data().size(),
                  static_cast<size_t>(delivered[index].sample_count()) * 8);
        frames += static_cast<size_t>(delivered[index].sample_count());
    }
    EXPECT_DOUBLE_EQ(delivered.front().presentation_timestamp(), 0);
    EXPECT_NEAR(frames / 44100.0, 40 * 1024 / 44100.0, 0.05);
    EXPECT_EQ(session->state().kind, Kind::playing);
    EXPECT_FALSE(session->takeTerminalSignal());
    const AudioSessionSnapshot snapshot = session->sessionSnapshot();
    EXPECT_EQ(snapshot.bitrate, 2822400);

    try {
        session->start();
        ADD_FAILURE() << "second start succeeded";
    } catch (const GStreamerAudioSessionError& error) {
        EXPECT_EQ(error.code, 1);
    }
    session->stop();
    session->stop();
    EXPECT_EQ(session->state().kind, Kind::stopped);
}

// Reads the channel configuration of an ADTS frame header.
int adtsChannels(const std::string& frame) {
    if (frame.size() < 7 || static_cast<unsigned char>(frame[0]) != 0xFF) return -1;
    return ((static_cast<unsigned char>(frame[2]) & 0x01) << 2) | (static_cast<unsigned char>(frame[3]) >> 6);
}

TEST(GStreamerAudioSessionTests, SurroundSourceBecomesTheAnnouncedStereoAAC) {
    const std::string path = (MediaFixtures::shared().folder() / "surround.flac").string();
    ASSERT_TRUE(
        runPipeline("audiotestsrc num-buffers=30 ! audio/x-raw,channels=6,rate=37800 ! audioconvert ! "
                    "flacenc ! filesink location=" +
                    path));
    // A start offset beyond the end is clamped to half a second before it.
    auto session = fileSession(path, pb::AUDIO_CODEC_AAC, 300);
    auto [initializations, samples] = session->start();
    const auto initialization = initializations->nextWithin(std::chrono::seconds(10));
    ASSERT_TRUE(initialization);
    EXPECT_EQ(initialization->selected_audio_codec(), pb::AUDIO_CODEC_AAC);
    EXPECT_EQ(initialization->channel_count(), 2);
    EXPECT_EQ(initialization->sample_rate(), 32000);  // the standard rate nearest to 37800
    EXPECT_EQ(initialization->bits_per_sample(), 0);
    EXPECT_EQ(initialization->actual_start_offset_seconds(), 0);
    const double duration = initialization->duration_seconds();
    EXPECT_NEAR(session->sessionSnapshot().currentPosition, duration - 0.5, 0.01);

    const auto delivered = drain(*samples);
    ASSERT_FALSE(delivered.empty());
    for (const auto& sample : delivered) EXPECT_EQ(adtsChannels(sample.audio_data()), 2);
    EXPECT_EQ(session->sessionSnapshot().bitrate, 192000);
    session->stop();
}

TEST(GStreamerAudioSessionTests, FailedAndStoppedStartsEndTheirStreams) {
    const std::string path = (MediaFixtures::shared().folder() / "not-audio.txt").string();
    testing::writeFile(path, "plain text, not audio");
    auto broken = fileSession(path, pb::AUDIO_CODEC_PCM);
    EXPECT_THROW(broken->start(), GStreamerAudioSessionError);
    EXPECT_EQ(broken->state().kind, Kind::failed);
    broken->stop();

    auto stopped = GStreamerAudioSession::create("radio-1", "", 0, pb::AUDIO_CODEC_PCM,
                                                 AudioSourceMode::httpRadio("http://127.0.0.1:9/", "UA"),
                                                 AudioDeliveryPacing::realtime);
    auto titles = stopped->nowPlayingTitles();
    stopped->stop();
    EXPECT_FALSE(titles->nextWithin(std::chrono::seconds(5)));
    try {
        stopped->start();
        ADD_FAILURE() << "start after stop succeeded";
    } catch (const GStreamerAudioSessionError& error) {
        EXPECT_EQ(error.code, 1);
    }
}

// An ICY radio station on loopback: MP3 with a title block every `kMetaInterval` bytes. The first
// connection announces A, A again and B and then drops; the next one announces C.
class IcyStation {
  public:
    static constexpr size_t kMetaInterval = 4096;

    IcyStation() {
        const std::string path = (MediaFixtures::shared().folder() / "station.mp3").string();
        EXPECT_TRUE(runPipeline(
            "audiotestsrc num-buffers=2000 ! audioconvert ! lamemp3enc ! filesink location=" + path));
        std::ifstream in(path, std::ios::binary);
        audio_.assign(std::istreambuf_iterator<char>(in), {});
        server_.route("/stream", [this](const test::TestHttpServer::Request& request, auto& connection) {
            const int index = connections_++;
            const bool metadata = request.headers.count("icy-metadata") > 0;
            std::string head = "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nicy-name: Test\r\n";
            if (metadata) head += "icy-metaint: " + std::to_string(kMetaInterval) + "\r\n";
            connection.write(head + "\r\n");
            const std::vector<std::string> titles =
                index == 0 ? std::vector<std::string>{"A", "A", "B"} : std::vector<std::string>{"C"};
            // The first connection drops after its titles; the next one plays everything.
            const size_t blocks = index == 0 ? titles.size() + 6 : audio_.size() / kMetaInterval;
            for (size_t block = 0; block < blocks; ++block) {
                const size_t offset = (block * kMetaInterval) % (audio_.size() - kMetaInterval);
                if (!connection.write(std::string_view(audio_).substr(offset, kMetaInterval))) return;
                if (!metadata) continue;
                std::string meta;
                if (block < titles.size()) meta = "StreamTitle='" + titles[block] + "';";
                const size_t units = (meta.size() + 15) / 16;
                meta.resize(units * 16, '\0');
                if (!connection.write(std::string(1, static_cast<char>(units)) + meta)) return;
                connection.sleepFor(std::chrono::milliseconds(20));
            }
            if (index > 0) connection.sleepFor(std::chrono::seconds(60));
        });
    }
    std::string url() const { return server_.url("/stream"); }
    int connections() const { return connections_; }

  private:
    std::string audio_;
    std::atomic<int> connections_ = 0;
    test::TestHttpServer server_;
};

TEST(GStreamerAudioSessionTests, RadioAnnouncesTitlesAndReconnectsOnItsTimeline) {
    GStreamerInitializer::shared().initialize();
    IcyStation station;
    auto session = GStreamerAudioSession::create("radio-session", station.url(), 0, pb::AUDIO_CODEC_AAC,
                                                 AudioSourceMode::httpRadio(station.url(), "Quillmoor test"),
                                                 AudioDeliveryPacing::realtime);
    auto titles = session->nowPlayingTitles();
    auto [initializations, samples] = session->start();
    const auto initialization = initializations->nextWithin(std::chrono::seconds(10));
    ASSERT_TRUE(initialization);
    EXPECT_EQ(initialization->duration_seconds(), 0);
    EXPECT_EQ(initialization->selected_audio_codec(), pb::AUDIO_CODEC_AAC);

    std::vector<std::string> announced;
    while (announced.size() < 3) {
        auto title = titles->nextWithin(std::chrono::seconds(30));
        ASSERT_TRUE(title) << "titles so far: " << announced.size();
        announced.push_back(*title);
    }
    EXPECT_EQ(announced, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_GE(station.connections(), 2);

    // Samples of both connections arrive on the one stream, numbered and timed without a restart.
    std::vector<pb::AudioSampleData> delivered;
    while (delivered.size() < 100) {
        auto sample = samples->nextWithin(std::chrono::seconds(30));
        ASSERT_TRUE(sample);
        delivered.push_back(std::move(*sample));
    }
    for (size_t index = 1; index < delivered.size(); ++index) {
        EXPECT_EQ(delivered[index].sequence_number(), delivered[index - 1].sequence_number() + 1);
        EXPECT_GE(delivered[index].presentation_timestamp(),
                  delivered[index - 1].presentation_timestamp() - 0.05);
    }
    session->stop();
    EXPECT_FALSE(session->takeTerminalSignal());
}

TEST(GStreamerAudioSessionTests, RegistryStopsARemovedAudioSession) {
    auto registry = TranscodingSessionManager::create();
    auto session = fileSession(MediaFixtures::shared().flac().string(), pb::AUDIO_CODEC_PCM);
    registry->registerAudioSession(session, "client-1");
    auto started = session->start();
    EXPECT_EQ(registry->getAudioSession("audio-session-1"), session);
    EXPECT_EQ(registry->getAllAudioSessionInfo().size(), 1u);
    registry->removeAudioSession("audio-session-1");
    registry->waitForBackgroundStops();
    EXPECT_EQ(session->state().kind, Kind::stopped);
    EXPECT_FALSE(registry->hasActiveSessions());
}

TEST(AudioPipelineDescriptionTests, DecodeStagesPerSourceAndCodec) {
    const AppLogger logger("AudioPipelineDescriptionTests");
    struct Case {
        std::string container, codec, expected;
    } cases[] = {
        {"matroska", "dts",
         R"(filesrc location="/m/a\"b\\c.mkv" ! matroskademux ! queue ! dcaparse ! avdec_dca)"},
        {"mp4", "TrueHD", R"(filesrc location="/m/a\"b\\c.mkv" ! qtdemux ! queue ! avdec_truehd)"},
        {"auto", "dtshd-ma", R"(filesrc location="/m/a\"b\\c.mkv" ! dcaparse ! avdec_dca)"},
        {"matroska", "flac", R"(filesrc location="/m/a\"b\\c.mkv" ! decodebin)"},
    };
    for (const Case& test : cases)
        EXPECT_EQ(GStreamerAudioSession::buildAudioDecodeStage(
                      AudioSourceMode::localFile(), R"(/m/a"b\c.mkv)", test.container, test.codec, logger),
                  test.expected);
    EXPECT_EQ(
        GStreamerAudioSession::buildAudioDecodeStage(AudioSourceMode::httpRadio("http://r/x?t=1", "UA"), "",
                                                     "auto", "", logger),
        R"(souphttpsrc location="http://r/x?t=1" user-agent="UA" iradio-mode=true is-live=true ! icydemux ! decodebin)");
}

TEST(AudioPipelineDescriptionTests, CodecNamesFromCaps) {
    const AppLogger logger("AudioPipelineDescriptionTests");
    const std::pair<const char*, const char*> cases[] = {
        {"audio/mpeg, mpegversion=(int)1, layer=(int)2", "mp2"},
        {"audio/mpeg, mpegversion=(int)1", "mp3"},
        {"audio/mpeg, mpegversion=(int)1, layer=3", "mp3"},
        {"audio/mpeg, rate=(int)48000", "aac"},
        {"audio/x-flac, channels=(int)2", "flac"},
        {"audio/x-private1-DTS", "dts"},
        {"audio/x-unknown", ""},
    };
    for (const auto& [caps, codec] : cases)
        EXPECT_EQ(GStreamerAudioSession::parseAudioCodecFromCaps(caps, logger), codec) << caps;
}

TEST(AudioPipelineDescriptionTests, SizingGainAndTitles) {
    EXPECT_EQ((AudioStreamBufferSizing{5.0, 2.0, 0.024, 200, 2000, 32}.capacity().first), 324);
    EXPECT_EQ((AudioStreamBufferSizing{5.0, 2.0, 0.024, 500, 400, 32}.capacity().first), 500);
    EXPECT_EQ(GStreamerAudioSession::downmixGain(2, 2), std::nullopt);
    EXPECT_EQ(GStreamerAudioSession::downmixGain(4, 2), 1.8);
    EXPECT_EQ(GStreamerAudioSession::downmixGain(6, 2), 2.5);
    EXPECT_EQ(GStreamerAudioSession::downmixGain(8, 2), 3.0);

    const std::pair<const char*, const char*> titles[] = {
        {R"(Artist - text="Song" song_spot="M" length="00:03:00")", "Artist - Song"},
        {R"(text="Only Song")", "Only Song"},
        {R"(Artist - Song length="00:03:00")", "Artist - Song"},
        {"  Plain Title  ", "Plain Title"},
        {"   ", ""},
        {R"(Artist text="Unclosed)", "Artist"},
    };
    for (const auto& [raw, cleaned] : titles) EXPECT_EQ(cleanedICYTitle(raw), cleaned) << raw;
}

TEST(AudioPipelineDescriptionTests, TerminalSignalsBelongToTheirGeneration) {
    AudioPipelineTerminalSignalStore store;
    store.beginGeneration(2);
    EXPECT_FALSE(store.recordFailure("stale", 1));
    EXPECT_TRUE(store.recordFailure("first", 2));
    EXPECT_FALSE(store.recordFailure("second", 2));
    store.recordEndOfStream(2);
    EXPECT_FALSE(store.terminalState(1));
    EXPECT_TRUE(store.terminalState(2)->sawEOS);
    EXPECT_EQ(store.takeFailure()->message, "first");
    EXPECT_FALSE(store.takeFailure());
}

}  // namespace
}  // namespace quillmoor
