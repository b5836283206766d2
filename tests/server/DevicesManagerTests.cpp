#include "server/DevicesManager.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "foundation/UserDefaults.h"
#include "support/TestDirectories.h"

namespace quillmoor {
namespace {

KnownDevice signingIn(const std::string& id, const std::string& name, const std::string& type = "") {
    KnownDevice device;
    device.id = id;
    device.identifier = id;
    device.name = name;
    device.deviceType = type;
    device.lastConnected = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    device.isAdmin = true;  // ignored by the merge
    return device;
}

class DevicesManagerTest : public ::testing::Test {
protected:
    test::TemporaryFolder folder;
    UserDefaults defaults{folder.path() / "settings.json"};
};

TEST_F(DevicesManagerTest, SignInMergeKeepsWhatTheOwnerSet) {
    DevicesManager devices(defaults);
    EXPECT_TRUE(devices.addDevice(signingIn("a", "Kitchen iPad", "iPad Air"), "10.0.0.9"));
    EXPECT_TRUE(devices.addDevice(signingIn("b", "iPhone"), std::nullopt));
    devices.updateDeviceAlias("a", "  Kitchen  ");
    devices.updateDeviceDefaultProfile("a", "profile-1");
    devices.updateDeviceRememberedProfileUnlock("a", " profile-1 ", true);

    // A returning device with a generic name and no type keeps its stored name, type, alias,
    // default profile, unlocks and flag, gathers addresses and moves to the end.
    EXPECT_FALSE(devices.addDevice(signingIn("a", "iPad"), "10.0.0.2"));
    const auto list = devices.devices();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, "b");
    EXPECT_FALSE(list[0].isAdmin);
    EXPECT_EQ(list[0].name, "iPhone");  // a new device keeps even a generic name
    const KnownDevice& a = list[1];
    EXPECT_TRUE(a.isAdmin);
    EXPECT_EQ(a.name, "Kitchen iPad");
    EXPECT_EQ(a.deviceType, "iPad Air");
    EXPECT_EQ(a.iconName(), "ipad");
    EXPECT_EQ(a.alias, "Kitchen");
    EXPECT_EQ(a.defaultProfileId, "profile-1");
    EXPECT_EQ(a.rememberedProfileUnlockIds, std::vector<std::string>{"profile-1"});
    EXPECT_EQ(a.knownIPAddresses, (std::vector<std::string>{"10.0.0.2", "10.0.0.9"}));

    // Everything survives a new manager over the same settings.
    DevicesManager reloaded(defaults);
    EXPECT_EQ(reloaded.devices(), list);

    devices.clearRememberedProfileUnlocks("profile-1");
    devices.updateDeviceAlias("a", "   ");
    EXPECT_TRUE(devices.devices()[1].rememberedProfileUnlockIds.empty());
    EXPECT_FALSE(devices.devices()[1].alias);
}

TEST_F(DevicesManagerTest, RemovingEveryDeviceMakesTheNextOneAdministrator) {
    DevicesManager devices(defaults);
    std::vector<std::string> removed;
    devices.setOnDeviceRemoved([&](const std::string& id) { removed.push_back(id); });
    devices.addDevice(signingIn("a", "A"), std::nullopt);
    devices.removeDevice("a");
    devices.removeDevice("a");  // unknown now: only a warning
    EXPECT_EQ(removed, std::vector<std::string>{"a"});
    devices.addDevice(signingIn("b", "B"), std::nullopt);
    EXPECT_TRUE(devices.devices()[0].isAdmin);
}

TEST_F(DevicesManagerTest, StoredFormat) {
    // Missing optional keys read with their defaults; unlocks are normalised.
    defaults.set(DevicesManager::kKnownDevicesKey,
                 R"([{"id":"x","name":"X","identifier":"x","lastConnected":"2026-01-02T03:04:05Z",
                      "rememberedProfileUnlockIds":[" p2","p1","p2",""]}])");
    DevicesManager devices(defaults);
    ASSERT_EQ(devices.devices().size(), 1u);
    EXPECT_FALSE(devices.devices()[0].isAdmin);
    EXPECT_EQ(devices.devices()[0].rememberedProfileUnlockIds, (std::vector<std::string>{"p1", "p2"}));
    EXPECT_EQ(DevicesManager::decodeDevices(DevicesManager::encodeDevices(devices.devices())), devices.devices());
}

