#include <algorithm>
#include <future>
#include <thread>

#include "library/BookmarkDataEncoding.h"
#include "library/LocationUUID.h"
#include "library/LocationsManager.h"

namespace quillmoor {

std::optional<std::vector<LocationsManager::LocalBookmarkRecord>>
LocationsManager::loadLocalBookmarkRecordsLocked() const {
    auto stored = userDefaults_.objectForKey(kBookmarkRecordsKey);
    if (!stored || stored->is_null()) return std::nullopt;
    nlohmann::json array = *stored;
    if (array.is_string()) array = nlohmann::json::parse(array.get<std::string>(), nullptr, false);
    std::vector<LocalBookmarkRecord> records;
    std::string failure;
    if (!array.is_array()) failure = "the stored value is not a list of records";
    for (const auto& entry : array.is_array() ? array : nlohmann::json::array()) {
        const bool complete = entry.is_object() && entry.contains("id") && entry["id"].is_string() &&
                              entry.contains("bookmarkData") && entry["bookmarkData"].is_string();
        if (!complete) {
            failure = "a record lacks its id or bookmark data";
            break;
        }
        auto bytes = decodeBookmarkData(entry["bookmarkData"].get<std::string>());
        if (!bytes) {
            failure = "a record's bookmark data is not valid Base64";
            break;
        }
        records.push_back({entry["id"].get<std::string>(), std::move(*bytes)});
    }
    if (!failure.empty()) {
        logger_.error("Failed to decode local bookmark records: " + failure);
        return std::nullopt;
    }
    return records;
}

void LocationsManager::saveLocalBookmarkRecordsLocked(const std::vector<LocalBookmarkRecord>& records) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& record : records) {
        array.push_back({{"id", record.id}, {"bookmarkData", encodeBookmarkData(record.bookmarkData)}});
    }
    userDefaults_.set(kBookmarkRecordsKey, std::move(array));
}

std::optional<std::vector<std::vector<uint8_t>>> LocationsManager::loadLegacyBookmarksLocked() const {
    return decodeBookmarkList(userDefaults_.objectForKey(kLegacyBookmarksKey));
}

// The immediate load: every saved bookmark resolved now, in parallel, without a time budget.
void LocationsManager::loadBookmarksLocked() {
    auto resolveAll = [&](const std::vector<std::vector<uint8_t>>& entries) {
        std::vector<std::future<std::optional<std::string>>> results;
        for (const auto& data : entries) {
            results.push_back(std::async(std::launch::async, [this, data]() -> std::optional<std::string> {
                const FolderBookmarkResolution resolution = bookmarks_->resolve(data);
                if (resolution.isStale) logger_.warning("Bookmark is stale for: " + resolution.path);
                if (!bookmarks_->startAccessing(resolution.path)) {
                    logger_.warning("Failed to access security-scoped resource: " + resolution.path);
                }
                return resolution.path;
            }));
        }
        return results;
    };
    auto records = loadLocalBookmarkRecordsLocked();
    if (records && !records->empty()) {
        localBookmarkRecords_ = *records;
        std::vector<std::vector<uint8_t>> data;
        for (const auto& record : *records) data.push_back(record.bookmarkData);
        auto results = resolveAll(data);
        std::vector<std::string> resolved;
        bool changed = false;
        for (size_t i = 0; i < results.size(); ++i) {
            try {
                const std::string url = *results[i].get();
                const std::string key = standardizedPath(url);
                if (locationUUIDs_[key] != (*records)[i].id) {
                    locationUUIDs_[key] = (*records)[i].id;
                    changed = true;
                }
                resolved.push_back(url);
            } catch (const std::exception& error) {
                logger_.error("Failed to resolve bookmark record " + (*records)[i].id + ": " + error.what());
            }
        }
        if (changed) writeMap(kUUIDsKey, locationUUIDs_);
        locations_ = resolved;
        logger_.info("Loaded " + std::to_string(locations_.size()) + " locations from bookmark records");
        return;
    }
    auto legacy = loadLegacyBookmarksLocked();
    if (!legacy) {
        logger_.debug("No saved bookmarks found");
        return;
    }
    auto results = resolveAll(*legacy);
    std::vector<std::pair<std::string, std::vector<uint8_t>>> entries;
    for (size_t i = 0; i < results.size(); ++i) {
        try {
            entries.emplace_back(*results[i].get(), (*legacy)[i]);
        } catch (const std::exception& error) {
            logger_.error(std::string("Failed to resolve bookmark: ") + error.what());
        }
    }
    locations_.clear();
    for (const auto& entry : entries) locations_.push_back(entry.first);
    std::vector<LocalBookmarkRecord> rebuilt;
    bool changed = false;
    for (const auto& [url, data] : entries) {
        const std::string id = storedLocationUUIDLocked(url).value_or(newLocationUUIDString());
        const std::string key = standardizedPath(url);
        if (locationUUIDs_[key] != id) {
            locationUUIDs_[key] = id;
            changed = true;
        }
        rebuilt.push_back({id, data});
    }
    localBookmarkRecords_ = rebuilt;
    if (changed) writeMap(kUUIDsKey, locationUUIDs_);
    if (!rebuilt.empty()) saveLocalBookmarkRecordsLocked(rebuilt);
    logger_.info("Loaded " + std::to_string(locations_.size()) + " locations from bookmarks");
}

