#include <gtest/gtest.h>

#include <filesystem>

#include "library/FileAccessProviderFactory.h"
#include "library/SMBFileAccessProvider.h"
#include "support/TestDirectories.h"

namespace quillmoor {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSMBID = "0F8FAD5B-D9CB-469F-A165-70867728950E";
constexpr const char* kS3ID = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";

class FakeCloud : public CloudLocationProviders {
  public:
    std::shared_ptr<FileAccessProvider> makeS3Provider(const S3LocationConfig&,
                                                       const std::string& secret) override {
        ++made;
        lastSecret = secret;
        return std::make_shared<LocalFileAccessProvider>();
    }
    int made = 0;
    std::string lastSecret;
};

class FileAccessProviderFactoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = temporary_.path();
        fs::create_directories(root_);
        defaults_ = std::make_unique<UserDefaults>(root_ / "settings.json");
        keychain_ = std::make_unique<KeychainHelper>(root_ / "secrets");
        defaults_->set(LocationsManager::kSMBLocationsKey, nlohmann::json::array({{{"id", kSMBID},
                                                                                   {"displayName", "NAS"},
                                                                                   {"serverHost", "nas"},
                                                                                   {"shareName", "media"},
                                                                                   {"username", "u"}}}));
        defaults_->set(LocationsManager::kS3LocationsKey,
                       nlohmann::json::array({{{"id", kS3ID},
                                               {"displayName", "B"},
                                               {"endpointURL", "https://s3"},
                                               {"bucketName", "b"},
                                               {"accessKeyID", "k"},
                                               {"region", "r"}}}));
        manager_ = LocationsManager::create(*defaults_, false);
        factory_ = std::make_unique<FileAccessProviderFactory>(manager_, *keychain_, features_);
    }
    void TearDown() override { fs::remove_all(root_); }

    test::TemporaryFolder temporary_;

    fs::path root_;
    std::unique_ptr<UserDefaults> defaults_;
    std::unique_ptr<KeychainHelper> keychain_;
    EditionFeatureRegistry features_;
    std::shared_ptr<LocationsManager> manager_;
    std::unique_ptr<FileAccessProviderFactory> factory_;
};

TEST_F(FileAccessProviderFactoryTest, StoredPathsResolveToTheirProviders) {
    for (const char* local :
         {"/srv/a.mkv", "relative/a.mkv", "S3://0F8FAD5B-D9CB-469F-A165-70867728950E/x"}) {
        auto resolved = factory_->resolve(local);
        ASSERT_TRUE(resolved) << local;
        EXPECT_TRUE(resolved->provider->isLocal());
        EXPECT_EQ(resolved->providerPath, local);
    }
    EXPECT_FALSE(factory_->resolve("s3://11111111-2222-3333-4444-555555555555/k"));
    EXPECT_FALSE(factory_->resolve("smb://not-a-uuid/k"));
    // Without a stored password the SMB provider cannot be made; a later password is picked up.
    EXPECT_FALSE(factory_->resolve(std::string("smb://") + kSMBID + "/Movies/a.mkv"));
    keychain_->savePassword(FileAccessProviderFactory::kSMBKeychainService, kSMBID, "one");
    auto smb = factory_->resolve("smb://0f8fad5b-d9cb-469f-a165-70867728950e/Movies/a.mkv");
    ASSERT_TRUE(smb);
    EXPECT_EQ(smb->providerPath, "Movies/a.mkv");
    EXPECT_FALSE(smb->provider->isLocal());
    EXPECT_EQ(factory_->provider(manager_->allLocations()[1]), smb->provider);
    factory_->invalidateSMBProvider(kSMBID);
    EXPECT_NE(factory_->provider(manager_->allLocations()[1]), smb->provider);
    EXPECT_FALSE(factory_->resolve(std::string("dropbox://") + kSMBID + "/a"));
}

TEST_F(FileAccessProviderFactoryTest, S3NeedsTheCloudComponentAndItsSecret) {
    EXPECT_FALSE(factory_->resolve(std::string("s3://") + kS3ID + "/movies/a.mkv"));
    auto cloud = std::make_shared<FakeCloud>();
    features_.setCloudLocationSupport(cloud);
    EXPECT_FALSE(factory_->resolve(std::string("s3://") + kS3ID + "/movies/a.mkv"));
    keychain_->savePassword(FileAccessProviderFactory::kS3KeychainService, kS3ID, "");
    auto resolved = factory_->resolve(std::string("s3://") + kS3ID + "/movies/a.mkv");
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->providerPath, "movies/a.mkv");
    EXPECT_EQ(factory_->resolve(std::string("s3://") + kS3ID + "/b")->provider, resolved->provider);
    EXPECT_EQ(cloud->made, 1);
    EXPECT_EQ(factory_->checkWebDAVConnection(kS3ID), "This WebDAV location no longer exists.");
}

}  // namespace
}  // namespace quillmoor
