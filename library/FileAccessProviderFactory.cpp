#include "library/FileAccessProviderFactory.h"

#include "library/SMBFileAccessProvider.h"
#include "library/StoredProviderPath.h"

namespace quillmoor {

FileAccessProviderFactory::FileAccessProviderFactory(std::shared_ptr<LocationsManager> locationsManager,
                                                     KeychainHelper& keychain,
                                                     EditionFeatureRegistry& features,
                                                     std::shared_ptr<SMBClient> smbClient)
    : locationsManager_(std::move(locationsManager)),
      keychain_(keychain),
      features_(features),
      sharedSMBClient_(smbClient ? std::move(smbClient) : std::make_shared<SMBClient>()) {}

std::shared_ptr<FileAccessProvider> FileAccessProviderFactory::provider(const LocationIdentifier& location) {
    const auto& payload = location.payload();
    switch (location.kind()) {
        case LocationIdentifier::Kind::local:
            return localProvider_;
        case LocationIdentifier::Kind::s3:
            return s3Provider(std::get<S3LocationConfig>(payload));
        case LocationIdentifier::Kind::smb:
            return smbProvider(std::get<SMBLocationConfig>(payload));
        case LocationIdentifier::Kind::dropbox:
            return dropboxProvider(location.remoteID());
        case LocationIdentifier::Kind::webdav:
            return webdavProvider(location.remoteID());
    }
    return nullptr;
}

std::optional<ResolvedFile> FileAccessProviderFactory::resolve(std::string_view storedPath) {
    using Scheme = StoredProviderPath::Scheme;
    const auto scheme = StoredProviderPath::schemeOf(storedPath);
    if (!scheme) return ResolvedFile{localProvider_, std::string(storedPath)};
    auto parsed = StoredProviderPath::parse(*scheme, storedPath);
    if (!parsed) return std::nullopt;
    std::shared_ptr<FileAccessProvider> provider;
    switch (*scheme) {
        case Scheme::s3:
            if (auto config = locationsManager_->s3Location(parsed->locationID))
                provider = s3Provider(*config);
            break;
        case Scheme::smb:
            if (auto config = locationsManager_->smbLocation(parsed->locationID))
                provider = smbProvider(*config);
            break;
        case Scheme::dropbox:
            provider = dropboxProvider(parsed->locationID);
            break;
        case Scheme::webdav:
            provider = webdavProvider(parsed->locationID);
            break;
    }
    if (!provider) return std::nullopt;
    return ResolvedFile{std::move(provider), std::move(parsed->remainder)};
}

std::optional<std::string> FileAccessProviderFactory::keychainPassword(const char* service,
                                                                       const std::string& locationID) {
    try {
        return keychain_.password(service, locationID);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::shared_ptr<FileAccessProvider> FileAccessProviderFactory::s3Provider(const S3LocationConfig& config) {
    std::lock_guard guard(mutex_);
    if (auto it = s3ProviderCache_.find(config.id); it != s3ProviderCache_.end()) return it->second;
    auto cloud = std::dynamic_pointer_cast<CloudLocationProviders>(features_.cloudLocationSupport());
    if (!cloud) {
        logger_.error("S3 locations are not available on this server: " + config.id);
        return nullptr;
    }
    auto secret = keychainPassword(kS3KeychainService, config.id);
    if (!secret) {
        logger_.error("Failed to read S3 secret from Keychain for location: " + config.id);
        return nullptr;
    }
    try {
        auto provider = cloud->makeS3Provider(config, *secret);
        if (!provider) throw std::runtime_error("the component made no provider");
        s3ProviderCache_[config.id] = provider;
        return provider;
    } catch (const std::exception& error) {
        logger_.error("Failed to create the S3 provider for location " + config.id + ": " + error.what());
        return nullptr;
    }
}

std::shared_ptr<FileAccessProvider> FileAccessProviderFactory::smbProvider(const SMBLocationConfig& config) {
    std::lock_guard guard(mutex_);
    if (auto it = smbProviderCache_.find(config.id); it != smbProviderCache_.end()) return it->second;
    auto password = keychainPassword(kSMBKeychainService, config.id);
    if (!password) {
        logger_.error("Failed to read SMB password from Keychain for location: " + config.id);
        return nullptr;
    }
    auto provider = std::make_shared<SMBFileAccessProvider>(sharedSMBClient_, config, *password);
    smbProviderCache_[config.id] = provider;
    return provider;
}

std::shared_ptr<FileAccessProvider> FileAccessProviderFactory::dropboxProvider(
    const std::string& locationID) {
    logger_.error("Dropbox locations are not available on this server: " + locationID);
    return nullptr;
}

std::shared_ptr<FileAccessProvider> FileAccessProviderFactory::webdavProvider(const std::string& locationID) {
    logger_.error("WebDAV locations are not available on this server: " + locationID);
    return nullptr;
}

std::optional<std::string> FileAccessProviderFactory::checkDropboxConnection(const std::string& locationID) {
    bool exists = false;
    for (const auto& config : locationsManager_->dropboxLocations()) {
        if (config.id != locationID) continue;
        exists = true;
        try {
            config.pathRoot.validate();
            normalizedDropboxRootPath(config.rootPath);
        } catch (const std::exception& error) {
            return error.what();
        }
    }
    if (!exists) return "This Dropbox location no longer exists.";
    return kCloudUnavailableMessage;
}

std::optional<std::string> FileAccessProviderFactory::checkWebDAVConnection(const std::string& locationID) {
    for (const auto& config : locationsManager_->webdavLocations()) {
        if (config.id != locationID) continue;
        try {
            config.validatedBaseURL();
            normalizedWebDAVFolderPath(config.rootPath);
        } catch (const std::exception& error) {
            return error.what();
        }
        return kCloudUnavailableMessage;
    }
    return "This WebDAV location no longer exists.";
}

void FileAccessProviderFactory::invalidateS3Provider(const std::string& locationID) {
    std::lock_guard guard(mutex_);
    s3ProviderCache_.erase(locationID);
}

void FileAccessProviderFactory::invalidateSMBProvider(const std::string& locationID) {
    {
        std::lock_guard guard(mutex_);
        smbProviderCache_.erase(locationID);
    }
    sharedSMBClient_->cache().invalidate(locationID);
    sharedSMBClient_->cache().invalidatePool(locationID);
}

void FileAccessProviderFactory::invalidateDropboxProvider(const std::string&) {}

void FileAccessProviderFactory::invalidateWebDAVProvider(const std::string&) {}

}  // namespace quillmoor