void LocationsManager::startLoadingBookmarksInBackground(double timeoutSeconds) {
    std::lock_guard guard(mutex_);
    if (loadState_.isLoading || bookmarkLoadRunning_) return;
    std::vector<LocalBookmarkRecord> records =
        loadLocalBookmarkRecordsLocked().value_or(std::vector<LocalBookmarkRecord>{});
    std::erase_if(records, [](const auto& record) { return record.bookmarkData.empty(); });
    std::vector<std::vector<uint8_t>> legacy =
        loadLegacyBookmarksLocked().value_or(std::vector<std::vector<uint8_t>>{});
    std::erase_if(legacy, [](const auto& data) { return data.empty(); });
    const int64_t generation = ++bookmarkLoadGeneration_;
    if (records.empty() && legacy.empty()) {
        loadState_.totalCount = loadState_.failedCount = loadState_.timedOutCount = 0;
        logger_.debug("No saved bookmarks found");
        return;
    }
    std::optional<std::vector<LocalBookmarkRecord>> sourceRecords;
    std::vector<std::pair<std::optional<std::string>, std::vector<uint8_t>>> entries;
    if (!records.empty()) {
        localBookmarkRecords_ = records;
        sourceRecords = records;
        for (const auto& record : records) entries.emplace_back(record.id, record.bookmarkData);
    } else {
        for (auto& data : legacy) entries.emplace_back(std::nullopt, std::move(data));
    }
    const auto seconds = static_cast<int64_t>(
        startupBookmarkBudgetMilliseconds(timeoutSeconds) >= 1 ? static_cast<int64_t>(timeoutSeconds) : 0);
    loadState_.isLoading = true;
    loadState_.totalCount = static_cast<int64_t>(entries.size());
    loadState_.failedCount = loadState_.timedOutCount = 0;
    bookmarkLoadRunning_ = true;
    logger_.info("Resolving " + std::to_string(entries.size()) +
                 " local bookmark(s) in the background with " + std::to_string(seconds) +
                 "s per-bookmark timeout");
    std::weak_ptr<LocationsManager> weak = weak_from_this();
    startTask([weak, generation, entries = std::move(entries), sourceRecords = std::move(sourceRecords),
               bookmarks = bookmarks_, timeoutSeconds] {
        DeferredBookmarkLoadResult result;
        result.sourceRecords = sourceRecords;
        for (const auto& [id, data] : entries) {
            if (weak.expired()) break;  // the manager is going: its result would be dropped anyway
            StartupBookmarkResolution outcome = resolveStartupBookmark(bookmarks, data, timeoutSeconds);
            if (auto* resolved = std::get_if<StartupResolvedBookmark>(&outcome)) {
                result.resolvedBookmarks.push_back({id, data, *resolved});
            } else if (std::holds_alternative<std::string>(outcome)) {
                ++result.failedCount;
            } else {
                ++result.timedOutCount;
            }
        }
        if (auto manager = weak.lock()) {
            manager->applyDeferredBookmarkLoadResult(std::move(result), generation);
        } else {
            for (const auto& entry : result.resolvedBookmarks) {
                if (entry.bookmark.didStartAccessing) bookmarks->stopAccessing(entry.bookmark.url);
            }
        }
    });
}

