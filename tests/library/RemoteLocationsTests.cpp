#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "library/FileAccessProviderFactory.h"
#include "library/LocationsManager.h"
#include "support/TestDirectories.h"

namespace quillmoor {
namespace {

namespace fs = std::filesystem;

constexpr const char* kID = "0F8FAD5B-D9CB-469F-A165-70867728950E";

template <class Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

class RemoteLocationsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = temporary_.path();
        fs::create_directories(root_);
        defaults_ = std::make_unique<UserDefaults>(root_ / "settings.json");
        keychain_ = std::make_unique<KeychainHelper>(root_ / "secrets");
    }
    void TearDown() override { fs::remove_all(root_); }
    std::shared_ptr<LocationsManager> make() {
        return LocationsManager::create(*defaults_, false, nullptr, keychain_.get());
    }
    static SMBLocationConfig smb(const std::string& id = kID) {
        SMBLocationConfig config;
        config.id = id;
        config.displayName = "NAS";
        config.serverHost = "nas.local";
        config.shareName = "Media";
        config.username = "ann";
        return config;
    }

    test::TemporaryFolder temporary_;

    fs::path root_;
    std::unique_ptr<UserDefaults> defaults_;
    std::unique_ptr<KeychainHelper> keychain_;
};

TEST_F(RemoteLocationsTest, SMBLocationsAreAddedUpdatedAndRemovedWithTheirPasswords) {
    auto manager = make();
    auto factory = std::make_shared<FileAccessProviderFactory>(manager, *keychain_);
    manager->setFileAccessProviderFactory(factory);
    manager->addSMBLocation(smb(), "secret", LocationType::shows);
    manager->addSMBLocation(smb(), "other", LocationType::music);  // already present: nothing changes
    EXPECT_EQ(keychain_->password(LocationsManager::kSMBKeychainService, kID), "secret");
    ASSERT_EQ(make()->smbLocations(), std::vector<SMBLocationConfig>{smb()});
    EXPECT_EQ(manager->locationType(LocationIdentifier(smb())), LocationType::shows);

    auto provider = factory->smbProvider(smb());
    ASSERT_TRUE(provider);
    auto renamed = smb();
    renamed.displayName = "Living room";
    manager->updateSMBLocation(renamed, std::nullopt);
    EXPECT_EQ(manager->smbLocations()[0].displayName, "Living room");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a drop would have run by now
    EXPECT_EQ(factory->smbProvider(renamed), provider);
    auto moved = renamed;
    moved.port = 1445;
    manager->updateSMBLocation(moved, std::nullopt);
    EXPECT_TRUE(eventually([&] { return factory->smbProvider(moved) != provider; }));

    manager->removeSMBLocation(kID);
    EXPECT_TRUE(manager->smbLocations().empty());
    EXPECT_EQ(keychain_->password(LocationsManager::kSMBKeychainService, kID), std::nullopt);
    EXPECT_FALSE(defaults_->objectForKey(LocationsManager::kTypesKey)->contains(kID));
}

TEST_F(RemoteLocationsTest, DuplicateSharesIgnoreHostCaseButNotUserCase) {
    auto manager = make();
    auto config = smb();
    config.subPath = "";
    manager->addSMBLocation(config, "pw", LocationType::general);
    EXPECT_TRUE(manager->isDuplicateSMBLocation(" NAS.local\n", "media", std::nullopt, "ann"));
    EXPECT_TRUE(manager->isDuplicateSMBLocation("nas.local", "Media", "  ", "ann"));
    EXPECT_FALSE(manager->isDuplicateSMBLocation("nas.local", "Media", std::nullopt, "Ann"));
    EXPECT_FALSE(manager->isDuplicateSMBLocation("nas.local", "Media", "Movies", "ann"));
    EXPECT_FALSE(
        manager->isDuplicateSMBLocation("nas.local", "Media", std::nullopt, "ann", std::string(kID)));
}

TEST_F(RemoteLocationsTest, UnreadableStoredRecordSurvivesSavesOfItsKind) {
    const nlohmann::json broken = {{"id", "not a uuid"}, {"displayName", "Old NAS"}};
    defaults_->set(LocationsManager::kSMBLocationsKey, nlohmann::json::array({broken, smb().toJSON()}));
    auto manager = make();
    EXPECT_EQ(manager->smbLocations().size(), 1u);
    manager->addSMBLocation(smb("6B29FC40-CA47-1067-B31D-00DD010662DA"), "pw", LocationType::general);
    const auto stored = defaults_->objectForKey(LocationsManager::kSMBLocationsKey);
    ASSERT_EQ(stored->size(), 3u);
    EXPECT_EQ((*stored)[2], broken);
    EXPECT_EQ(make()->smbLocations().size(), 2u);
}

TEST_F(RemoteLocationsTest, RemovalsOfOtherKinds) {
    const nlohmann::json dropbox = {{"id", kID}, {"displayName", "Box"}, {"accountID", "dbid:1"}};
    defaults_->set(LocationsManager::kDropboxLocationsKey, nlohmann::json::array({dropbox}));
    auto manager = make();
    // A secrets file that cannot be read makes the deletion fail: the location stays.
    fs::create_directories(root_ / "secrets");
    std::ofstream(root_ / "secrets" / "secrets.json") << "{ damaged";
    try {
        manager->removeDropboxLocation(kID);
        ADD_FAILURE() << "the removal did not fail";
    } catch (const LocationsManager::DropboxLocationError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Removal of the Dropbox authorization from Keychain did not complete. The location is "
                  "still saved. "
                  "Unlock your Keychain if needed, then try Delete again.");
    }
    EXPECT_EQ(manager->dropboxLocations().size(), 1u);
    fs::remove(root_ / "secrets" / "secrets.json");
    manager->removeDropboxLocation(kID);
    EXPECT_TRUE(manager->dropboxLocations().empty());
    manager->removeDropboxLocation(kID);  // unknown now: a warning, no failure
}

}  // namespace
}  // namespace quillmoor