// A stored entry that does not decode is skipped with a warning, kept as stored on every save,
// and the devices after it still load; nobody becomes administrator by signing in first while it
// exists.
TEST_F(DevicesManagerTest, UndecodableEntriesAreSkippedAndKept) {
    const std::string good =
        R"({"id":"x","name":"X","identifier":"x","lastConnected":"2026-01-02T03:04:05Z"})";
    for (const std::string bad :
         {R"({"id":"y","name":"Y","identifier":"y","lastConnected":"2026-01-02T03:04:05.5Z","isAdmin":true})",
          R"({"id":"y","name":"Y","identifier":"y","lastConnected":"2026-01-02T03:04:05"})",
          R"({"id":"y","name":"Y","identifier":"y","lastConnected":"2026-01-02T03:04:05Z","isAdmin":"yes"})",
          R"({"id":"y","identifier":"y","lastConnected":"2026-01-02T03:04:05Z"})", R"("just text")"}) {
        defaults.set(DevicesManager::kKnownDevicesKey, "[" + bad + "," + good + "]");
        testing::internal::CaptureStderr();
        DevicesManager devices(defaults);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("Skipped a stored device that cannot be decoded"), std::string::npos) << log;
        ASSERT_EQ(devices.devices().size(), 1u) << bad;
        EXPECT_EQ(devices.devices()[0].id, "x");

        // A new device is not administrator, and the damaged entry survives the save unchanged.
        devices.addDevice(signingIn("z", "Z"), std::nullopt);
        EXPECT_FALSE(devices.devices()[1].isAdmin);
        const auto stored = nlohmann::json::parse(*defaults.stringForKey(DevicesManager::kKnownDevicesKey));
        ASSERT_EQ(stored.size(), 3u);
        EXPECT_EQ(stored[2], nlohmann::json::parse(bad));
        EXPECT_EQ(DevicesManager(defaults).devices().size(), 2u);
    }

    // Only damaged entries: still not an empty list.
    defaults.set(DevicesManager::kKnownDevicesKey, R"([{"id":"only"}])");
    DevicesManager devices(defaults);
    EXPECT_TRUE(devices.devices().empty());
    devices.addDevice(signingIn("first", "First"), std::nullopt);
    EXPECT_FALSE(devices.devices()[0].isAdmin);
}

// A list that does not read at all is kept under its own key with an error line, and makes no
// device administrator.
TEST_F(DevicesManagerTest, AnUnreadableListIsKeptAndMakesNoAdministrator) {
    for (const nlohmann::json& stored :
         {nlohmann::json("[{\"id\":"), nlohmann::json("{}"), nlohmann::json(42)}) {
        defaults.removeObject(DevicesManager::kDamagedKnownDevicesKey);
        defaults.set(DevicesManager::kKnownDevicesKey, stored);
        testing::internal::CaptureStderr();
        DevicesManager devices(defaults);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("Failed to decode devices"), std::string::npos) << log;
        EXPECT_EQ(defaults.objectForKey(DevicesManager::kDamagedKnownDevicesKey), stored);
        devices.addDevice(signingIn("first", "First"), std::nullopt);
        ASSERT_EQ(devices.devices().size(), 1u);
        EXPECT_FALSE(devices.devices()[0].isAdmin) << stored;
    }
}

// Device names are cut to 256 characters before they are stored, at a character boundary; the
// log lines that name the device stay short too.
TEST_F(DevicesManagerTest, DeviceNamesAreBounded) {
    const std::string huge = "\xC3\xA9" + std::string(1024 * 1024, 'n') + "\nforged";
    const std::string expected = "\xC3\xA9" + std::string(DevicesManager::kMaxDeviceNameCharacters - 1, 'n');
    DevicesManager devices(defaults);
    testing::internal::CaptureStderr();
    devices.addDevice(signingIn("a", huge), std::nullopt);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(devices.devices()[0].name, expected);
    EXPECT_LT(log.size(), 2000u);
    EXPECT_LT(defaults.stringForKey(DevicesManager::kKnownDevicesKey)->size(), 1000u);

    // Multi-byte characters count once each.
    std::string emoji;
    for (int i = 0; i < 300; ++i) emoji += "\xF0\x9F\x8E\xAC";
    devices.updateDeviceName("a", emoji);
    EXPECT_EQ(devices.devices()[0].name, emoji.substr(0, 4 * 256));
    devices.updateDeviceName("a", "short");
    EXPECT_EQ(devices.devices()[0].name, "short");

    // A long name stored by an earlier version is cut when read.
    auto stored = nlohmann::json::parse(*defaults.stringForKey(DevicesManager::kKnownDevicesKey));
    stored[0]["name"] = huge;
    defaults.set(DevicesManager::kKnownDevicesKey, stored.dump());
    EXPECT_EQ(DevicesManager(defaults).devices()[0].name, expected);
}

TEST_F(DevicesManagerTest, InviteAliasesAreConsumedOnce) {
    DevicesManager devices(defaults);
    devices.setAliasForInviteCode("Grandma", "AB1234");
    EXPECT_EQ(DevicesManager(defaults).consumeAliasForInviteCode("AB1234"), "Grandma");
    EXPECT_EQ(devices.consumeAliasForInviteCode("AB1234"), "Grandma");
    EXPECT_EQ(devices.consumeAliasForInviteCode("AB1234"), std::nullopt);
}

TEST_F(DevicesManagerTest, DefaultProfileAssignments) {
    DevicesManager devices(defaults);
    devices.addDevice(signingIn("a", "A"), std::nullopt);
    devices.addDevice(signingIn("b", "B"), std::nullopt);
    devices.updateDeviceDefaultProfile("b", "kept");
    const auto result = devices.applyDefaultProfileAssignments({{"a", "p-a"}, {"b", "p-b"}, {"zz", "p-z"}}, true);
    EXPECT_EQ(result.applied, 1);
    EXPECT_EQ(result.skipped, 1);
    EXPECT_EQ(result.unresolved, std::vector<std::string>{"zz"});
    EXPECT_EQ(devices.devices()[0].defaultProfileId, "p-a");
    EXPECT_EQ(devices.devices()[1].defaultProfileId, "kept");
}

}  // namespace
}  // namespace quillmoor
