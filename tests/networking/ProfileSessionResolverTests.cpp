#include "networking/ProfileSessionResolver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "foundation/UserDefaults.h"
#include "networking/ClientSessionManager.h"
#include "networking/KnownDeviceDirectory.h"
#include "store/SQLiteDataStore.h"
#include "support/TestDirectories.h"

namespace quillmoor {
namespace {

// Known devices in memory, serialised by one lock as the devices manager is.
class Devices final : public KnownDeviceDirectory {
public:
    std::vector<KnownDevice> devices() const override {
        std::lock_guard lock(mutex_);
        return list_;
    }
    void updateDeviceDefaultProfile(const std::string& id, const std::optional<std::string>& profile) override {
        std::lock_guard lock(mutex_);
        for (auto& device : list_) {
            if (device.id == id) {
                device.defaultProfileId = profile;
                return;
            }
        }
    }
    void clearRememberedProfileUnlocks(const std::string& profileID) override {
        std::lock_guard lock(mutex_);
        for (auto& device : list_) std::erase(device.rememberedProfileUnlockIds, profileID);
    }
    void performExclusively(const std::function<void()>& work) override {
        std::lock_guard lock(mutex_);
        work();
    }
    void add(KnownDevice device) {
        std::lock_guard lock(mutex_);
        list_.push_back(std::move(device));
    }

private:
    mutable std::recursive_mutex mutex_;
    std::vector<KnownDevice> list_;
};

KnownDevice device(const std::string& id, const std::string& name) {
    KnownDevice d;
    d.id = id;
    d.identifier = id;
    d.name = name;
    return d;
}

class ProfileSessionResolverTest : public ::testing::Test {
protected:
    void SetUp() override {
        store.initialize();
        sessions.createSession("client", "dev", "Dev");
    }

    bool resolve(const std::string& deviceID = "dev") {
        return ProfileSessionResolver::resolveProfileForSession("client", deviceID, &store, devices, sessions, logger,
                                                                &defaults);
    }
    std::optional<std::string> sessionProfile() { return sessions.session("client")->profileId; }
    std::optional<std::string> deviceDefault(const std::string& id = "dev") {
        for (const auto& d : devices.devices())
            if (d.id == id) return d.defaultProfileId;
        return std::nullopt;
    }

    test::TemporaryFolder folder;
    UserDefaults defaults{folder.path() / "settings.json"};
    SQLiteDataStore store{(folder.path() / "media.db").string()};
    Devices devices;
    ClientSessionManager sessions;
    AppLogger logger{"ProfileSessionResolverTest"};
};

TEST_F(ProfileSessionResolverTest, NewDeviceGetsANewProfileNamedAfterItAndKeepsItNextTime) {
    devices.add(device("dev", "  Living Room TV  "));
    ASSERT_TRUE(resolve());
    const auto profile = store.getProfile(*sessionProfile());
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->name, "Living Room TV");
    EXPECT_EQ(profile->iconName, "person.crop.circle");
    EXPECT_EQ(deviceDefault(), profile->id);

    sessions.setProfileID(std::nullopt, "client");
    ASSERT_TRUE(resolve());
    EXPECT_EQ(sessionProfile(), profile->id);
    EXPECT_EQ(store.listProfiles().size(), 1u);
}

TEST_F(ProfileSessionResolverTest, ProtectedDefaultStaysLockedUnlessRemembered) {
    const Profile kids = store.createProfile("kids", "Kids", "person.crop.circle");
    store.setPasscode("kids", "1234");
    KnownDevice d = device("dev", "Tablet");
    d.defaultProfileId = "kids";
    devices.add(d);
    ASSERT_TRUE(resolve());
    EXPECT_FALSE(sessionProfile());

    d.rememberedProfileUnlockIds = {"kids"};
    Devices remembered;
    remembered.add(d);
    ASSERT_TRUE(ProfileSessionResolver::resolveProfileForSession("client", "dev", &store, remembered, sessions, logger,
                                                                 &defaults));
    EXPECT_EQ(sessionProfile(), "kids");
}

TEST_F(ProfileSessionResolverTest, DeletedDefaultFallsBackToTheServerDefault) {
    store.createProfile("family", "Family", "person.crop.circle");
    defaults.set(ProfileSessionResolver::kDefaultNewDeviceProfileKey, "family");
    KnownDevice d = device("dev", "Phone");
    d.defaultProfileId = "gone";
    d.rememberedProfileUnlockIds = {"gone"};
    devices.add(d);
    ASSERT_TRUE(resolve());
    EXPECT_EQ(sessionProfile(), "family");
    EXPECT_EQ(deviceDefault(), "family");
    EXPECT_TRUE(devices.devices()[0].rememberedProfileUnlockIds.empty());
}

TEST_F(ProfileSessionResolverTest, ClaimsTheOneUnclaimedProfileOfItsName) {
    store.createProfile("p-1", "Study Mac", "person.crop.circle");
    devices.add(device("dev", "Study Mac"));
    ASSERT_TRUE(resolve());
    EXPECT_EQ(sessionProfile(), "p-1");
    EXPECT_EQ(deviceDefault(), "p-1");

    // A second device of the same name cannot take it and gets a new profile.
    devices.add(device("dev-2", "Study Mac"));
    sessions.createSession("client", "dev-2", "Study Mac");
    ASSERT_TRUE(resolve("dev-2"));
    EXPECT_NE(sessionProfile(), "p-1");
    EXPECT_EQ(store.listProfiles().size(), 2u);
}

TEST_F(ProfileSessionResolverTest, WithoutAStoreTheAnswerIsNo) {
    EXPECT_FALSE(ProfileSessionResolver::resolveProfileForSession("client", "dev", nullptr, devices, sessions, logger,
                                                                  &defaults));
}

TEST(ProfileSessionResolverHelpers, NamesAndStableIndex) {
    EXPECT_EQ(ProfileSessionResolver::normalizedDeviceName(std::nullopt), "Unknown Device");
    EXPECT_EQ(ProfileSessionResolver::normalizedDeviceName(std::string("   ")), "Unknown Device");
    const std::string longName = std::string(99, 'a') + " " + std::string(50, 'b');
    EXPECT_EQ(ProfileSessionResolver::normalizedDeviceName(longName), std::string(99, 'a'));
    EXPECT_EQ(ProfileSessionResolver::stableIndex("abc", 10), 1);
    EXPECT_EQ(ProfileSessionResolver::stableIndex("abc", 7), 5);
    EXPECT_EQ(ProfileSessionResolver::stableIndex("", 10), 7);
    EXPECT_EQ(ProfileSessionResolver::stableIndex("abc", 0), 0);
}

TEST(ProfileSessionResolverHelpers, DeviceLockServesOneHolderPerKeyInArrivalOrder) {
    auto& lock = ProfileSessionResolver::DeviceResolutionLock::shared();
    lock.release("never-held");  // nothing happens
    lock.acquire("k");
    std::atomic<int> order{0};
    int firstSeen = -1;
    std::thread waiter([&] {
        lock.acquire("k");
        firstSeen = order++;
        lock.release("k");
    });
    lock.acquire("other");  // another key does not wait
    lock.release("other");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(order.load(), 0);  // still waiting for "k"
    lock.release("k");
    waiter.join();
    EXPECT_EQ(firstSeen, 0);
    lock.acquire("k");  // free again
    lock.release("k");
}

}  // namespace
}  // namespace quillmoor
