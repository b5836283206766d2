#include "profiles/ProfileAvatarCatalog.h"
#include "profiles/ProfilesManager.h"

#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include <chrono>
#include <future>

#include "foundation/UserDefaults.h"
#include "networking/ClientSessionManager.h"
#include "networking/ProfileSessionResolver.h"
#include "server/DevicesManager.h"
#include "store/SQLiteDataStore.h"
#include "support/TestDirectories.h"

namespace quillmoor {
namespace {

class ProfilesManagerTest : public ::testing::Test {
  protected:
    void SetUp() override { store.initialize(); }

    // A device that has signed in, with a session on `profileID`.
    void signIn(const std::string& clientID, const std::string& deviceID, const std::string& deviceName,
                const std::optional<std::string>& profileID) {
        KnownDevice device;
        device.id = device.identifier = deviceID;
        device.name = deviceName;
        devices.addDevice(device, std::nullopt);
        sessions.createSession(clientID, deviceID, deviceName);
        sessions.setProfileID(profileID, clientID);
    }
    std::optional<std::string> sessionProfile(const std::string& clientID) {
        const auto session = sessions.session(clientID);
        return session ? session->profileId : std::nullopt;
    }
    std::optional<std::string> deviceDefault(const std::string& deviceID) {
        for (const KnownDevice& device : devices.devices())
            if (device.id == deviceID) return device.defaultProfileId;
        return std::nullopt;
    }
    // Makes the store refuse new profiles of this name, as a failing disk or constraint would.
    void refuseProfilesNamed(const std::string& name) {
        SQLite::Database db((folder.path() / "media.db").string(), SQLite::OPEN_READWRITE);
        db.exec("CREATE TRIGGER refuse_profile BEFORE INSERT ON profiles WHEN NEW.name = '" + name +
                "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }

    test::TemporaryFolder folder;
    UserDefaults defaults{folder.path() / "settings.json"};
    SQLiteDataStore store{(folder.path() / "media.db").string()};
    ClientSessionManager sessions;
    DevicesManager devices{defaults};
    ProfilesManager manager{store, sessions, devices, defaults};
};

TEST_F(ProfilesManagerTest, RefreshOfAnEmptyStorePublishesEmptyListsAndEndsLoading) {
    std::vector<bool> loadingStates;
    int statsNotifications = 0;
    auto loading = manager.isLoading().subscribe([&](bool value) { loadingStates.push_back(value); });
    auto stats = manager.watchStatsByProfileId().subscribe([&](const auto&) { ++statsNotifications; });

    manager.refresh();
    manager.refresh();

    EXPECT_TRUE(manager.profiles().get().empty());
    EXPECT_TRUE(manager.watchStatsByProfileId().get().empty());
    EXPECT_EQ(loadingStates, (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(statsNotifications, 2);  // the statistics notify even when unchanged
    EXPECT_FALSE(manager.lastError().get());
}

TEST_F(ProfilesManagerTest, CreateUpdateAndListWithStatisticsAndResolvedAvatars) {
    const auto kim = manager.createProfile("  Kim ", "person.crop.circle");
    ASSERT_TRUE(kim);
    EXPECT_EQ(kim->name, "Kim");
    EXPECT_EQ(kim->id.size(), 36u);
    // An avatar the catalogue does not know is replaced in the list only; the store keeps it.
    store.createProfile("B-ID", "Bo", "unknown-avatar.png");
    store.incrementWatchStats(kim->id, "movie", 120);

    manager.refresh();
    const auto listed = manager.profiles().get();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].name, "Bo");
    EXPECT_EQ(listed[0].iconName, ProfileAvatarCatalog::resolvedAvatarID(std::nullopt, "B-ID"));
    EXPECT_TRUE(ProfileAvatarCatalog::avatarsByID().contains(listed[0].iconName));
    EXPECT_EQ(store.getProfile("B-ID")->iconName, "unknown-avatar.png");
    ASSERT_EQ(manager.watchStatsByProfileId().get().count(kim->id), 1u);
    EXPECT_EQ(manager.watchStatsByProfileId().get().at(kim->id).moviesWatched, 1);
    EXPECT_EQ(manager.watchStatsByProfileId().get().count("B-ID"), 0u);

    const auto renamed = manager.updateProfile(kim->id, "Kim R", std::nullopt);
    ASSERT_TRUE(renamed);
    EXPECT_EQ(manager.profiles().get()[1].name, "Kim R");
}

TEST_F(ProfilesManagerTest, StoreRefusalsSetTheWindowTextAndChangeNothing) {
    struct Case {
        const char* name;
        std::function<bool()> operation;
        const char* prefix;
    };
    store.createProfile("P", "Pat", "person.crop.circle");
    const std::vector<Case> cases{
        {"create", [&] { return manager.createProfile("   ", std::nullopt).has_value(); }, "Create failed: "},
        {"update", [&] { return manager.updateProfile("missing", "X", std::nullopt).has_value(); },
         "Update failed: "},
        {"passcode", [&] { return manager.setProfilePasscode("P", ""); }, "Failed to set profile passcode: "},
        {"clear passcode", [&] { return manager.clearProfilePasscode("missing"); },
         "Failed to clear profile passcode: "},
        {"policy",
         [&] {
             auto policy = ProfilesManager::defaultAccessPolicy("missing");
             return manager.replaceAccessPolicy(policy, {}).has_value();
         },
         "Failed to save profile restrictions: "},
    };
    int handlerCalls = 0;
    manager.setAccessPolicyChangeHandler([&](const std::string&) { ++handlerCalls; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.operation());
        ASSERT_TRUE(manager.lastError().get());
        EXPECT_EQ(manager.lastError().get()->rfind(c.prefix, 0), 0u) << *manager.lastError().get();
        EXPECT_TRUE(manager.profiles().get().empty());  // nothing was reloaded
    }
    EXPECT_EQ(handlerCalls, 0);
}

TEST_F(ProfilesManagerTest, DefaultNewDeviceProfileIsStoredOnEveryWriteAndNotifiedOnChange) {
    int notifications = 0;
    auto watch = manager.observeDefaultNewDeviceProfileId([&](const auto&) { ++notifications; });

    manager.setDefaultNewDeviceProfileId("P1");
    EXPECT_EQ(defaults.stringForKey(ProfilesManager::kDefaultNewDeviceProfileKey), "P1");
    defaults.removeObject(ProfilesManager::kDefaultNewDeviceProfileKey);
    manager.setDefaultNewDeviceProfileId("P1");  // unchanged: silent, but written again
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(defaults.stringForKey(ProfilesManager::kDefaultNewDeviceProfileKey), "P1");

    // A new manager starts from the stored key.
    ProfilesManager other{store, sessions, devices, defaults};
    EXPECT_EQ(other.defaultNewDeviceProfileId(), "P1");
}

TEST_F(ProfilesManagerTest, PasscodeChangesForgetRememberedUnlocksOnEveryDevice) {
    store.createProfile("P", "Pat", "person.crop.circle");
    for (const char* id : {"d1", "d2"}) {
        signIn(std::string("c-") + id, id, id, std::nullopt);
        devices.updateDeviceRememberedProfileUnlock(id, "P", true);
    }
    ASSERT_TRUE(manager.setProfilePasscode("P", "1234"));
    for (const KnownDevice& device : devices.devices())
        EXPECT_TRUE(device.rememberedProfileUnlockIds.empty());
    EXPECT_TRUE(manager.profiles().get().at(0).isPasswordProtected);

    devices.updateDeviceRememberedProfileUnlock("d1", "P", true);
    ASSERT_TRUE(manager.clearProfilePasscode("P"));
    EXPECT_TRUE(devices.devices().at(0).rememberedProfileUnlockIds.empty());
    EXPECT_FALSE(manager.profiles().get().at(0).isPasswordProtected);
}

TEST_F(ProfilesManagerTest, AccessPolicySnapshotAndReplacement) {
    store.createProfile("P", "Pat", "person.crop.circle");
    auto snapshot = manager.accessPolicySnapshot("P");
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->policy.profileID, "P");
    EXPECT_FALSE(snapshot->policy.restrictionsEnabled);
    EXPECT_TRUE(snapshot->policy.allowSourceFileCopy);
    EXPECT_TRUE(snapshot->folderRules.empty());
    EXPECT_FALSE(store.getAccessPolicy("P"));  // the default is not stored

    std::vector<std::string> handled;
    manager.setAccessPolicyChangeHandler([&](const std::string& id) {
        // Called after the reload.
        EXPECT_TRUE(manager.profiles().get().at(0).hasContentRestrictions);
        handled.push_back(id);
    });
    auto policy = snapshot->policy;
    policy.restrictionsEnabled = true;
    policy.allowMusic = false;
    const auto stored = manager.replaceAccessPolicy(policy, {});
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->policy.allowMusic);
    EXPECT_EQ(handled, std::vector<std::string>{"P"});
    EXPECT_FALSE(manager.accessPolicySnapshot("P")->policy.allowMusic);
}

TEST_F(ProfilesManagerTest, DeletionClearsDefaultsAndGivesLiveSessionsAnotherProfile) {
    store.createProfile("GONE", "Shared", "person.crop.circle");
    store.createProfile("KEEP", "Kept", "person.crop.circle");
    signIn("tv", "tv-dev", "Living Room", "GONE");
    signIn("phone", "phone-dev", "Phone", "GONE");
    signIn("other", "other-dev", "Tablet", "KEEP");
    devices.updateDeviceDefaultProfile("tv-dev", "GONE");
    devices.updateDeviceDefaultProfile("phone-dev", "GONE");
    devices.updateDeviceRememberedProfileUnlock("other-dev", "GONE", true);
    manager.setDefaultNewDeviceProfileId("GONE");
    EXPECT_EQ(manager.deviceCountUsingAsDefault("GONE"), 2u);
    EXPECT_EQ(manager.devicesUsingAsDefault("GONE").at(0).id, "tv-dev");
    // The phone's new profile cannot be created.
    refuseProfilesNamed("Phone");

    ASSERT_TRUE(manager.deleteProfile("GONE"));

    EXPECT_FALSE(manager.defaultNewDeviceProfileId());
    EXPECT_FALSE(defaults.hasKey(ProfilesManager::kDefaultNewDeviceProfileKey));
    EXPECT_EQ(manager.deviceCountUsingAsDefault("GONE"), 0u);
    EXPECT_TRUE(devices.devices().at(2).rememberedProfileUnlockIds.empty());
    // The TV got a new profile named after it, the phone's session was signed out.
    const auto tvProfile = sessionProfile("tv");
    ASSERT_TRUE(tvProfile);
    EXPECT_EQ(store.getProfile(*tvProfile)->name, "Living Room");
    EXPECT_EQ(deviceDefault("tv-dev"), tvProfile);
    EXPECT_FALSE(sessions.session("phone"));
    EXPECT_EQ(sessionProfile("other"), "KEEP");
    EXPECT_EQ(manager.lastError().get(),
              "Deleted profile, but 1 active session(s) were removed because rebinding failed");
    EXPECT_EQ(manager.activeSessionCountsByProfileId().get(),
              (std::map<std::string, int>{{*tvProfile, 1}, {"KEEP", 1}}));
    EXPECT_EQ(manager.profiles().get().size(), 2u);
}

TEST_F(ProfilesManagerTest, DeletionWithoutSessionsLeavesNoError) {
    store.createProfile("P", "Pat", "person.crop.circle");
    signIn("c", "d", "Dev", std::nullopt);
    ASSERT_TRUE(manager.deleteProfile("P"));
    EXPECT_FALSE(manager.lastError().get());
    EXPECT_FALSE(sessionProfile("c"));  // untouched: it was on no profile
    EXPECT_TRUE(manager.profiles().get().empty());
}

TEST_F(ProfilesManagerTest, DeletionWaitsForTheDevicesResolutionLock) {
    store.createProfile("GONE", "Gone", "person.crop.circle");
    store.createProfile("TV", "TV", "person.crop.circle");
    signIn("a", "tv", "TV", "GONE");
    signIn("b", "tv", "TV", "GONE");
    devices.updateDeviceDefaultProfile("tv", "TV");

    auto& lock = ProfileSessionResolver::DeviceResolutionLock::shared();
    lock.acquire("tv");  // as a sign-in of the same device would
    auto deletion = std::async(std::launch::async, [&] { return manager.deleteProfile("GONE"); });
    EXPECT_EQ(deletion.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_EQ(sessionProfile("a"), "GONE");
    lock.release("tv");
    ASSERT_EQ(deletion.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(deletion.get());
    EXPECT_EQ(sessionProfile("a"), "TV");
    EXPECT_EQ(sessionProfile("b"), "TV");
    EXPECT_EQ(manager.activeSessionCountsByProfileId().get(), (std::map<std::string, int>{{"TV", 2}}));
}

TEST_F(ProfilesManagerTest, MergeMovesSessionsDevicesAndCounts) {
    store.createProfile("SRC", "Source", "person.crop.circle");
    store.createProfile("DST", "Destination", "person.crop.circle");
    store.setPasscode("DST", "1234");
    signIn("a", "tv", "TV", "SRC");
    signIn("b", "phone", "Phone", "SRC");
    signIn("c", "pad", "Pad", "DST");
    devices.updateDeviceDefaultProfile("tv", "SRC");
    devices.updateDeviceRememberedProfileUnlock("pad", "SRC", true);
    manager.updateActiveSessionCounts();

    ASSERT_TRUE(manager.mergeProfile("SRC", "DST"));

    // Sessions continue on the destination even though it is protected.
    EXPECT_EQ(sessionProfile("a"), "DST");
    EXPECT_EQ(sessionProfile("b"), "DST");
    EXPECT_EQ(deviceDefault("tv"), "DST");
    EXPECT_TRUE(devices.devices().at(2).rememberedProfileUnlockIds.empty());
    EXPECT_EQ(manager.activeSessionCountsByProfileId().get(), (std::map<std::string, int>{{"DST", 3}}));
    ASSERT_EQ(manager.profiles().get().size(), 1u);
    EXPECT_FALSE(manager.lastError().get());
}

TEST_F(ProfilesManagerTest, RefusedMergeChangesNothing) {
    store.createProfile("P", "Pat", "person.crop.circle");
    signIn("a", "tv", "TV", "P");
    EXPECT_FALSE(manager.mergeProfile("P", "P"));
    ASSERT_TRUE(manager.lastError().get());
    EXPECT_EQ(manager.lastError().get()->rfind("Merge failed: ", 0), 0u);
    EXPECT_NE(manager.lastError().get()->find("Cannot merge a profile into itself"), std::string::npos);
    EXPECT_EQ(sessionProfile("a"), "P");
    EXPECT_TRUE(manager.profiles().get().empty());  // not reloaded
}

}  // namespace
}  // namespace quillmoor
