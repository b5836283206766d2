// The web media registry on a real session folder: who gets which answer, what counts as an
// access, the browser's status reports and the rules that remove sessions, each removal running
// the session's cleanup once.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <thread>

#include "server/WebHLSPlaybackStart.h"
#include "server/WebMediaResourceRegistry.h"
#include "support/TestDirectories.h"

namespace quillmoor {
namespace {

namespace fs = std::filesystem;
using Clock = WebMediaResourceRegistry::Clock;
using std::chrono::seconds;

class WebMediaResourceRegistryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        directory = temp.path() / "session";
        fs::create_directories(directory / "folder");
        std::ofstream(directory / "playlist.m3u8")
            << "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:3.5,\n/abs/path/seg_00000.ts\n";
        std::ofstream(directory / "LOUD.M3U8") << "#EXTM3U\nraw\n";
        std::ofstream(directory / "seg_00000.ts") << "0123456789";
        std::ofstream(directory / "empty.ts");
        std::ofstream(temp.path() / "secret.ts") << "secret";
        fs::create_symlink(temp.path() / "secret.ts", directory / "link.ts");
    }

    WebMediaSession session(const std::string& id) {
        return {id,        "token-" + id,
                directory, "playlist.m3u8",
                now,       [this](const std::string& removed) {
                    cleaned.push_back(removed); }};
    }

    WebMediaResourceResponse get(const std::string& name, std::optional<std::string> range = std::nullopt,
                                 const std::string& token = "token-a", bool head = false) {
        return registry->resource("a", token, name, head, range, now);
    }

    test::TemporaryFolder temp;
    fs::path directory;
    std::shared_ptr<WebMediaResourceRegistry> registry = WebMediaResourceRegistry::create();
    Clock::time_point now = Clock::now();
    std::vector<std::string> cleaned;
};

TEST_F(WebMediaResourceRegistryTest, AnswersByNameTokenAndRange) {
    registry->registerSession(session("a"), now);
    const WebMediaResourceResponse playlist = get("playlist.m3u8", "bytes=0-1");
    ASSERT_FALSE(playlist.isError);
    EXPECT_EQ(playlist.head.statusCode, 200);
    ASSERT_TRUE(playlist.body);
    const std::string& text = playlist.body->data;
    EXPECT_NE(text.find("\nseg_00000.ts"), std::string::npos) << text;
    EXPECT_NE(text.find("#EXT-X-START:TIME-OFFSET=0"), std::string::npos) << text;
    EXPECT_NE(text.find("#EXT-X-TARGETDURATION:4"), std::string::npos) << text;
    EXPECT_EQ(text.find("#EXT-X-ENDLIST"), std::string::npos);
    EXPECT_FALSE(get("playlist.m3u8", std::nullopt, "token-a", true).body);

    const WebMediaResourceResponse loud = get("LOUD.M3U8");
    ASSERT_TRUE(loud.body);
    EXPECT_EQ(loud.body->kind, WebMediaResourceBody::Kind::file);
    EXPECT_EQ(headerValue("Cache-Control", loud.head.headers), "private, no-store");

    const WebMediaResourceResponse part = get("seg_00000.ts", "bytes=0-1");
    EXPECT_EQ(part.head.statusCode, 206);
    ASSERT_TRUE(part.body);
    EXPECT_EQ(part.body->range, (MediaResourceByteRange{0, 2}));
    const WebMediaResourceResponse empty = get("empty.ts");
    EXPECT_EQ(empty.head.statusCode, 200);
    EXPECT_EQ(headerValue("Content-Length", empty.head.headers), "0");
    EXPECT_EQ(get("seg_00000.ts", "bytes=50-60").head.statusCode, 416);

    for (const auto& [name, token, status] :
         std::vector<std::tuple<std::string, std::string, int>>{{"seg_00000.ts", "token-b", 403},
                                                                {".hidden", "token-a", 403},
                                                                {"link.ts", "token-a", 403},
                                                                {"folder", "token-a", 404},
                                                                {"missing.ts", "token-a", 404}}) {
        const WebMediaResourceResponse refused = get(name, std::nullopt, token);
        EXPECT_TRUE(refused.isError) << name;
        EXPECT_EQ(refused.head.statusCode, status) << name;
    }
    EXPECT_EQ(get("x", std::nullopt, "token-b").errorBody, "403 Forbidden");
    EXPECT_EQ(registry->resource("nobody", "t", "playlist.m3u8", false, std::nullopt, now).head.statusCode,
              403);
}

