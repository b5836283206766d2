#include <algorithm>
#include <thread>

#include "foundation/KeychainHelper.h"
#include "foundation/Text.h"
#include "foundation/WhitespaceTrimming.h"
#include "library/FileAccessProviderFactory.h"
#include "library/LocationsManager.h"

namespace quillmoor {

namespace {

const char* dropboxErrorText(LocationsManager::DropboxLocationError::Kind kind) {
    using Kind = LocationsManager::DropboxLocationError::Kind;
    switch (kind) {
        case Kind::keychainWriteFailed:
            return "Could not store the Dropbox authorization in Keychain: ";
        case Kind::keychainDeleteFailed:
            return "Removal of the Dropbox authorization from Keychain did not complete. The location is "
                   "still saved. "
                   "Unlock your Keychain if needed, then try Delete again.";
        case Kind::unknownLocation:
            return "The Dropbox location no longer exists.";
    }
    return "";
}

template <class Config>
std::optional<size_t> positionOf(const std::vector<Config>& configs, const std::string& id) {
    for (size_t i = 0; i < configs.size(); ++i) {
        if (configs[i].id == id) return i;
    }
    return std::nullopt;
}

// Trimmed of white space and line breaks; host and share names also lower-cased.
std::string normalized(std::string_view text, bool lowercased) {
    std::string trimmed = trimmingWhitespaceAndNewlines(text);
    return lowercased ? text::lowercase(trimmed) : trimmed;
}

std::optional<std::string> normalizedSubPath(const std::optional<std::string>& subPath) {
    if (!subPath) return std::nullopt;
    std::string trimmed = trimmingWhitespaceAndNewlines(*subPath);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

}  // namespace

LocationsManager::DropboxLocationError::DropboxLocationError(Kind kind, const std::string& detail)
    : std::runtime_error(dropboxErrorText(kind) +
                         (kind == Kind::keychainWriteFailed ? detail : std::string())),
      kind_(kind) {}

template <class Config>
void LocationsManager::saveRemoteList(const char* key, const RemoteList<Config>& list) {
    nlohmann::json array = nlohmann::json::array();
    for (const Config& config : list.configs) array.push_back(config.toJSON());
    for (const nlohmann::json& unreadable : list.unreadable) array.push_back(unreadable);
    userDefaults_.set(key, std::move(array));
}

bool LocationsManager::deleteSecret(const char* service, const std::string& id) {
    try {
        keychain_.deletePassword(service, id);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void LocationsManager::dropCachedProvider(void (FileAccessProviderFactory::*invalidate)(const std::string&),
                                          const std::string& id) {
    std::lock_guard guard(mutex_);
    auto factory = fileAccessProviderFactory_.lock();
    if (!factory) return;
    startTask([factory, invalidate, id] { ((*factory).*invalidate)(id); });
}

void LocationsManager::removeRemoteMetadataLocked(const std::string& id) {
    customDisplayNames_.erase(id);
    customIcons_.erase(id);
    locationTypes_.erase(id);
    writeMap(kDisplayNamesKey, customDisplayNames_);
    writeMap(kIconsKey, customIcons_);
    writeMap(kTypesKey, locationTypes_);
}

void LocationsManager::addSMBLocation(const SMBLocationConfig& config, const std::string& password,
                                      LocationType type) {
    std::lock_guard guard(mutex_);
    if (positionOf(smbLocations_.configs, config.id)) {
        logger_.debug("SMB location already exists: " + config.id);
        return;
    }
    try {
        keychain_.savePassword(kSMBKeychainService, config.id, password);
    } catch (const std::exception& error) {
        logger_.error(std::string("Failed to save SMB password to Keychain: ") + error.what());
        return;
    }
    locationTypes_[config.id] = std::string(rawValue(type));
    writeMap(kTypesKey, locationTypes_);
    smbLocations_.configs.push_back(config);
    saveRemoteList(kSMBLocationsKey, smbLocations_);
    logger_.info("Added SMB location '" + config.displayName + "' (share: " + config.shareName + "@" +
                 config.serverHost + ", type: " + std::string(displayLabel(type)) + ")");
    invalidateVirtualPaths();
}

void LocationsManager::updateSMBLocation(const SMBLocationConfig& config,
                                         const std::optional<std::string>& password) {
    bool connectionChanged = false;
    {
        std::lock_guard guard(mutex_);
        auto position = positionOf(smbLocations_.configs, config.id);
        if (!position) {
            logger_.warning("SMB location not found for update: " + config.id);
            return;
        }
        const SMBLocationConfig old = smbLocations_.configs[*position];
        if (password) {
            try {
                keychain_.savePassword(kSMBKeychainService, config.id, *password);
            } catch (const std::exception& error) {
                logger_.error(std::string("Failed to update SMB password in Keychain: ") + error.what());
                return;
            }
        }
        smbLocations_.configs[*position] = config;
        saveRemoteList(kSMBLocationsKey, smbLocations_);
        logger_.info("Updated SMB location '" + config.displayName + "' (share: " + config.shareName + "@" +
                     config.serverHost + ")");
        invalidateVirtualPaths();
        connectionChanged = password.has_value() || old.serverHost != config.serverHost ||
                            old.shareName != config.shareName || old.port != config.port ||
                            old.username != config.username || old.domain != config.domain ||
                            old.subPath != config.subPath ||
                            old.requireEncryption != config.requireEncryption;
    }
    if (connectionChanged) dropCachedProvider(&FileAccessProviderFactory::invalidateSMBProvider, config.id);
}

void LocationsManager::removeSMBLocation(const std::string& id) {
    std::lock_guard guard(mutex_);
    auto position = positionOf(smbLocations_.configs, id);
    if (!position) {
        logger_.warning("SMB location not found for removal: " + id);
        return;
    }
    const SMBLocationConfig removed = smbLocations_.configs[*position];
    deleteSecret(kSMBKeychainService, id);
    dropCachedProvider(&FileAccessProviderFactory::invalidateSMBProvider, id);
    smbLocations_.configs.erase(smbLocations_.configs.begin() + static_cast<std::ptrdiff_t>(*position));
    removeRemoteMetadataLocked(id);
    saveRemoteList(kSMBLocationsKey, smbLocations_);
    logger_.info("Removed SMB location '" + removed.displayName + "' (share: " + removed.shareName + "@" +
                 removed.serverHost + ")");
    cleanupProfileFolderRules(id);
    invalidateVirtualPaths();
}

bool LocationsManager::isDuplicateSMBLocation(std::string_view serverHost, std::string_view shareName,
                                              const std::optional<std::string>& subPath,
                                              std::string_view username,
                                              const std::optional<std::string>& excludingID) const {
    std::lock_guard guard(mutex_);
    const std::string host = normalized(serverHost, true);
    const std::string share = normalized(shareName, true);
    const std::string user = normalized(username, false);
    const auto sub = normalizedSubPath(subPath);
    for (const SMBLocationConfig& config : smbLocations_.configs) {
        if (excludingID && config.id == *excludingID) continue;
        if (normalized(config.serverHost, true) == host && normalized(config.shareName, true) == share &&
            normalizedSubPath(config.subPath) == sub && normalized(config.username, false) == user) {
            return true;
        }
    }
    return false;
}

void LocationsManager::removeS3Location(const std::string& id) {
    {
        std::lock_guard guard(mutex_);
        auto position = positionOf(s3Locations_.configs, id);
        if (!position) {
            logger_.warning("S3 location not found for removal: " + id);
            return;
        }
        const S3LocationConfig removed = s3Locations_.configs[*position];
        s3Locations_.configs.erase(s3Locations_.configs.begin() + static_cast<std::ptrdiff_t>(*position));
        deleteSecret(kS3KeychainService, id);
        removeRemoteMetadataLocked(id);
        saveRemoteList(kS3LocationsKey, s3Locations_);
        logger_.info("Removed S3 location '" + removed.displayName + "' (bucket: " + removed.bucketName +
                     ")");
        cleanupProfileFolderRules(id);
        invalidateVirtualPaths();
    }
    dropCachedProvider(&FileAccessProviderFactory::invalidateS3Provider, id);
}

void LocationsManager::removeDropboxLocation(const std::string& id) {
    {
        std::lock_guard guard(mutex_);
        auto position = positionOf(dropboxLocations_.configs, id);
        if (!position) {
            logger_.warning("Dropbox location not found for removal: " + id);
            return;
        }
        if (!deleteSecret(kDropboxKeychainService, id)) {
            logger_.error("Failed to delete Dropbox refresh token from Keychain for location: " + id);
            throw DropboxLocationError(DropboxLocationError::Kind::keychainDeleteFailed);
        }
        const DropboxLocationConfig removed = dropboxLocations_.configs[*position];
        dropboxLocations_.configs.erase(dropboxLocations_.configs.begin() +
                                        static_cast<std::ptrdiff_t>(*position));
        removeRemoteMetadataLocked(id);
        saveRemoteList(kDropboxLocationsKey, dropboxLocations_);
        logger_.info("Removed Dropbox location '" + removed.displayName + "' (account: " + removed.accountID +
                     ")");
        cleanupProfileFolderRules(id);
        invalidateVirtualPaths();
    }
    dropCachedProvider(&FileAccessProviderFactory::invalidateDropboxProvider, id);
}

void LocationsManager::removeWebDAVLocation(const std::string& id) {
    {
        std::lock_guard guard(mutex_);
        auto position = positionOf(webdavLocations_.configs, id);
        if (!position) {
            logger_.warning("WebDAV location not found for removal: " + id);
            return;
        }
        const WebDAVLocationConfig removed = webdavLocations_.configs[*position];
        webdavLocations_.configs.erase(webdavLocations_.configs.begin() +
                                       static_cast<std::ptrdiff_t>(*position));
        if (!deleteSecret(kWebDAVKeychainService, id)) {
            logger_.warning("Failed to delete the WebDAV password from Keychain for location: " + id);
        }
        removeRemoteMetadataLocked(id);
        saveRemoteList(kWebDAVLocationsKey, webdavLocations_);
        logger_.info("Removed WebDAV location '" + removed.displayName + "' (" + removed.serverSummary() +
                     ")");
        cleanupProfileFolderRules(id);
        invalidateVirtualPaths();
    }
    dropCachedProvider(&FileAccessProviderFactory::invalidateWebDAVProvider, id);
}

}  // namespace quillmoor
