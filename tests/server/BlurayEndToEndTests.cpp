// Blu-ray titles through the running server's protocol: a test-made disc folder in a library
// location played to its end and stopped by its owner, its file metadata read from the disc, and
// its title frames generated, cached and batched. The pure helpers are checked on tables.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "foundation/ThumbnailCachePaths.h"
#include "library/LocationsManager.h"
#include "media/BlurayFolders.h"
#include "media/NativeSourceFingerprintVerifier.h"
#include "media/TranscodingSessionManager.h"
#include "server/EndToEndServer.h"
#include "server/ServerMessageHandlers.h"
#include "support/BlurayDiscFixture.h"
#include "support/BlurayStreamFixture.h"
#include "support/GStreamerTestPipeline.h"
#include "tests/media/MediaTestSupport.h"

namespace quillmoor {
namespace {

namespace fs = std::filesystem;
using test::kPassword;

constexpr std::chrono::milliseconds kTimeout{30'000};

// Three seconds of 64x48 H.264 on the disc's video PID and 5.1 AC-3 on its audio PID, as a
// Blu-ray transport stream of 192-byte packets, made once.
const std::string& titleStream() {
    static const std::string stream = test::makeBlurayAudioVideoTestStream(6);
    return stream;
}

constexpr int kInitialization = PayloadCase<pb::StreamInitialization>::fieldNumber;
constexpr int kVideo = PayloadCase<pb::VideoFrameData>::fieldNumber;
constexpr int kAudio = PayloadCase<pb::AudioSampleData>::fieldNumber;
constexpr int kEnd = PayloadCase<pb::StreamEndOfStream>::fieldNumber;

// Library "Films": Disc (title 0: one 3,700 s clip, the main title; title 1: two 200 s clips with
// chapters) and NotADisc (a plain folder).
class BlurayEndToEndTest : public test::EndToEndServerTest {
  protected:
    void SetUp() override {
        ASSERT_FALSE(titleStream().empty());
        EndToEndServerTest::SetUp();
        films = folder.path() / "Films";
        // The muxer starts its time stamps at one hour: the played title declares a clip long
        // enough to hold them, or the disc library drops the packets beyond its out time.
        test::BlurayDiscWriter::write(
            films / "Disc",
            {{1, {{"00001", 3700}}, {}}, {2, {{"00002", 200}, {"00003", 200}}, {0, 150, 260}}},
            titleStream());
        // A disc whose stream files hold no pictures at all.
        test::BlurayDiscWriter::write(films / "Blank", {{1, {{"00001", 300}}, {}}},
                                      std::string(192 * 64, '\0'));
        fs::create_directories(films / "NotADisc");
        std::error_code ignored;
        fs::remove_all(thumbnailsDirectoryURL(), ignored);
        settings->password.set(kPassword);
        LocationsManager::create(defaults, false)->addLocation(films.string(), LocationType::movies);
        useTestLocations = false;
        startServer();
        ASSERT_TRUE(
            testing::waitUntil([&] { return lifecycle->libraryLocations()->locations().size() == 1; }));
        owner = std::make_unique<test::TestWebSocketClient>(port, true);
        ASSERT_TRUE(login(*owner, kPassword, "device-owner", "Owner Laptop").success());
        other = std::make_unique<test::TestWebSocketClient>(port, true);
        ASSERT_TRUE(login(*other, kPassword, "device-other", "Other Phone").success());
        handlers = lifecycle->serverMessageHandlers.get();
        ASSERT_TRUE(handlers && handlers->transcodingSessionManager());
    }

    template <class Request>
    MessageEnvelope ask(test::TestWebSocketClient& client, Request payload) {
        const std::string id = "request-" + std::to_string(++counter);
        MessageEnvelope envelope = request(id);
        envelope.set(std::move(payload));
        client.sendEnvelope(envelope);
        for (;;) {
            MessageEnvelope reply = client.readEnvelope(kTimeout);
            if (reply.messageType() == pb::MESSAGE_TYPE_STREAM_DATA) continue;
            EXPECT_EQ(reply.correlationID(), id);
            return reply;
        }
    }

    static pb::StartPlaybackRequest startOf(const std::string& path) {
        pb::StartPlaybackRequest start;
        start.set_path(path);
        start.set_codec_preference(pb::CODEC_PREFERENCE_H264);
        start.set_audio_codec_preference(pb::AUDIO_CODEC_PREFERENCE_AAC);
        start.set_target_bitrate(300'000);
        start.set_output_width(64);
        start.set_output_height(48);
        start.set_subtitle_track_index(-1);
        return start;
    }

    pb::StopPlaybackResponse stop(test::TestWebSocketClient& client, const std::string& sessionID) {
        pb::StopPlaybackRequest request;
        request.set_session_id(sessionID);
        return ask(client, request).stopPlaybackResponse();
    }

    std::vector<MessageEnvelope> askBatch(const std::string& path, const std::vector<double>& offsets,
                                          bool cacheOnly) {
        return askBatchThumbnails(*owner, "batch-" + std::to_string(++counter), path, offsets, cacheOnly);
    }

    static fs::path cacheFile(const std::string& keyText) {
        return thumbnailCacheFileURL(ServerMessageHandlers::thumbnailCacheDigest(keyText));
    }

    fs::path films;
    std::unique_ptr<test::TestWebSocketClient> owner;
    std::unique_ptr<test::TestWebSocketClient> other;
    std::shared_ptr<ServerMessageHandlers> handlers;
    int counter = 0;
};

TEST_F(BlurayEndToEndTest, TitlePlaysInOrderToItsEnd) {
    const pb::StartPlaybackResponse response =
        ask(*owner, startOf("/Films/Disc#bdmv:title0")).startPlaybackResponse();
    ASSERT_EQ(response.error_message(), "");
    ASSERT_FALSE(response.session_id().empty());
    // The nominal size of the disc's 1080p stream and the whole title's duration.
    EXPECT_EQ(response.video_width(), 1920);
    EXPECT_EQ(response.video_height(), 1080);
    EXPECT_NEAR(response.duration_seconds(), 3700, 1);
    EXPECT_FALSE(response.has_effective_start_offset_seconds());
    ASSERT_TRUE(handlers->transcodingSessionManager()->getBDMVSession(response.session_id()));

    std::vector<int> kinds;
    pb::StreamEndOfStream end;
    double lastPTS = -1;
    bool inOrder = true;
    while (kinds.empty() || kinds.back() != kEnd) {
        const MessageEnvelope envelope = owner->readEnvelope(kTimeout);
        ASSERT_EQ(envelope.messageType(), pb::MESSAGE_TYPE_STREAM_DATA);
        ASSERT_EQ(envelope.correlationID(), response.session_id());
        kinds.push_back(envelope.messageCase());
        if (envelope.messageCase() == kVideo) {
            const double pts = envelope.videoFrameData().presentation_timestamp();
            inOrder = inOrder && pts >= lastPTS;
            lastPTS = pts;
        }
        if (envelope.messageCase() == kEnd) {
            end = envelope.streamEndOfStream();
            EXPECT_TRUE(envelope.isEof());
        }
    }
    EXPECT_EQ(kinds.front(), kInitialization);
    EXPECT_GE(std::count(kinds.begin(), kinds.end(), kVideo), 60);
    EXPECT_GT(std::count(kinds.begin(), kinds.end(), kAudio), 0);
    EXPECT_TRUE(inOrder) << "video frames arrive in presentation order";
    EXPECT_EQ(end.session_id(), response.session_id());
    EXPECT_EQ(end.end_reason(), pb::STREAM_END_REASON_NATURAL);
    EXPECT_EQ(end.total_frames(), 0);
    EXPECT_GT(end.final_pts_seconds(), 2.0);
    // The ended session is gone: a stop finds nothing.
    EXPECT_TRUE(testing::waitUntil(
        [&] { return !handlers->transcodingSessionManager()->getBDMVSession(response.session_id()); }));
    EXPECT_EQ(stop(*owner, response.session_id()).error_message(), "Session not found");
}

TEST_F(BlurayEndToEndTest, OnlyTheOwnerStopsAPlayingTitle) {
    // A bare "#bdmv" plays the main title.
    const pb::StartPlaybackResponse response =
        ask(*owner, startOf("/Films/Disc#bdmv")).startPlaybackResponse();
    ASSERT_EQ(response.error_message(), "");
    EXPECT_NEAR(response.duration_seconds(), 3700, 1);
    // Playing: the first frame has arrived.
    for (;;) {
        const MessageEnvelope envelope = owner->readEnvelope(kTimeout);
        ASSERT_EQ(envelope.messageType(), pb::MESSAGE_TYPE_STREAM_DATA);
        if (envelope.messageCase() == kVideo) break;
    }
    EXPECT_EQ(stop(*other, response.session_id()).error_message(), "Session not found");
    ASSERT_TRUE(handlers->transcodingSessionManager()->getBDMVSession(response.session_id()));

    const pb::StopPlaybackResponse stopped = stop(*owner, response.session_id());
    EXPECT_EQ(stopped.error_message(), "");
    EXPECT_EQ(stopped.session_id(), response.session_id());
    EXPECT_GE(stopped.final_position_seconds(), 0);
    EXPECT_LT(stopped.final_position_seconds(), 4);
    EXPECT_FALSE(handlers->transcodingSessionManager()->getBDMVSession(response.session_id()));
    EXPECT_EQ(stop(*owner, response.session_id()).error_message(), "Session not found");
}

TEST_F(BlurayEndToEndTest, StartsThatCannotPlayAreRefused) {
    struct Case {
        std::string path;
        int video = 0;
        int audio = 0;
        bool offline = false;
        std::string error;
    };
    const std::vector<Case> cases{
        {"/Films/Disc#bdmv:title7", 0, 0, false, "Title index 7 not found on disc"},
        {"/Films/Disc#bdmv:title0", 1, 0, false, "Invalid video track index for selected Blu-ray title"},
        {"/Films/Disc#bdmv:title0", -1, 1, false, "Invalid video track index for selected Blu-ray title"},
        {"/Films/Disc#bdmv:title0", 0, 1, false, "Invalid audio track index for selected Blu-ray title"},
        {"/Films/NotADisc#bdmv", 0, 0, false, "Path is not a valid BDMV directory"},
        {"/Nowhere/Disc#bdmv", 0, 0, false, "Access denied: invalid virtual path for BDMV disc"},
        {"/Films/Disc#bdmv:title0", 0, 0, true, "Offline downloads are not supported for Blu-ray titles"},
    };
    for (const Case& c : cases) {
        pb::StartPlaybackRequest start = startOf(c.path);
        start.set_video_track_index(c.video);
        start.set_audio_track_index(c.audio);
        if (c.offline) start.set_session_mode(pb::PLAYBACK_SESSION_MODE_OFFLINE_DOWNLOAD);
        const pb::StartPlaybackResponse refused = ask(*owner, start).startPlaybackResponse();
        EXPECT_EQ(refused.error_message(), c.error) << c.path;
        EXPECT_EQ(refused.session_id(), "");
        EXPECT_EQ(refused.duration_seconds(), 0);
    }
    EXPECT_TRUE(handlers->transcodingSessionManager()->getAllBDMVSessionInfo().empty());
}

TEST_F(BlurayEndToEndTest, FileMetadataIsReadFromTheDisc) {
    pb::FileMetadataRequest request;
    request.set_path("/Films/Disc#bdmv:title1");
    const pb::FileMetadataResponse title = ask(*owner, request).fileMetadataResponse();
    ASSERT_EQ(title.error_message(), "");
    EXPECT_EQ(title.path(), "/Films/Disc#bdmv:title1");
    EXPECT_DOUBLE_EQ(title.duration_seconds(), 400);
    ASSERT_EQ(title.video_tracks_size(), 1);
    EXPECT_EQ(title.video_tracks(0).codec(), "h264");
    EXPECT_EQ(title.video_tracks(0).width(), 1920);
    EXPECT_EQ(title.video_tracks(0).height(), 1080);
    EXPECT_NEAR(title.video_tracks(0).frame_rate(), 23.976, 1e-9);
    ASSERT_EQ(title.audio_tracks_size(), 1);
    EXPECT_EQ(title.audio_tracks(0).codec(), "ac3");
    EXPECT_EQ(title.audio_tracks(0).language(), "eng");
    EXPECT_EQ(title.audio_tracks(0).channel_count(), 6);
    ASSERT_EQ(title.subtitle_tracks_size(), 1);
    EXPECT_EQ(title.subtitle_tracks(0).format(), "pgs");
    EXPECT_EQ(title.subtitle_tracks(0).language(), "fra");
    ASSERT_EQ(title.chapters_size(), 3);
    EXPECT_EQ(title.chapters(1).title(), "Chapter 2");
    EXPECT_DOUBLE_EQ(title.chapters(1).start_seconds(), 150);
    EXPECT_DOUBLE_EQ(title.chapters(1).start_seconds() + title.chapters(1).duration_seconds(), 260);
    EXPECT_DOUBLE_EQ(title.chapters(2).duration_seconds(), 140);
    const int64_t size = directoryTotalSize(films / "Disc");
    EXPECT_EQ(title.file_size(), size);

    // The bare marker answers the main title; the size is measured once per disc.
    std::ofstream(films / "Disc" / "extra.bin") << "more bytes";
    request.set_path("/Films/Disc#bdmv");
    const pb::FileMetadataResponse main = ask(*owner, request).fileMetadataResponse();
    EXPECT_EQ(main.error_message(), "");
    EXPECT_NEAR(main.duration_seconds(), 3700, 1);
    EXPECT_EQ(main.file_size(), size);

    for (const auto& [path, error] : std::vector<std::pair<std::string, std::string>>{
             {"/Films/Disc#bdmv:title5", "Title index 5 not found on disc"},
             {"/Nowhere/Disc#bdmv", "Access denied: invalid virtual path for BDMV disc"},
             {"/Films/NotADisc#bdmv", "Failed to open Blu-ray disc at: " + (films / "NotADisc").string()}}) {
        request.set_path(path);
        const pb::FileMetadataResponse refused = ask(*owner, request).fileMetadataResponse();
        EXPECT_EQ(refused.error_message(), error) << path;
        EXPECT_EQ(refused.path(), path);
        EXPECT_EQ(refused.video_tracks_size(), 0);
    }
}

TEST_F(BlurayEndToEndTest, TitleFramesAreGeneratedCachedAndBatched) {
    const pb::ThumbnailResponse generated =
        ask(*owner, thumbnailRequest("/Films/Disc#bdmv:title0", 1.0)).thumbnailResponse();
    ASSERT_EQ(generated.error_message(), "");
    EXPECT_FALSE(generated.image_data().empty());
    EXPECT_EQ(generated.offset_seconds(), 1.0);
    EXPECT_EQ(generated.width(), 160);
    const fs::path stored = cacheFile("bdmv|/Films/Disc#bdmv:title0|title0|1.0|160|90|70");
    ASSERT_TRUE(fs::exists(stored));
    // The cache answers the same request (marked here to tell it apart).
    std::ofstream(stored, std::ios::binary | std::ios::trunc) << "cached-bytes";
    EXPECT_EQ(ask(*owner, thumbnailRequest("/Films/Disc#bdmv:title0", 1.0)).thumbnailResponse().image_data(),
              "cached-bytes");
    // A title number the disc does not list falls back to the first title; the key keeps the
    // number asked for, and no offset means a tenth into the title.
    const fs::path tenth = cacheFile("bdmv|/Films/Disc#bdmv:title9|title9|370.0|160|90|70");
    fs::create_directories(tenth.parent_path());
    std::ofstream(tenth, std::ios::binary) << "tenth-in";
    const pb::ThumbnailResponse fallback =
        ask(*owner, thumbnailRequest("/Films/Disc#bdmv:title9", 0)).thumbnailResponse();
    EXPECT_EQ(fallback.image_data(), "tenth-in");
    EXPECT_EQ(fallback.offset_seconds(), 0);
    EXPECT_EQ(ask(*owner, thumbnailRequest("/Films/NotADisc#bdmv", 1)).thumbnailResponse().error_message(),
              "Failed to open BDMV disc");

    // A batch: a negative offset is taken from the start of the title, every offset answered, the
    // last one ending the stream; the frames are cached under the batch's own keys.
    const std::vector<MessageEnvelope> batch = askBatch("/Films/Disc#bdmv:title0", {1.5, -2.0}, false);
    ASSERT_EQ(batch.size(), 2u);
    for (size_t i = 0; i < batch.size(); ++i) {
        const pb::BatchThumbnailResponse& answer = batch[i].batchThumbnailResponse();
        EXPECT_EQ(answer.error_message(), "");
        EXPECT_FALSE(answer.image_data().empty());
        EXPECT_EQ(answer.width(), 160);
        EXPECT_EQ(batch[i].isEof(), i + 1 == batch.size());
    }
    EXPECT_EQ(batch[1].batchThumbnailResponse().offset_seconds(), -2.0);
    const std::vector<MessageEnvelope> cached = askBatch("/Films/Disc#bdmv:title0", {-2.0, 1.5}, true);
    ASSERT_EQ(cached.size(), 2u);
    EXPECT_EQ(cached[0].batchThumbnailResponse().image_data(),
              batch[1].batchThumbnailResponse().image_data());
    EXPECT_TRUE(cached[1].isEof());

    // Frames that cannot be made: the single request fails, and a batch answers every offset with
    // its failure, the last one ending the stream.
    const pb::ThumbnailResponse blank =
        ask(*owner, thumbnailRequest("/Films/Blank#bdmv", 5)).thumbnailResponse();
    EXPECT_TRUE(blank.error_message().starts_with("Failed to generate BDMV thumbnail: "))
        << blank.error_message();
    EXPECT_TRUE(blank.image_data().empty());
    const std::vector<MessageEnvelope> failures = askBatch("/Films/Blank#bdmv", {12.5, 20}, false);
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_TRUE(failures[0].batchThumbnailResponse().error_message().starts_with(
        "Thumbnail generation failed at 12.50s: "))
        << failures[0].batchThumbnailResponse().error_message();
    EXPECT_EQ(failures[0].batchThumbnailResponse().offset_seconds(), 12.5);
    EXPECT_FALSE(failures[0].isEof());
    EXPECT_TRUE(failures[1].isEof());

    const std::vector<MessageEnvelope> unopenable = askBatch("/Films/NotADisc#bdmv", {1.0}, false);
    ASSERT_EQ(unopenable.size(), 1u);
    EXPECT_EQ(unopenable[0].batchThumbnailResponse().error_message(), "Failed to open BDMV disc");
}

TEST(BlurayHandlerRulesTest, ClipPositionsAlongATitle) {
    BlurayTitleInfo title;
    for (const auto& [id, length] :
         std::vector<std::pair<std::string, double>>{{"00001", 600}, {"00002", 900}, {"00003", 1200}}) {
        BlurayClipInfo clip;
        clip.clipID = id;
        clip.inTimeSeconds = 10;
        clip.outTimeSeconds = 10 + length;
        title.clips.push_back(clip);
    }
    struct Case {
        double seconds;
        std::string clip;
        double inside;
    };
    for (const Case& c : std::vector<Case>{
             {0, "00001", 0}, {1000, "00002", 400}, {1500, "00003", 0}, {5000, "00003", 1199}}) {
        const auto [path, inside] =
            ServerMessageHandlers::bdmvClipPosition("/Volumes/Discs/Film", title, c.seconds);
        EXPECT_EQ(path, "/Volumes/Discs/Film/BDMV/STREAM/" + c.clip + ".m2ts") << c.seconds;
        EXPECT_DOUBLE_EQ(inside, c.inside) << c.seconds;
    }
    // A last clip shorter than a second, asked beyond the end, gives its start.
    title.clips.back().outTimeSeconds = title.clips.back().inTimeSeconds + 0.5;
    EXPECT_DOUBLE_EQ(ServerMessageHandlers::bdmvClipPosition("/D", title, 9000).second, 0);
    EXPECT_EQ(ServerMessageHandlers::bdmvClipPosition("/D", BlurayTitleInfo{}, 12).first, "");
}

TEST(BlurayHandlerRulesTest, ChaptersInStartOrderWithGapsFilled) {
    BlurayTitleInfo title;
    title.durationSeconds = 100;
    // Listed out of order; the middle and the last have no duration.
    for (const auto& [index, start, duration] :
         std::vector<std::tuple<uint32_t, double, double>>{{7, 40, 0}, {3, 0, 40}, {9, 70, 0}}) {
        title.chapters.push_back({index, start, duration, 0});
    }
    const std::vector<pb::ChapterInfo> chapters = ServerMessageHandlers::bdmvChapters(title);
    ASSERT_EQ(chapters.size(), 3u);
    EXPECT_EQ(chapters[0].index(), 3);
    EXPECT_EQ(chapters[1].index(), 7);
    EXPECT_EQ(chapters[1].title(), "Chapter 2");
    EXPECT_DOUBLE_EQ(chapters[1].duration_seconds(), 30);
    EXPECT_DOUBLE_EQ(chapters[2].duration_seconds(), 30);
    // A last chapter that starts past the title's end lasts 0, never less.
    title.chapters = {{1, 120, 0, 0}};
    EXPECT_DOUBLE_EQ(ServerMessageHandlers::bdmvChapters(title)[0].duration_seconds(), 0);
}

TEST(TechnicalMetadataFormattingTest, LabelsNamesAndRates) {
    using H = ServerMessageHandlers;
    EXPECT_EQ(H::videoDimensions("1080i"), (std::pair<int32_t, int32_t>{1920, 1080}));
    EXPECT_EQ(H::videoDimensions("2160p"), (std::pair<int32_t, int32_t>{3840, 2160}));
    EXPECT_EQ(H::videoDimensions("576i"), (std::pair<int32_t, int32_t>{720, 576}));
    for (const std::optional<std::string>& label :
         {std::optional<std::string>("1080I"), std::optional<std::string>("unknown"),
          std::optional<std::string>()}) {
        EXPECT_EQ(H::videoDimensions(label), (std::pair<int32_t, int32_t>{0, 0}));
    }
    EXPECT_EQ(H::channelCount("5.1"), 6);
    EXPECT_EQ(H::channelCount("mono"), 1);
    EXPECT_EQ(H::channelCount("combo"), 0);
    EXPECT_EQ(H::channelCount("Stereo"), 0);
    EXPECT_EQ(H::channelCount(std::nullopt), 0);

    EXPECT_EQ(H::sourceDisplayContext("/Movies/Film/BDMV/STREAM/00001.m2ts"), "Film");
    EXPECT_EQ(H::sourceDisplayContext("/Movies/film.mkv"), "Movies");
    EXPECT_EQ(H::sourceDisplayContext("film.mkv"), "");
    EXPECT_EQ(H::sourceDisplayContext("/BDMV/STREAM/00001.m2ts"), "STREAM");
    EXPECT_EQ(H::sourceDisplayContext("/Shows/ Season 1 /VIDEO_TS/a.vob"), " Season 1 ");

    EXPECT_EQ(H::formatTransferRate(1'250'000, 1.0), "10.00Mbps");
    EXPECT_EQ(H::formatTransferRate(1'250'000, 0), "0.00Mbps");
    EXPECT_EQ(H::formatTransferRate(1'250'000, std::nan("")), "0.00Mbps");
    EXPECT_EQ(H::formatTransferRate(-5, 2.0), "0.00Mbps");
}

TEST(TechnicalMetadataFormattingTest, SourceFileFingerprints) {
    using H = ServerMessageHandlers;
    using namespace std::chrono;
    FileProviderInfo info;
    info.size = 5;
    info.modifiedAt =
        system_clock::time_point(duration_cast<system_clock::duration>(duration<double>(1.0625)));
    EXPECT_EQ(sourceFileFingerprint(info).modified_at_unix_ms(), 1063);
    info.modifiedAt =
        system_clock::time_point(duration_cast<system_clock::duration>(duration<double>(-1.0625)));
    EXPECT_EQ(sourceFileFingerprint(info).modified_at_unix_ms(), -1063);
    info.modifiedAt.reset();
    info.entityTag = "etag-1";
    const pb::SourceFileFingerprint current = sourceFileFingerprint(info);
    EXPECT_EQ(current.modified_at_unix_ms(), 0);
    EXPECT_EQ(current.entity_tag(), "etag-1");
    EXPECT_EQ(current.content_type(), "");

    pb::SourceFileFingerprint expected;
    EXPECT_TRUE(H::sourceFileFingerprintMatches(expected, current))
        << "an empty expectation matches any file";
    expected.set_size_bytes(6);
    EXPECT_FALSE(H::sourceFileFingerprintMatches(expected, current));
    expected.set_size_bytes(5);
    expected.set_content_type("video/mp4");
    EXPECT_TRUE(H::sourceFileFingerprintMatches(expected, current)) << "types are never compared";
    expected.set_entity_tag("etag-2");
    EXPECT_FALSE(H::sourceFileFingerprintMatches(expected, current));
    expected.set_entity_tag("");
    expected.set_modified_at_unix_ms(100);
    EXPECT_TRUE(H::sourceFileFingerprintMatches(expected, current)) << "one side without a time";
    pb::SourceFileFingerprint later = current;
    later.set_modified_at_unix_ms(200);
    EXPECT_FALSE(H::sourceFileFingerprintMatches(expected, later));
}

}  // namespace
}  // namespace quillmoor