TEST_F(WebMediaResourceRegistryTest, StatusReportsAreSanitisedAndNeverGoBackInTime) {
    registry->registerSession(session("a"), now);
    pb::WebPlaybackStatusReport report;
    report.set_session_id("a");
    report.set_position_seconds(500);
    report.set_duration_seconds(300);
    report.set_playback_rate(0);
    report.set_reported_at_unix_ms(20);
    registry->recordStatus(report, now);
    EXPECT_EQ(registry->lastStatus("a")->position_seconds(), 300);
    EXPECT_EQ(registry->lastStatus("a")->playback_rate(), 1.0);

    report.set_position_seconds(std::nan(""));
    report.set_reported_at_unix_ms(0);
    registry->recordStatus(report, now);  // stale: no time after a timed one
    EXPECT_EQ(registry->lastStatus("a")->position_seconds(), 300);
    report.set_reported_at_unix_ms(20);
    registry->recordStatus(report, now);  // the same time counts as newer
    EXPECT_EQ(registry->lastStatus("a")->position_seconds(), 0);
    report.set_session_id("other");
    registry->recordStatus(report, now);
    EXPECT_FALSE(registry->lastStatus("other"));
}

TEST_F(WebMediaResourceRegistryTest, RemovalRulesRunEachCleanupOnce) {
    // A request 31 minutes after an unused registration reaps the session first.
    registry->registerSession(session("a"), now - seconds(31 * 60));
    EXPECT_EQ(get("playlist.m3u8").head.statusCode, 403);
    EXPECT_EQ(cleaned, std::vector<std::string>{"a"});

    const auto expired = [&](const WebMediaResourceRegistry::Entry& entry, Clock::time_point at) {
        return entry.isExpired(at - seconds(1800), at - seconds(120), at - seconds(120));
    };
    WebMediaResourceRegistry::Entry entry{session("x"), now, now, std::nullopt, false};
    EXPECT_FALSE(expired(entry, now + seconds(119)));
    EXPECT_TRUE(expired(entry, now + seconds(121)));
    entry.hasClientActivity = true;
    entry.lastStatus = pb::WebPlaybackStatusReport();
    entry.lastStatus->set_state(pb::NATIVE_PLAYBACK_STATE_PAUSED);
    EXPECT_FALSE(expired(entry, now + seconds(1799)));
    EXPECT_TRUE(expired(entry, now + seconds(1801)));
    entry.lastStatus->set_state(pb::NATIVE_PLAYBACK_STATE_STOPPED);
    EXPECT_TRUE(expired(entry, now));
    entry.lastStatus->set_state(pb::NATIVE_PLAYBACK_STATE_PLAYING);
    EXPECT_FALSE(expired(entry, now + seconds(119)));

    cleaned.clear();
    for (const char* id : {"b", "c", "d"}) registry->registerSession(session(id), now);
    registry->removeAll();
    EXPECT_EQ(cleaned.size(), 3u);
    EXPECT_EQ(registry->count(), 0u);
    registry->registerSession(session("e"), now);
    EXPECT_TRUE(registry->unregister("e"));
    EXPECT_FALSE(registry->unregister("e"));
    EXPECT_EQ(cleaned.size(), 4u);

    // Both registries' clean-ups at once end the playback once.
    std::atomic<int> stops = 0;
    auto coordinator =
        std::make_shared<WebHLSPlaybackCleanupCoordinator>([&](const std::string&) { ++stops; });
    std::vector<std::thread> racers;
    for (int i = 0; i < 8; ++i) racers.emplace_back([&] { coordinator->cleanupOnce("s"); });
    for (std::thread& racer : racers) racer.join();
    EXPECT_EQ(stops, 1);
}

}  // namespace
}  // namespace quillmoor
