#include "library/ExcludedDirectoriesManager.h"

#include <algorithm>
#include <filesystem>
#include <future>

#include "foundation/SharedUtilities.h"
#include "foundation/Text.h"
#include "library/BookmarkDataEncoding.h"
#include "library/LocationIdentifier.h"

namespace quillmoor {

namespace {

// The path with "." and ".." removed and symbolic links resolved, in composed Unicode form so that
// canonically equivalent names compare equal.
std::filesystem::path resolvedForComparison(const std::string& path) {
    std::error_code error;
    std::filesystem::path normal = std::filesystem::path(path).lexically_normal();
    std::filesystem::path resolved = std::filesystem::weakly_canonical(normal, error);
    if (error) resolved = normal;
    return std::filesystem::path(text::nfc(resolved.string()));
}

}  // namespace

ExcludedDirectoriesManager::ExcludedDirectoriesManager(UserDefaults& userDefaults,
                                                       bool loadBookmarksImmediately,
                                                       std::shared_ptr<FolderBookmarks> bookmarks)
    : userDefaults_(userDefaults),
      bookmarks_(bookmarks ? std::move(bookmarks) : std::make_shared<FolderBookmarks>()) {
    if (loadBookmarksImmediately) {
        loadBookmarks();
    } else {
        loadState_.totalCount = static_cast<int64_t>(loadSavedExclusionBookmarkData().size());
    }
}

ExcludedDirectoriesManager::~ExcludedDirectoriesManager() {
    {
        std::lock_guard guard(mutex_);
        cancelLocked(true);
    }
    bookmarkLoadTask_ = {};  // requests stop and joins
}

std::vector<std::string> ExcludedDirectoriesManager::excludedDirectories() const {
    std::lock_guard guard(mutex_);
    return excludedDirectories_;
}

ExcludedDirectoriesManager::BookmarkLoadState ExcludedDirectoriesManager::bookmarkLoadState() const {
    std::lock_guard guard(mutex_);
    return loadState_;
}

std::optional<std::vector<std::vector<uint8_t>>> ExcludedDirectoriesManager::readStoredList() const {
    return decodeBookmarkList(userDefaults_.objectForKey(kExcludedDirectoriesKey));
}

std::vector<std::vector<uint8_t>> ExcludedDirectoriesManager::loadSavedExclusionBookmarkData() const {
    auto list = readStoredList().value_or(std::vector<std::vector<uint8_t>>{});
    std::erase_if(list, [](const auto& data) { return data.empty(); });
    return list;
}

void ExcludedDirectoriesManager::loadBookmarks() {
    std::lock_guard guard(mutex_);
    auto stored = readStoredList();
    if (!stored) {
        logger_.debug("No saved exclusion bookmarks found");
        return;
    }
    std::vector<std::future<std::string>> results;
    for (const auto& data : *stored) {
        results.push_back(std::async(std::launch::async, [this, data] {
            const FolderBookmarkResolution resolution = bookmarks_->resolve(data);
            if (resolution.isStale) logger_.warning("Bookmark is stale for: " + resolution.path);
            if (!bookmarks_->startAccessing(resolution.path))
                logger_.warning("Failed to access security-scoped resource: " + resolution.path);
            return resolution.path;
        }));
    }
    storedEntries_.clear();
    excludedDirectories_.clear();
    for (size_t i = 0; i < results.size(); ++i) {
        StoredEntry entry{(*stored)[i], std::nullopt};
        try {
            entry.folder = results[i].get();
            excludedDirectories_.push_back(*entry.folder);
        } catch (const std::exception& error) {
            logger_.error(std::string("Failed to resolve exclusion bookmark: ") + error.what());
        }
        storedEntries_.push_back(std::move(entry));
    }
    logger_.info("Loaded " + std::to_string(excludedDirectories_.size()) + " exclusions from bookmarks");
}

void ExcludedDirectoriesManager::startLoadingBookmarksInBackground(double timeoutSeconds) {
    std::lock_guard guard(mutex_);
    if (loadState_.isLoading) return;
    auto stored = readStoredList().value_or(std::vector<std::vector<uint8_t>>{});
    storedEntries_.clear();
    std::vector<std::vector<uint8_t>> entries;
    for (auto& data : stored) {
        if (data.empty()) continue;
        entries.push_back(data);
        storedEntries_.push_back({std::move(data), std::nullopt});
    }
    if (entries.empty()) {
        loadState_.totalCount = loadState_.failedCount = loadState_.timedOutCount = 0;
        logger_.debug("No saved exclusion bookmarks found");
        return;
    }
    const int64_t generation = ++bookmarkLoadGeneration_;
    loadState_.isLoading = true;
    loadState_.totalCount = static_cast<int64_t>(entries.size());
    loadState_.failedCount = loadState_.timedOutCount = 0;
    logger_.info("Resolving " + std::to_string(entries.size()) +
                 " exclusion bookmark(s) in the background with " +
                 std::to_string(static_cast<int64_t>(timeoutSeconds)) + "s per-bookmark timeout");
    // A run that was cancelled earlier may still be resolving its last entry; it ends by itself
    // and is joined here before the new one takes its place.
    std::jthread previous = std::move(bookmarkLoadTask_);
    bookmarkLoadTask_ = std::jthread([this, generation, entries = std::move(entries), bookmarks = bookmarks_,
                                      timeoutSeconds,
                                      previous = std::move(previous)](std::stop_token stop) mutable {
        if (previous.joinable()) previous.join();
        DeferredResult result;
        for (const auto& data : entries) {
            if (stop.stop_requested()) {
                for (const auto& done : result.resolved)
                    if (done.didStartAccessing) bookmarks->stopAccessing(done.url);
                return;
            }
            StartupBookmarkResolution outcome = resolveStartupBookmark(bookmarks, data, timeoutSeconds);
            if (auto* resolved = std::get_if<StartupResolvedBookmark>(&outcome)) {
                result.resolved.push_back(*resolved);
                result.folderByEntry.push_back(resolved->url);
            } else {
                result.folderByEntry.push_back(std::nullopt);
                ++(std::holds_alternative<std::string>(outcome) ? result.failedCount : result.timedOutCount);
            }
        }
        applyDeferredBookmarkLoadResult(std::move(result), generation);
    });
}

void ExcludedDirectoriesManager::applyDeferredBookmarkLoadResult(DeferredResult result, int64_t generation) {
    std::lock_guard guard(mutex_);
    if (generation != bookmarkLoadGeneration_) {
        for (const auto& done : result.resolved)
            if (done.didStartAccessing) bookmarks_->stopAccessing(done.url);
        logger_.debug("Ignoring stale deferred exclusion bookmark load result");
        return;
    }
    loadState_.isLoading = false;
    loadState_.failedCount = result.failedCount;
    loadState_.timedOutCount = result.timedOutCount;
    const std::vector<std::string> previous = excludedDirectories_;
    excludedDirectories_.clear();
    for (const auto& done : result.resolved) excludedDirectories_.push_back(done.url);
    for (const auto& folder : previous) {
        if (std::find(excludedDirectories_.begin(), excludedDirectories_.end(), folder) ==
            excludedDirectories_.end())
            bookmarks_->stopAccessing(folder);
    }
    for (size_t i = 0; i < storedEntries_.size() && i < result.folderByEntry.size(); ++i)
        storedEntries_[i].folder = result.folderByEntry[i];
    for (const auto& done : result.resolved) {
        if (done.isStale) logger_.warning("Bookmark is stale for: " + done.url);
        if (!done.didStartAccessing)
            logger_.warning("Failed to access security-scoped resource: " + done.url);
    }
    logger_.info("Loaded " + std::to_string(excludedDirectories_.size()) +
                 " exclusion bookmark(s) in background; failed=" + std::to_string(result.failedCount) +
                 ", timedOut=" + std::to_string(result.timedOutCount));
}

void ExcludedDirectoriesManager::cancelDeferredBookmarkLoad(bool clearLoadingFlag) {
    std::lock_guard guard(mutex_);
    cancelLocked(clearLoadingFlag);
}

void ExcludedDirectoriesManager::cancelLocked(bool clearLoadingFlag) {
    ++bookmarkLoadGeneration_;
    bookmarkLoadTask_.request_stop();
    if (clearLoadingFlag) loadState_.isLoading = false;
}

void ExcludedDirectoriesManager::addExclusion(const std::string& folderPath) {
    std::lock_guard guard(mutex_);
    const std::string wanted = standardizedPath(folderPath);
    for (const auto& held : excludedDirectories_) {
        if (standardizedPath(held) == wanted) {
            logger_.debug("Directory already excluded: " + folderPath);
            return;
        }
    }
    cancelLocked(true);
    const bool started = bookmarks_->startAccessing(folderPath);
    if (!started) logger_.warning("Failed to access security-scoped resource: " + folderPath);
    excludedDirectories_.push_back(folderPath);
    saveBookmarksLocked();
    if (started) logger_.info("Added exclusion with security scope: " + folderPath);
}

void ExcludedDirectoriesManager::saveBookmarks() {
    std::lock_guard guard(mutex_);
    saveBookmarksLocked();
}

// Writes every held folder with a fresh bookmark. A stored entry that did not resolve in this run
// (offline or timed out at start-up) keeps its bytes and its place in the list, so the folder comes
// back once it is reachable again; so does a held folder whose new bookmark cannot be made.
void ExcludedDirectoriesManager::saveBookmarksLocked() {
    cancelLocked(true);
    auto freshBookmark = [&](const std::string& folder) -> std::optional<std::vector<uint8_t>> {
        try {
            std::vector<uint8_t> data = bookmarks_->create(folder);
            logger_.debug("Created exclusion bookmark for: " + folder);
            return data;
        } catch (const std::exception& error) {
            logger_.error("Failed to create exclusion bookmark for " + folder + ": " + error.what());
            return std::nullopt;
        }
    };
    std::vector<StoredEntry> written;
    std::vector<std::string> placed;
    int64_t created = 0;
    for (const StoredEntry& old : storedEntries_) {
        if (!old.folder) {
            if (!old.data.empty()) written.push_back(old);
            continue;
        }
        const bool held = std::find(excludedDirectories_.begin(), excludedDirectories_.end(), *old.folder) !=
                          excludedDirectories_.end();
        if (!held || std::find(placed.begin(), placed.end(), *old.folder) != placed.end()) continue;
        placed.push_back(*old.folder);
        if (auto data = freshBookmark(*old.folder)) {
            written.push_back({std::move(*data), old.folder});
            ++created;
        } else {
            written.push_back(old);
        }
    }
    for (const std::string& folder : excludedDirectories_) {
        if (std::find(placed.begin(), placed.end(), folder) != placed.end()) continue;
        placed.push_back(folder);
        if (auto data = freshBookmark(folder)) {
            written.push_back({std::move(*data), folder});
            ++created;
        }
    }
    nlohmann::json array = nlohmann::json::array();
    for (const StoredEntry& entry : written) array.push_back(encodeBookmarkData(entry.data));
    storedEntries_ = std::move(written);
    userDefaults_.set(kExcludedDirectoriesKey, std::move(array));
    logger_.info("Saved " + std::to_string(created) + " exclusion bookmarks");
}

void ExcludedDirectoriesManager::removeExclusion(int64_t index) {
    std::lock_guard guard(mutex_);
    if (index < 0 || index >= static_cast<int64_t>(excludedDirectories_.size())) {
        logger_.warning("Invalid index for removal: " + std::to_string(index));
        return;
    }
    cancelLocked(true);
    const std::string folder = excludedDirectories_[static_cast<size_t>(index)];
    excludedDirectories_.erase(excludedDirectories_.begin() + index);
    bookmarks_->stopAccessing(folder);
    saveBookmarksLocked();
    logger_.info("Removed exclusion and stopped security scope access: " + folder);
}

bool ExcludedDirectoriesManager::isExcluded(const std::string& path) const {
    const std::vector<std::string> folders = excludedDirectories();
    const std::filesystem::path file = resolvedForComparison(path);
    return std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) {
        return isURLInside(file, resolvedForComparison(folder));
    });
}

void ExcludedDirectoriesManager::stopAccessingAllResources() {
    std::lock_guard guard(mutex_);
    cancelLocked(true);
    for (const auto& folder : excludedDirectories_) bookmarks_->stopAccessing(folder);
    logger_.debug("Stopped accessing all security-scoped exclusion resources");
}

}  // namespace quillmoor
