#include "networking/ClientSessionManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace quillmoor {
namespace {

std::vector<std::string> sorted(std::vector<std::string> values) {
    std::sort(values.begin(), values.end());
    return values;
}

TEST(ClientSessionManager, CreatesListsAndSnapshotsSessionsByClientAndDevice) {
    ClientSessionManager manager;
    manager.createSession("client-a-0001", "device-1", "Living Room");
    manager.createSession("client-b-0002", "device-1", "Living Room");
    manager.createSession("c3", "device-2", "Phone");

    const auto a = manager.session("client-a-0001");
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->deviceIdentifier, "device-1");
    EXPECT_EQ(a->deviceName, "Living Room");
    EXPECT_TRUE(a->isAuthenticated);
    EXPECT_FALSE(a->profileId.has_value());
    EXPECT_LE(a->authenticatedAt, std::chrono::system_clock::now());
    EXPECT_FALSE(manager.session("unknown").has_value());

    EXPECT_EQ(sorted(manager.authenticatedClientIDs()), (std::vector<std::string>{"c3", "client-a-0001", "client-b-0002"}));
    EXPECT_EQ(sorted(manager.clientIDs("device-1")), (std::vector<std::string>{"client-a-0001", "client-b-0002"}));
    EXPECT_TRUE(manager.clientIDs("DEVICE-1").empty());  // exact text match
    EXPECT_EQ(manager.authenticatedSessions().size(), 3u);

    auto snapshots = manager.authenticatedSessionSnapshots();
    ASSERT_EQ(snapshots.size(), 3u);
    const auto phone = std::find_if(snapshots.begin(), snapshots.end(), [](const auto& s) { return s.clientID == "c3"; });
    ASSERT_NE(phone, snapshots.end());
    EXPECT_EQ(phone->session.deviceName, "Phone");

    // A snapshot is a copy: later changes do not reach it.
    manager.setProfileID("profile-9", "c3");
    EXPECT_FALSE(phone->session.profileId.has_value());
    EXPECT_EQ(manager.session("c3")->profileId, std::optional<std::string>("profile-9"));
}

TEST(ClientSessionManager, RecreatingReplacesTheSessionWithoutProfileOrHook) {
    ClientSessionManager manager;
    std::atomic<int> hookCalls{0};
    manager.setOnSessionRemoved([&](const ClientSession&) { ++hookCalls; });
    manager.createSession("client", "device-1", "Old Name");
    manager.setProfileID("p1", "client");
    const auto first = manager.session("client")->authenticatedAt;

    manager.createSession("client", "device-2", "New Name");
    const auto second = manager.session("client");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->deviceIdentifier, "device-2");
    EXPECT_EQ(second->deviceName, "New Name");
    EXPECT_FALSE(second->profileId.has_value());
    EXPECT_GE(second->authenticatedAt, first);
    EXPECT_EQ(manager.authenticatedClientIDs().size(), 1u);
    EXPECT_EQ(hookCalls.load(), 0);
}

TEST(ClientSessionManager, ProfileCanBeSetAndClearedButCreatesNoSession) {
    ClientSessionManager manager;
    manager.setProfileID("p1", "nobody");
    EXPECT_FALSE(manager.session("nobody").has_value());

    manager.createSession("client", "device", "Name");
    manager.setProfileID("p1", "client");
    EXPECT_EQ(manager.session("client")->profileId, std::optional<std::string>("p1"));
    manager.setProfileID(std::nullopt, "client");
    const auto cleared = manager.session("client");
    ASSERT_TRUE(cleared);
    EXPECT_FALSE(cleared->profileId.has_value());
    EXPECT_TRUE(cleared->isAuthenticated);
}

TEST(ClientSessionManager, RemovalRunsTheHookWithoutWaitingForIt) {
    ClientSessionManager manager;
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    std::vector<ClientSession> removed;
    manager.setOnSessionRemoved([&](const ClientSession& session) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return release; });
        removed.push_back(session);
        changed.notify_all();
    });
    manager.createSession("client-1", "device-1", "TV");
    manager.createSession("client-2", "device-2", "Phone");

    // The hook blocks until released, yet removals and later calls go on.
    manager.removeSession("client-1");
    manager.removeSession("client-2");
    manager.removeSession("never-existed");
    EXPECT_FALSE(manager.session("client-1").has_value());
    EXPECT_TRUE(manager.authenticatedClientIDs().empty());

    std::unique_lock lock(mutex);
    release = true;
    changed.notify_all();
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return removed.size() == 2; }));
    std::vector<std::string> names{removed[0].deviceName, removed[1].deviceName};
    EXPECT_EQ(sorted(names), (std::vector<std::string>{"Phone", "TV"}));
}

TEST(ClientSessionManager, DestructionWaitsForRunningHooks) {
    std::atomic<bool> hookFinished{false};
    {
        ClientSessionManager manager;
        manager.setOnSessionRemoved([&](const ClientSession&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            hookFinished = true;
        });
        manager.createSession("client", "device", "Name");
        manager.removeSession("client");
    }
    EXPECT_TRUE(hookFinished.load());
}

TEST(ClientSessionManager, AFailingHookIsLoggedAndLaterHooksStillRun) {
    testing::internal::CaptureStderr();
    std::vector<std::string> ran;
    {
        ClientSessionManager manager;
        manager.setOnSessionRemoved([&](const ClientSession& session) {
            if (session.deviceName == "Broken") throw std::runtime_error("playback service gone");
            ran.push_back(session.deviceName);
        });
        manager.createSession("ABCDEF12-broken", "device-1", "Broken");
        manager.createSession("client-2", "device-2", "Fine");
        manager.removeSession("ABCDEF12-broken");
        manager.removeSession("client-2");
    }  // waits for both hooks
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ran, std::vector<std::string>{"Fine"});
    EXPECT_NE(log.find("Session-removal hook failed for client ABCDEF12: playback service gone"), std::string::npos)
        << log;
}

}  // namespace
}  // namespace quillmoor
