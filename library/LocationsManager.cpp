#include "library/LocationsManager.h"

#include <algorithm>
#include <thread>

#include <openssl/evp.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "foundation/KeychainHelper.h"
#include "foundation/Text.h"
#include "foundation/WhitespaceTrimming.h"
#include "library/LocationUUID.h"
#include "store/DataStore+Profiles.h"

namespace quillmoor {

namespace {

std::string lastPathComponent(std::string_view path) {
    return LocationIdentifier::local(path).defaultDisplayName();
}

// Every code point is a letter, mark or digit, or one of `extra`.
bool onlyAllowedCharacters(std::string_view text, std::string_view extra) {
    int32_t i = 0;
    const auto length = static_cast<int32_t>(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return false;
        const auto mask = U_GET_GC_MASK(c);
        if ((mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0) continue;
        if (c < 0x80 && extra.find(static_cast<char>(c)) != std::string_view::npos) continue;
        return false;
    }
    return true;
}

const char* defaultIcon(LocationIdentifier::Kind kind) {
    switch (kind) {
        case LocationIdentifier::Kind::local:
            return "folder.fill";
        case LocationIdentifier::Kind::s3:
            return "cloud.fill";
        case LocationIdentifier::Kind::smb:
            return "externaldrive.connected.to.line.below";
        case LocationIdentifier::Kind::dropbox:
            return "shippingbox.fill";
        case LocationIdentifier::Kind::webdav:
            return "network";
    }
    return "folder.fill";
}

}  // namespace

// --- Construction ---

std::shared_ptr<LocationsManager> LocationsManager::create(UserDefaults& userDefaults,
                                                           bool loadBookmarksImmediately,
                                                           std::shared_ptr<FolderBookmarks> bookmarks,
                                                           KeychainHelper* keychain) {
    if (!bookmarks) bookmarks = std::make_shared<FolderBookmarks>();
    std::shared_ptr<LocationsManager> manager(new LocationsManager(
        userDefaults, std::move(bookmarks), keychain ? *keychain : KeychainHelper::shared()));
    manager->construct(loadBookmarksImmediately);
    return manager;
}

LocationsManager::LocationsManager(UserDefaults& userDefaults, std::shared_ptr<FolderBookmarks> bookmarks,
                                   KeychainHelper& keychain)
    : userDefaults_(userDefaults), bookmarks_(std::move(bookmarks)), keychain_(keychain) {}

void LocationsManager::construct(bool loadBookmarksImmediately) {
    std::lock_guard guard(mutex_);
    customDisplayNames_ = readMap(kDisplayNamesKey);
    customIcons_ = readMap(kIconsKey);
    locationTypes_ = readMap(kTypesKey);
    locationUUIDs_ = readMap(kUUIDsKey);
    s3Locations_ = loadRemoteList<S3LocationConfig>(kS3LocationsKey, "S3");
    smbLocations_ = loadRemoteList<SMBLocationConfig>(kSMBLocationsKey, "SMB");
    dropboxLocations_ = loadRemoteList<DropboxLocationConfig>(kDropboxLocationsKey, "Dropbox");
    webdavLocations_ = loadRemoteList<WebDAVLocationConfig>(kWebDAVLocationsKey, "WebDAV");
    if (loadBookmarksImmediately) {
        loadBookmarksLocked();
        bootstrapLocationUUIDsLocked();
        migrateLocalMetadataFromPathKeysLocked();
        cleanOrphanedLocationMetadataLocked();
        return;
    }
    auto records = loadLocalBookmarkRecordsLocked();
    if (records && !records->empty()) {
        localBookmarkRecords_ = *records;
        loadState_.totalCount = static_cast<int64_t>(records->size());
        logger_.info("Deferred resolution for " + std::to_string(records->size()) +
                     " saved local bookmark record(s)");
    }
    const auto legacy = loadLegacyBookmarksLocked();
    const bool hasLegacy =
        legacy && std::any_of(legacy->begin(), legacy->end(), [](auto& b) { return !b.empty(); });
    if (!(localBookmarkRecords_.empty() && hasLegacy)) cleanOrphanedLocationMetadataLocked();
}

template <class Config>
LocationsManager::RemoteList<Config> LocationsManager::loadRemoteList(const char* key,
                                                                      const char* kindName) const {
    RemoteList<Config> list;
    auto stored = userDefaults_.objectForKey(key);
    if (!stored || stored->is_null()) {
        logger_.debug(std::string("No saved ") + kindName + " locations found");
        return list;
    }
    if (stored->is_string()) *stored = nlohmann::json::parse(stored->get<std::string>(), nullptr, false);
    if (!stored->is_array()) {
        logger_.error(std::string("Failed to decode ") + kindName +
                      " locations: the stored value is not a list");
        return list;
    }
    // One unreadable record is skipped and kept in its stored form, so it never empties the list.
    for (const nlohmann::json& entry : *stored) {
        if (auto config = Config::fromJSON(entry)) {
            list.configs.push_back(std::move(*config));
        } else {
            list.unreadable.push_back(entry);
            logger_.error(std::string("Failed to decode one of the ") + kindName +
                          " locations; its stored record is kept as it is");
        }
    }
    logger_.info("Loaded " + std::to_string(list.configs.size()) + " " + kindName + " locations");
    return list;
}

void LocationsManager::setVirtualPathCacheInvalidator(std::function<void()> invalidate) {
    std::lock_guard guard(mutex_);
    invalidateVirtualPaths_ = std::move(invalidate);
}

void LocationsManager::setProfileDataStore(std::shared_ptr<ProfilesDataStore> store) {
    std::lock_guard guard(mutex_);
    profileDataStore_ = std::move(store);
}

void LocationsManager::setFileAccessProviderFactory(std::weak_ptr<FileAccessProviderFactory> factory) {
    std::lock_guard guard(mutex_);
    fileAccessProviderFactory_ = std::move(factory);
}

void LocationsManager::invalidateVirtualPaths() {
    std::lock_guard guard(mutex_);
    startTask(invalidateVirtualPaths_);
}

// --- Stored maps ---

LocationsManager::StringMap LocationsManager::readMap(const char* key) const {
    StringMap map;
    auto stored = userDefaults_.objectForKey(key);
    if (!stored || !stored->is_object()) return map;
    for (auto it = stored->begin(); it != stored->end(); ++it) {
        if (!it.value().is_string()) return {};
        map[it.key()] = it.value().get<std::string>();
    }
    return map;
}

void LocationsManager::writeMap(const char* key, const StringMap& map) {
    userDefaults_.set(key, nlohmann::json(map));
}

// --- Queries ---

std::vector<std::string> LocationsManager::locations() const {
    std::lock_guard guard(mutex_);
    return locations_;
}

LocationsManager::BookmarkLoadState LocationsManager::bookmarkLoadState() const {
    std::lock_guard guard(mutex_);
    return loadState_;
}

std::vector<LocationsManager::LocalBookmarkRecord> LocationsManager::localBookmarkRecords() const {
    std::lock_guard guard(mutex_);
    return localBookmarkRecords_;
}

std::vector<S3LocationConfig> LocationsManager::s3Locations() const {
    std::lock_guard guard(mutex_);
    return s3Locations_.configs;
}

std::vector<SMBLocationConfig> LocationsManager::smbLocations() const {
    std::lock_guard guard(mutex_);
    return smbLocations_.configs;
}

std::vector<DropboxLocationConfig> LocationsManager::dropboxLocations() const {
    std::lock_guard guard(mutex_);
    return dropboxLocations_.configs;
}

std::vector<WebDAVLocationConfig> LocationsManager::webdavLocations() const {
    std::lock_guard guard(mutex_);
    return webdavLocations_.configs;
}

std::vector<LocationIdentifier> LocationsManager::allLocations() const {
    std::lock_guard guard(mutex_);
    return allLocationsLocked();
}

std::vector<LocationIdentifier> LocationsManager::allLocationsLocked() const {
    std::vector<LocationIdentifier> all;
    for (const auto& folder : locations_) all.push_back(LocationIdentifier::local(folder));
    for (const auto& config : s3Locations_.configs) all.emplace_back(config);
    for (const auto& config : smbLocations_.configs) all.emplace_back(config);
    for (const auto& config : dropboxLocations_.configs) all.emplace_back(config);
    for (const auto& config : webdavLocations_.configs) all.emplace_back(config);
    return all;
}

std::optional<LocationIdentifier> LocationsManager::location(std::string_view uuidString) {
    std::lock_guard guard(mutex_);
    for (const LocationIdentifier& candidate : allLocationsLocked()) {
        if (locationUUIDStringLocked(candidate) == uuidString) return candidate;
    }
    return std::nullopt;
}

void LocationsManager::startTask(std::function<void()> work) {
    if (work) tasks_.start(std::move(work));
}

std::string LocationsManager::locationUUIDString(const LocationIdentifier& location) {
    std::lock_guard guard(mutex_);
    return locationUUIDStringLocked(location);
}

std::string LocationsManager::locationUUIDStringLocked(const LocationIdentifier& location) {
    return location.isLocal() ? locationUUIDLocked(location.folderPath()) : location.remoteID();
}

std::string LocationsManager::locationUUID(const std::string& folderPath) {
    std::lock_guard guard(mutex_);
    return locationUUIDLocked(folderPath);
}

std::string LocationsManager::locationUUIDLocked(const std::string& folderPath) {
    const std::string key = standardizedPath(folderPath);
    if (auto stored = storedLocationUUIDLocked(folderPath)) {
        auto it = locationUUIDs_.find(key);
        if (it == locationUUIDs_.end() || it->second != *stored) {
            locationUUIDs_[key] = *stored;
            writeMap(kUUIDsKey, locationUUIDs_);
        }
        return *stored;
    }
    const std::string created = newLocationUUIDString();
    locationUUIDs_[key] = created;
    writeMap(kUUIDsKey, locationUUIDs_);
    logger_.info("Generated UUID " + created + " for location: " + folderPath);
    return created;
}

std::optional<std::string> LocationsManager::storedLocationUUID(const std::string& folderPath) const {
    std::lock_guard guard(mutex_);
    return storedLocationUUIDLocked(folderPath);
}

std::optional<std::string> LocationsManager::storedLocationUUIDLocked(const std::string& folderPath) const {
    for (const std::string& variant : pathKeyVariants(standardizedPath(folderPath))) {
        if (auto it = locationUUIDs_.find(variant); it != locationUUIDs_.end()) return it->second;
    }
    auto position = std::find(locations_.begin(), locations_.end(), folderPath);
    if (position != locations_.end()) {
        const auto index = static_cast<size_t>(position - locations_.begin());
        if (index < localBookmarkRecords_.size()) return localBookmarkRecords_[index].id;
    }
    return std::nullopt;
}

std::string LocationsManager::canonicalPathKey(std::string_view path) {
    for (std::string_view tree : {"/var", "/tmp"}) {
        const std::string privateTree = "/private" + std::string(tree);
        if (path == privateTree) return std::string(tree);
        if (path.starts_with(privateTree + "/"))
            return std::string(tree) + std::string(path.substr(privateTree.size()));
    }
    return std::string(path);
}

std::vector<std::string> LocationsManager::pathKeyVariants(std::string_view path) {
    std::vector<std::string> variants;
    auto add = [&](std::string candidate) {
        if (std::find(variants.begin(), variants.end(), candidate) == variants.end()) {
            variants.push_back(std::move(candidate));
        }
    };
    add(std::string(path));
    const std::string canonical = canonicalPathKey(path);
    add(canonical);
    for (std::string_view tree : {"/var", "/tmp"}) {
        if (canonical == tree) add("/private" + canonical);
        if (canonical.starts_with(std::string(tree) + "/")) add("/private" + canonical);
    }
    return variants;
}

namespace {

template <class Config>
std::optional<Config> configWithID(const std::vector<Config>& configs, std::string_view id) {
    for (const auto& config : configs) {
        if (config.id == id) return config;
    }
    return std::nullopt;
}

}  // namespace

std::optional<S3LocationConfig> LocationsManager::s3Location(std::string_view id) const {
    std::lock_guard guard(mutex_);
    return configWithID(s3Locations_.configs, id);
}

std::optional<SMBLocationConfig> LocationsManager::smbLocation(std::string_view id) const {
    std::lock_guard guard(mutex_);
    return configWithID(smbLocations_.configs, id);
}

std::set<std::string> LocationsManager::currentLocationUUIDs() {
    std::lock_guard guard(mutex_);
    std::set<std::string> ids;
    for (const auto& record : localBookmarkRecords_) ids.insert(record.id);
    for (const auto& location : allLocationsLocked()) ids.insert(locationUUIDStringLocked(location));
    return ids;
}

// --- Identity maintenance ---

void LocationsManager::bootstrapLocationUUIDs() {
    std::lock_guard guard(mutex_);
    bootstrapLocationUUIDsLocked();
}

void LocationsManager::bootstrapLocationUUIDsLocked() {
    bool changed = false;
    for (size_t index = 0; index < locations_.size(); ++index) {
        const std::string& folder = locations_[index];
        const std::string key = standardizedPath(folder);
        std::optional<std::string> uuid;
        for (const std::string& variant : pathKeyVariants(key)) {
            if (auto it = locationUUIDs_.find(variant); it != locationUUIDs_.end()) {
                uuid = it->second;
                break;
            }
        }
        if (!uuid) {
            const auto first = static_cast<size_t>(std::find(locations_.begin(), locations_.end(), folder) -
                                                   locations_.begin());
            if (first < localBookmarkRecords_.size()) uuid = localBookmarkRecords_[first].id;
        }
        if (!uuid) {
            locationUUIDs_[key] = newLocationUUIDString();
            logger_.info("Bootstrapped UUID for existing location: " + folder);
            changed = true;
            continue;
        }
        auto it = locationUUIDs_.find(key);
        if (it == locationUUIDs_.end() || it->second != *uuid) {
            locationUUIDs_[key] = *uuid;
            changed = true;
        }
    }
    if (changed) writeMap(kUUIDsKey, locationUUIDs_);
}

void LocationsManager::migrateLocalMetadataFromPathKeys() {
    std::lock_guard guard(mutex_);
    migrateLocalMetadataFromPathKeysLocked();
}

void LocationsManager::migrateLocalMetadataFromPathKeysLocked() {
    bool changed[3] = {false, false, false};
    StringMap* maps[3] = {&customDisplayNames_, &customIcons_, &locationTypes_};
    for (const std::string& folder : std::vector<std::string>(locations_)) {
        const std::string id = locationUUIDLocked(folder);
        const auto variants = pathKeyVariants(standardizedPath(folder));
        for (int m = 0; m < 3; ++m) {
            StringMap& map = *maps[m];
            std::optional<std::string> kept;
            for (const std::string& variant : variants) {
                if (auto it = map.find(variant); it != map.end()) {
                    if (!kept) kept = it->second;
                }
            }
            if (!kept) continue;
            for (const std::string& variant : variants) map.erase(variant);
            map[id] = *kept;
            changed[m] = true;
        }
    }
    const char* keys[3] = {kDisplayNamesKey, kIconsKey, kTypesKey};
    for (int m = 0; m < 3; ++m) {
        if (changed[m]) writeMap(keys[m], *maps[m]);
    }
    if (changed[0] || changed[1] || changed[2]) {
        auto flag = [](bool value) { return value ? std::string("true") : std::string("false"); };
        logger_.info("Migrated local path-keyed metadata to UUID keys: displayNames=" + flag(changed[0]) +
                     ", icons=" + flag(changed[1]) + ", locationTypes=" + flag(changed[2]));
    }
}

void LocationsManager::cleanOrphanedLocationMetadata() {
    std::lock_guard guard(mutex_);
    cleanOrphanedLocationMetadataLocked();
}

void LocationsManager::cleanOrphanedLocationMetadataLocked() {
    std::set<std::string> valid;
    for (const auto& record : localBookmarkRecords_) valid.insert(record.id);
    for (const std::string& folder : std::vector<std::string>(locations_))
        valid.insert(locationUUIDLocked(folder));
    for (const auto& location : allLocationsLocked()) {
        if (!location.isLocal()) valid.insert(location.remoteID());
    }
    cleanLocked(customDisplayNames_, kDisplayNamesKey, "custom display names", valid);
    cleanLocked(customIcons_, kIconsKey, "custom icons", valid);
    cleanLocked(locationTypes_, kTypesKey, "location types", valid);
}

void LocationsManager::cleanLocked(StringMap& map, const char* key, const char* label,
                                   const std::set<std::string>& valid) {
    std::vector<std::string> orphaned;
    for (const auto& [entryKey, value] : map) {
        if (canonicalUUIDString(entryKey) && !valid.count(entryKey)) orphaned.push_back(entryKey);
    }
    if (orphaned.empty()) return;
    for (const auto& entryKey : orphaned) map.erase(entryKey);
    writeMap(key, map);
    logger_.info("Cleaned " + std::to_string(orphaned.size()) + " orphaned " + label);
}

void LocationsManager::removeLocalLocationMetadata(const std::string& folderPath) {
    std::lock_guard guard(mutex_);
    removeLocalLocationMetadataLocked(folderPath);
}

void LocationsManager::removeLocalLocationMetadataLocked(const std::string& folderPath) {
    const auto keys = pathKeyVariants(standardizedPath(folderPath));
    for (const std::string& key : keys) {
        if (auto it = locationUUIDs_.find(key); it != locationUUIDs_.end()) {
            customDisplayNames_.erase(it->second);
            customIcons_.erase(it->second);
            locationTypes_.erase(it->second);
        }
    }
    for (const std::string& key : keys) {
        customDisplayNames_.erase(key);
        customIcons_.erase(key);
        locationTypes_.erase(key);
        locationUUIDs_.erase(key);
    }
    writeMap(kDisplayNamesKey, customDisplayNames_);
    writeMap(kIconsKey, customIcons_);
    writeMap(kTypesKey, locationTypes_);
    writeMap(kUUIDsKey, locationUUIDs_);
}

void LocationsManager::cleanupProfileFolderRules(const std::string& locationID) {
    std::shared_ptr<ProfilesDataStore> store;
    {
        std::lock_guard guard(mutex_);
        store = profileDataStore_;
    }
    if (!store) return;
    auto self = shared_from_this();
    startTask([self, store, locationID] {
        try {
            const int64_t removed = store->clearFolderRulesForLocation(locationID);
            if (removed > 0) {
                self->logger_.info("Removed " + std::to_string(removed) +
                                   " profile folder rule(s) for deleted location " + locationID);
            }
        } catch (const std::exception& error) {
            self->logger_.error("Failed to remove profile folder rules for deleted location " + locationID +
                                ": " + error.what());
        }
    });
}

// --- Names, types and icons ---

std::optional<std::string> LocationsManager::localMetadataLocked(const StringMap& map,
                                                                 const std::string& folderPath) const {
    for (const std::string& variant : pathKeyVariants(standardizedPath(folderPath))) {
        if (auto it = map.find(variant); it != map.end()) return it->second;
    }
    if (auto id = storedLocationUUIDLocked(folderPath)) {
        if (auto it = map.find(*id); it != map.end()) return it->second;
    }
    return std::nullopt;
}

std::string LocationsManager::displayName(const LocationIdentifier& location) const {
    std::lock_guard guard(mutex_);
    return displayNameLocked(location);
}

std::string LocationsManager::displayNameLocked(const LocationIdentifier& location) const {
    if (!location.isLocal()) return location.defaultDisplayName();
    return localMetadataLocked(customDisplayNames_, location.folderPath())
        .value_or(location.defaultDisplayName());
}

bool LocationsManager::isValidDisplayName(std::string_view trimmedName) {
    return onlyAllowedCharacters(trimmedName, " -_'()");
}

void LocationsManager::setCustomDisplayName(std::string_view name, const std::string& folderPath) {
    std::lock_guard guard(mutex_);
    setCustomDisplayNameLocked(name, folderPath);
}

void LocationsManager::setCustomDisplayNameLocked(std::string_view name, const std::string& folderPath) {
    const std::string trimmed = trimmingWhitespaceAndNewlines(name);
    if (trimmed.empty()) {
        logger_.warning("Cannot set empty display name for " + folderPath);
        return;
    }
    if (!isValidDisplayName(trimmed)) {
        logger_.warning("Invalid characters in display name: " + trimmed);
        return;
    }
    const std::string id = locationUUIDLocked(folderPath);
    customDisplayNames_[id] = trimmed;
    writeMap(kDisplayNamesKey, customDisplayNames_);
    logger_.debug("Set custom display name '" + trimmed + "' for " + folderPath);
    startTask(invalidateVirtualPaths_);
}

std::string LocationsManager::proposedDisplayName(const std::string& folderPath) const {
    std::lock_guard guard(mutex_);
    return proposedDisplayNameLocked(folderPath);
}

std::string LocationsManager::proposedDisplayNameLocked(const std::string& folderPath) const {
    const std::string base = lastPathComponent(folderPath);
    std::set<std::string> taken;
    for (const std::string& folder : locations_) {
        if (folder != folderPath) taken.insert(displayNameLocked(LocationIdentifier::local(folder)));
    }
    if (!taken.count(base)) return base;
    for (int k = 2;; ++k) {
        std::string candidate = base + " (" + std::to_string(k) + ")";
        if (!taken.count(candidate)) return candidate;
    }
}

std::vector<std::string> LocationsManager::uniqueNames(const std::vector<std::string>& names) {
    // Every name the plain counting rule gives is reserved; only a repeated one moves on to the
    // next free suffix, so the names that are already unique stay exactly as the rule gives them.
    std::map<std::string, int> counts;
    std::vector<std::pair<std::string, int>> ruled;
    for (const std::string& name : names) ruled.emplace_back(name, ++counts[name]);
    auto ruleName = [](const std::pair<std::string, int>& entry) {
        return entry.second == 1 ? entry.first : entry.first + " (" + std::to_string(entry.second) + ")";
    };
    std::map<std::string, int> ruledUses;
    for (const auto& entry : ruled) ++ruledUses[ruleName(entry)];
    std::set<std::string> used;
    for (const auto& entry : ruled) used.insert(ruleName(entry));
    std::set<std::string> given;
    std::map<std::string, int> nextSuffix;
    std::vector<std::string> result;
    for (const auto& entry : ruled) {
        std::string name = ruleName(entry);
        if (given.count(name)) {
            int& k = nextSuffix[entry.first];
            k = std::max({k, entry.second, 2});
            while (used.count(entry.first + " (" + std::to_string(k) + ")")) ++k;
            name = entry.first + " (" + std::to_string(k) + ")";
            used.insert(name);
        }
        given.insert(name);
        result.push_back(std::move(name));
    }
    return result;
}

std::map<std::string, std::string> LocationsManager::virtualNameLocationMap() {
    std::lock_guard guard(mutex_);
    const auto all = allLocationsLocked();
    std::vector<std::string> names;
    for (const auto& location : all) names.push_back(displayNameLocked(location));
    const auto unique = uniqueNames(names);
    std::map<std::string, std::string> map;
    for (size_t i = 0; i < all.size(); ++i) map.emplace(unique[i], locationUUIDStringLocked(all[i]));
    return map;
}

LocationType LocationsManager::locationType(const LocationIdentifier& location) const {
    std::lock_guard guard(mutex_);
    std::optional<std::string> raw;
    if (location.isLocal()) {
        raw = localMetadataLocked(locationTypes_, location.folderPath());
    } else if (auto it = locationTypes_.find(location.settingsKey()); it != locationTypes_.end()) {
        raw = it->second;
    }
    return raw ? locationTypeFromRawValue(*raw).value_or(LocationType::general) : LocationType::general;
}

void LocationsManager::setLocationType(LocationType type, const std::string& folderPath) {
    std::lock_guard guard(mutex_);
    locationTypes_[locationUUIDLocked(folderPath)] = std::string(rawValue(type));
    writeMap(kTypesKey, locationTypes_);
}

void LocationsManager::setLocationType(LocationType type, const LocationIdentifier& location) {
    if (location.isLocal()) return setLocationType(type, location.folderPath());
    std::lock_guard guard(mutex_);
    locationTypes_[location.settingsKey()] = std::string(rawValue(type));
    writeMap(kTypesKey, locationTypes_);
}

std::string LocationsManager::iconName(const LocationIdentifier& location) const {
    std::lock_guard guard(mutex_);
    if (location.isLocal()) {
        return localMetadataLocked(customIcons_, location.folderPath())
            .value_or(defaultIcon(location.kind()));
    }
    if (auto it = customIcons_.find(location.remoteID()); it != customIcons_.end()) return it->second;
    return defaultIcon(location.kind());
}

std::optional<std::string> LocationsManager::validatedIconName(std::string_view icon) {
    std::string trimmed = trimmingWhitespaceAndNewlines(icon);
    if (trimmed.empty() || text::graphemeCount(trimmed) > 100 || !onlyAllowedCharacters(trimmed, ".-")) {
        return std::nullopt;
    }
    return trimmed;
}

void LocationsManager::setCustomIcon(const std::optional<std::string>& icon, const std::string& folderPath) {
    std::lock_guard guard(mutex_);
    const std::string id = locationUUIDLocked(folderPath);
    auto valid = icon ? validatedIconName(*icon) : std::nullopt;
    if (valid) {
        customIcons_[id] = *valid;
    } else {
        customIcons_.erase(id);
    }
    writeMap(kIconsKey, customIcons_);
}

void LocationsManager::setCustomIcon(const std::optional<std::string>& icon,
                                     const LocationIdentifier& location) {
    if (location.isLocal()) return setCustomIcon(icon, location.folderPath());
    std::lock_guard guard(mutex_);
    auto valid = icon ? validatedIconName(*icon) : std::nullopt;
    if (valid) {
        customIcons_[location.remoteID()] = *valid;
    } else {
        customIcons_.erase(location.remoteID());
    }
    writeMap(kIconsKey, customIcons_);
}

bool LocationsManager::hasLocation(const std::string& samePathAs,
                                   const std::optional<std::string>& excluding) const {
    std::lock_guard guard(mutex_);
    const std::string wanted = standardizedPath(samePathAs);
    for (const std::string& folder : locations_) {
        if (excluding && folder == *excluding) continue;
        if (standardizedPath(folder) == wanted) return true;
    }
    return false;
}

}  // namespace quillmoor