void LocationsManager::applyDeferredBookmarkLoadResult(DeferredBookmarkLoadResult result,
                                                       int64_t generation) {
    std::function<void()> invalidate;
    {
        std::lock_guard guard(mutex_);
        if (generation != bookmarkLoadGeneration_) {
            for (const auto& entry : result.resolvedBookmarks) {
                if (entry.bookmark.didStartAccessing) bookmarks_->stopAccessing(entry.bookmark.url);
            }
            logger_.debug("Ignoring stale deferred local bookmark load result");
            return;
        }
        bookmarkLoadRunning_ = false;
        loadState_.isLoading = false;
        loadState_.failedCount = result.failedCount;
        loadState_.timedOutCount = result.timedOutCount;
        const std::vector<std::string> previous = locations_;
        locations_.clear();
        for (const auto& entry : result.resolvedBookmarks) locations_.push_back(entry.bookmark.url);
        for (const auto& url : previous) {
            if (std::find(locations_.begin(), locations_.end(), url) == locations_.end())
                bookmarks_->stopAccessing(url);
        }
        std::vector<LocalBookmarkRecord> rebuilt;
        bool changed = false;
        for (const auto& entry : result.resolvedBookmarks) {
            const std::string& url = entry.bookmark.url;
            if (entry.bookmark.isStale) logger_.warning("Bookmark is stale for: " + url);
            if (!entry.bookmark.didStartAccessing)
                logger_.warning("Failed to access security-scoped resource: " + url);
            const std::string id =
                entry.id ? *entry.id : storedLocationUUIDLocked(url).value_or(newLocationUUIDString());
            const std::string key = standardizedPath(url);
            if (locationUUIDs_[key] != id) {
                locationUUIDs_[key] = id;
                changed = true;
            }
            rebuilt.push_back({id, entry.bookmarkData});
        }
        const std::vector<LocalBookmarkRecord> keep = result.sourceRecords ? *result.sourceRecords : rebuilt;
        if (result.sourceRecords || !rebuilt.empty()) {
            localBookmarkRecords_ = keep;
            saveLocalBookmarkRecordsLocked(keep);
        }
        if (changed) writeMap(kUUIDsKey, locationUUIDs_);
        bootstrapLocationUUIDsLocked();
        migrateLocalMetadataFromPathKeysLocked();
        if (result.sourceRecords || (result.failedCount == 0 && result.timedOutCount == 0)) {
            cleanOrphanedLocationMetadataLocked();
        } else {
            logger_.info(
                "Skipping orphaned local metadata cleanup because legacy bookmark resolution was incomplete");
        }
        invalidate = invalidateVirtualPaths_;
        logger_.info("Loaded " + std::to_string(locations_.size()) +
                     " local bookmark(s) in background; failed=" + std::to_string(result.failedCount) +
                     ", timedOut=" + std::to_string(result.timedOutCount));
    }
    startTask(std::move(invalidate));
}

void LocationsManager::cancelDeferredBookmarkLoad(bool clearLoadingFlag) {
    std::lock_guard guard(mutex_);
    cancelDeferredBookmarkLoadLocked(clearLoadingFlag);
}

void LocationsManager::cancelDeferredBookmarkLoadLocked(bool clearLoadingFlag) {
    ++bookmarkLoadGeneration_;
    bookmarkLoadRunning_ = false;
    if (clearLoadingFlag) loadState_.isLoading = false;
}

void LocationsManager::addLocation(const std::string& folderPath, LocationType type) {
    std::lock_guard guard(mutex_);
    if (std::find(locations_.begin(), locations_.end(), folderPath) != locations_.end()) {
        logger_.debug("Location already exists: " + folderPath);
        return;
    }
    cancelDeferredBookmarkLoadLocked(true);
    if (!bookmarks_->startAccessing(folderPath)) {
        logger_.warning("Failed to access security-scoped resource: " + folderPath);
    }
    const std::string id = locationUUIDLocked(folderPath);
    locationTypes_[id] = std::string(rawValue(type));
    writeMap(kTypesKey, locationTypes_);
    locations_.push_back(folderPath);
    setCustomDisplayNameLocked(proposedDisplayNameLocked(folderPath), folderPath);
    saveBookmarksLocked();
    logger_.info("Added location (" + std::string(displayLabel(type)) + "): " + folderPath);
    invalidateVirtualPaths();
}

void LocationsManager::saveBookmarks() {
    std::lock_guard guard(mutex_);
    saveBookmarksLocked();
}

