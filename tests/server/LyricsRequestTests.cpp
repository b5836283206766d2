// Lyrics requests through the running server's protocol, searched at a local stand-in for the
// lyrics service.

#include <gtest/gtest.h>

#include "library/MetadataServiceStandIn.h"
#include "server/EndToEndServer.h"

namespace quillmoor {
namespace {

class LyricsRequestTest : public test::EndToEndServerTest {
  protected:
    void SetUp() override {
        EndToEndServerTest::SetUp();
        settings->password.set(test::kPassword);
        providers.configure(ProviderType::lrclib, "");
        providerManager = std::shared_ptr<ProviderManager>(&providers.manager, [](ProviderManager*) {});
        startServer();
        client = std::make_unique<test::TestWebSocketClient>(port, true);
    }

    pb::LyricsResponse ask(const std::string& title, const std::string& artist,
                           const std::string& path = "") {
        pb::LyricsRequest request;
        request.set_title(title);
        request.set_artist_name(artist);
        request.set_file_path(path);
        return send(*client, "lyrics-" + std::to_string(++counter), request).lyricsResponse();
    }

    test::MetadataServiceStandIn standIn;
    test::TestProviderManager providers;
    std::unique_ptr<test::TestWebSocketClient> client;
    int counter = 0;
};

TEST_F(LyricsRequestTest, SyncedAndPlainLyricsOrTheReasonThereAreNone) {
    EXPECT_EQ(ask("Song", "Ann").error_message(), "Authentication required");
    EXPECT_EQ(standIn.server().requests().size(), 0u);
    ASSERT_TRUE(login(*client, test::kPassword, "device-listener", "Listener").success());

    standIn.json("/api/get", 200,
                 R"({"syncedLyrics":"[00:02.00]Second\n[00:01.50]First","plainLyrics":"First\nSecond"})");
    const pb::LyricsResponse found = ask("Song", "Ann");
    ASSERT_EQ(found.error_message(), "");
    EXPECT_TRUE(found.has_synced());
    ASSERT_EQ(found.synced_lines_size(), 2);
    EXPECT_EQ(found.synced_lines(0).text(), "First");
    EXPECT_DOUBLE_EQ(found.synced_lines(0).time_seconds(), 1.5);
    EXPECT_EQ(found.plain_lyrics(), "First\nSecond");
    EXPECT_EQ(found.source(), "lrclib");

    // Present but empty synced lyrics are no synced lyrics.
    standIn.json("/api/get", 200, R"({"syncedLyrics":"","plainLyrics":"Just words"})");
    const pb::LyricsResponse plain = ask("Other", "Ann");
    EXPECT_FALSE(plain.has_synced());
    EXPECT_EQ(plain.synced_lines_size(), 0);
    EXPECT_EQ(plain.plain_lyrics(), "Just words");

    standIn.json("/api/get", 404, "{}");
    standIn.json("/api/search", 200, "[]");
    EXPECT_EQ(ask("Unknown", "Nobody").error_message(), "No lyrics found");
    // Without an artist and without a file that names one, nothing is searched.
    const std::size_t searches = standIn.server().requests().size();
    EXPECT_EQ(ask("Song", "", "/Nowhere/song.mp3").error_message(),
              "Could not determine song title and artist");
    EXPECT_EQ(standIn.server().requests().size(), searches);
}

}  // namespace
}  // namespace quillmoor
