#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/AppLogger.h"
#include "foundation/EditionFeatureRegistry.h"
#include "foundation/KeychainHelper.h"
#include "library/CloudLocationProviders.h"
#include "library/LocalFileAccessProvider.h"
#include "library/LocationsManager.h"
#include "library/SMBClient.h"

namespace quillmoor {

// Turns a location or a stored path into its provider, keeping one provider per remote location so
// that every user of a location shares its connections. Local files go to the one local provider,
// SMB shares to SMB providers over one shared SMB client; S3, Dropbox and WebDAV providers come
// from the optional cloud-location component, which this program does not have: for those the
// factory logs that they are not available and returns no provider. Lookups never fail: they
// return nothing and log why. Safe from any thread; the caches sit behind one lock.
class FileAccessProviderFactory {
  public:
    static constexpr const char* kS3KeychainService = "com.obrik.Quillmoor.s3";
    static constexpr const char* kSMBKeychainService = "com.obrik.Quillmoor.smb";
    static constexpr const char* kCloudUnavailableMessage =
        "Cloud locations are not available on this server.";

    FileAccessProviderFactory(std::shared_ptr<LocationsManager> locationsManager, KeychainHelper& keychain,
                              EditionFeatureRegistry& features = EditionFeatureRegistry::shared(),
                              std::shared_ptr<SMBClient> smbClient = nullptr);

    std::shared_ptr<FileAccessProvider> provider(const LocationIdentifier& location);
    std::optional<ResolvedFile> resolve(std::string_view storedPath);

    std::shared_ptr<FileAccessProvider> s3Provider(const S3LocationConfig& config);
    std::shared_ptr<FileAccessProvider> smbProvider(const SMBLocationConfig& config);
    std::shared_ptr<FileAccessProvider> dropboxProvider(const std::string& locationID);
    std::shared_ptr<FileAccessProvider> webdavProvider(const std::string& locationID);
    std::optional<std::string> checkDropboxConnection(const std::string& locationID);
    std::optional<std::string> checkWebDAVConnection(const std::string& locationID);

    void invalidateS3Provider(const std::string& locationID);
    // Also drops the location's shared connection and retires its connection pool.
    void invalidateSMBProvider(const std::string& locationID);
    void invalidateDropboxProvider(const std::string& locationID);
    void invalidateWebDAVProvider(const std::string& locationID);

    const std::shared_ptr<LocalFileAccessProvider>& localProvider() const { return localProvider_; }
    const std::shared_ptr<SMBClient>& sharedSMBClient() const { return sharedSMBClient_; }

  private:
    std::optional<std::string> keychainPassword(const char* service, const std::string& locationID);

    const std::shared_ptr<LocationsManager> locationsManager_;
    KeychainHelper& keychain_;
    EditionFeatureRegistry& features_;
    const std::shared_ptr<LocalFileAccessProvider> localProvider_ =
        std::make_shared<LocalFileAccessProvider>();
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<FileAccessProvider>> s3ProviderCache_;
    std::map<std::string, std::shared_ptr<FileAccessProvider>> smbProviderCache_;
    const std::shared_ptr<SMBClient> sharedSMBClient_;
    AppLogger logger_{"com.obrik.Quillmoor", "FileAccessProviderFactory"};
};

}  // namespace quillmoor
