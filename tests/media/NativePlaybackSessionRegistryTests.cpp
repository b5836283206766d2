#include "media/NativePlaybackSessionRegistry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;

NativePlaybackSession makeSession(const std::string& id, const std::string& token = "token-0123456789") {
    NativePlaybackSession session;
    session.sessionID = id;
    session.token = token;
    session.mechanism = pb::NATIVE_PLAYBACK_MECHANISM_REMUX_HLS;
    return session;
}

template <typename Call>
NativePlaybackSessionError::Kind errorOf(Call call) {
    try {
        call();
    } catch (const NativePlaybackSessionError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no error";
    return NativePlaybackSessionError::Kind::unsupportedResource;
}

TEST(NativePlaybackSessionRegistryTests, LooksSessionsUpByIdentifierAndToken) {
    NativePlaybackSessionRegistry registry;
    const auto t0 = NativePlaybackClock::now();
    registry.registerSession(makeSession("a"), t0);
    EXPECT_EQ(registry.session("a", "token-0123456789", t0).sessionID, "a");
    EXPECT_EQ(errorOf([&] { registry.session("a", "token-0123456780", t0); }),
              NativePlaybackSessionError::Kind::invalidToken);
    EXPECT_EQ(errorOf([&] { registry.session("a", "token", t0); }),
              NativePlaybackSessionError::Kind::invalidToken);
    EXPECT_EQ(errorOf([&] { registry.session("b", "token-0123456789", t0); }),
              NativePlaybackSessionError::Kind::unknownOrExpiredSession);
    // Idle for more than 30 minutes: expired by the lookup itself.
    EXPECT_EQ(errorOf([&] { registry.session("a", "token-0123456789", t0 + 1801s); }),
              NativePlaybackSessionError::Kind::unknownOrExpiredSession);
}

TEST(NativePlaybackSessionRegistryTests, ExpiresNeverUsedAndIdleSessionsButKeepsActiveOnes) {
    NativePlaybackSessionRegistry registry;
    const auto t0 = NativePlaybackClock::now();
    registry.registerSession(makeSession("never-used"), t0);
    registry.registerSession(makeSession("fetching"), t0);
    registry.registerSession(makeSession("reporting"), t0);
    registry.registerSession(makeSession("ended"), t0);
    registry.markAccessed("fetching", t0 + 100s);
    pb::NativePlaybackStatusReport playing;
    playing.set_session_id("reporting");
    playing.set_state(pb::NATIVE_PLAYBACK_STATE_PAUSED);
    registry.recordStatus(playing, t0 + 200s);
    pb::NativePlaybackStatusReport ended;
    ended.set_session_id("ended");
    ended.set_state(pb::NATIVE_PLAYBACK_STATE_ENDED);
    registry.recordStatus(ended, t0 + 200s);  // not activity

    EXPECT_TRUE(registry.removeInactiveSessions(t0 + 120s, 120s, 120s).empty());  // strictly earlier only
    auto removed = registry.removeInactiveSessions(t0 + 221s, 120s, 120s);
    std::vector<std::string> ids;
    for (const auto& session : removed) ids.push_back(session.sessionID);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"ended", "fetching", "never-used"}));
    EXPECT_TRUE(registry.entry("reporting")->hasClientActivity);
    EXPECT_EQ(registry.removeIdleSessions(t0 + 200s + 1801s).size(), 1u);
}

TEST(NativePlaybackSessionRegistryTests, StatusReportsAreNormalisedAndOutOfOrderOnesKeptOut) {
    NativePlaybackSessionRegistry registry;
    const auto t0 = NativePlaybackClock::now();
    registry.registerSession(makeSession("a"), t0);
    pb::NativePlaybackStatusReport report;
    report.set_session_id("a");
    report.set_state(pb::NATIVE_PLAYBACK_STATE_PLAYING);
    report.set_duration_seconds(100);
    report.set_position_seconds(250);
    report.set_reported_at_unix_ms(2000);
    registry.recordStatus(report, t0);
    EXPECT_EQ(registry.entry("a")->lastStatus->position_seconds(), 100);
    report.set_position_seconds(10);
    report.set_reported_at_unix_ms(1000);
    registry.recordStatus(report, t0 + 1s);
    EXPECT_EQ(registry.entry("a")->lastStatus->position_seconds(), 100);
    EXPECT_EQ(registry.entry("a")->lastAccessedAt, t0 + 1s);  // activity counts even when out of order
    report.set_reported_at_unix_ms(2000);
    registry.recordStatus(report, t0 + 2s);
    EXPECT_EQ(registry.entry("a")->lastStatus->position_seconds(), 10);

    pb::NativePlaybackStatusReport odd;
    odd.set_duration_seconds(NAN);
    odd.set_position_seconds(-4);
    odd.set_reported_at_unix_ms(-9);
    const auto clean = sanitizedNativeStatusReport(odd);
    EXPECT_EQ(clean.duration_seconds(), 0);
    EXPECT_EQ(clean.position_seconds(), 0);
    EXPECT_EQ(clean.reported_at_unix_ms(), 0);
}

TEST(NativePlaybackSessionRegistryTests, TokensAndResourceNames) {
    const auto token = generateNativePlaybackURLToken(32);
    EXPECT_EQ(token.size(), 43u);
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_NE(token, generateNativePlaybackURLToken(32));
    EXPECT_THROW(generateNativePlaybackURLToken(8), std::invalid_argument);
    EXPECT_EQ(redactedNativePlaybackToken(" abcdefghijklmnop\n"), "abcdef...mnop");
    EXPECT_EQ(redactedNativePlaybackToken("short"), "<redacted>");
    EXPECT_EQ(nativePlaybackResourceName(pb::NATIVE_PLAYBACK_MECHANISM_DIRECT_FILE, "/a/b.dir/Film.MKV"),
              "source.mkv");
    EXPECT_EQ(nativePlaybackResourceName(pb::NATIVE_PLAYBACK_MECHANISM_DIRECT_FILE, "/a/b.dir/Film"),
              "source.bin");
    EXPECT_EQ(nativePlaybackResourceName(pb::NATIVE_PLAYBACK_MECHANISM_REMUX_HLS_V2, "x.mkv"),
              "playlist.m3u8");
    EXPECT_EQ(nativePlaybackResourceName(pb::NATIVE_PLAYBACK_MECHANISM_RAW_TRANSCODE, "x.mkv"), "source.bin");
}

}  // namespace
}  // namespace quillmoor