void LocationsManager::saveBookmarksLocked() {
    cancelDeferredBookmarkLoadLocked(true);
    std::vector<LocalBookmarkRecord> records;
    nlohmann::json plain = nlohmann::json::array();
    for (const std::string& folder : std::vector<std::string>(locations_)) {
        try {
            std::vector<uint8_t> data = bookmarks_->create(folder);
            plain.push_back(encodeBookmarkData(data));
            records.push_back({locationUUIDLocked(folder), std::move(data)});
        } catch (const std::exception& error) {
            logger_.error("Failed to create bookmark for " + folder + ": " + error.what());
        }
    }
    const size_t created = records.size();
    // A folder that was offline or timed out at start-up (or whose bookmark could not be made now)
    // keeps its stored record, after the held folders, so it comes back once it resolves again.
    for (const LocalBookmarkRecord& old : localBookmarkRecords_) {
        const bool held =
            std::any_of(records.begin(), records.end(), [&](const auto& r) { return r.id == old.id; });
        if (!held && !old.bookmarkData.empty()) {
            records.push_back(old);
            plain.push_back(encodeBookmarkData(old.bookmarkData));
        }
    }
    localBookmarkRecords_ = records;
    saveLocalBookmarkRecordsLocked(records);
    userDefaults_.set(kLegacyBookmarksKey, std::move(plain));
    logger_.info("Saved " + std::to_string(created) + " bookmarks");
}

void LocationsManager::removeLocation(int64_t index) {
    std::lock_guard guard(mutex_);
    removeLocationLocked(index);
}

void LocationsManager::removeLocationLocked(int64_t index) {
    if (index < 0 || index >= static_cast<int64_t>(locations_.size())) {
        logger_.warning("Invalid index for removal: " + std::to_string(index));
        return;
    }
    cancelDeferredBookmarkLoadLocked(true);
    const std::string folder = locations_[static_cast<size_t>(index)];
    const std::string id = locationUUIDLocked(folder);
    locations_.erase(locations_.begin() + index);
    bookmarks_->stopAccessing(folder);
    removeLocalLocationMetadataLocked(folder);
    // The removed folder loses its record; records of folders that are merely offline stay.
    std::erase_if(localBookmarkRecords_, [&](const auto& record) { return record.id == id; });
    saveBookmarksLocked();
    logger_.info("Removed location and stopped security scope access: " + folder);
    cleanupProfileFolderRules(id);
    invalidateVirtualPaths();
}

void LocationsManager::removeLocation(const std::string& folderPath) {
    std::lock_guard guard(mutex_);
    auto it = std::find(locations_.begin(), locations_.end(), folderPath);
    if (it == locations_.end()) {
        logger_.warning("Location not found for removal: " + folderPath);
        return;
    }
    removeLocationLocked(it - locations_.begin());
}

std::optional<std::string> LocationsManager::refreshLocalLocationAccess(std::string_view locationUUID) {
    std::lock_guard guard(mutex_);
    const std::string wanted(locationUUID);
    auto record = std::find_if(localBookmarkRecords_.begin(), localBookmarkRecords_.end(),
                               [&](const auto& r) { return r.id == wanted; });
    if (record == localBookmarkRecords_.end()) {
        logger_.warning("No local bookmark record found for location UUID: " + wanted);
        return std::nullopt;
    }
    const std::vector<uint8_t> data = record->bookmarkData;
    std::optional<size_t> current;
    for (size_t i = 0; i < locations_.size(); ++i) {
        if (storedLocationUUIDLocked(locations_[i]) == wanted) {
            current = i;
            break;
        }
    }
    if (current) bookmarks_->stopAccessing(locations_[*current]);
    std::string url;
    try {
        const FolderBookmarkResolution resolution = bookmarks_->resolve(data);
        url = resolution.path;
        if (resolution.isStale) logger_.warning("Bookmark is stale for: " + url);
        if (!bookmarks_->startAccessing(url))
            logger_.warning("Failed to access security-scoped resource: " + url);
    } catch (const std::exception& error) {
        if (current) bookmarks_->startAccessing(locations_[*current]);
        logger_.warning("Failed to refresh local location bookmark " + wanted + ": " + error.what());
        return std::nullopt;
    }
    const std::string key = standardizedPath(url);
    if (locationUUIDs_[key] != wanted) {
        locationUUIDs_[key] = wanted;
        writeMap(kUUIDsKey, locationUUIDs_);
    }
    if (current) {
        locations_[*current] = url;
    } else {
        locations_.push_back(url);
    }
    logger_.info("Refreshed local location bookmark for " + wanted + ": " + url);
    invalidateVirtualPaths();
    return url;
}

void LocationsManager::stopAccessingAllResources() {
    std::lock_guard guard(mutex_);
    cancelDeferredBookmarkLoadLocked(true);
    for (const std::string& folder : locations_) bookmarks_->stopAccessing(folder);
    logger_.debug("Stopped accessing all security-scoped resources");
}

}  // namespace quillmoor
