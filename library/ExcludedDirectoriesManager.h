#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/AppLogger.h"
#include "foundation/UserDefaults.h"
#include "library/FolderBookmarks.h"
#include "library/StartupBookmarkResolution.h"

namespace quillmoor {

// The folders the owner excluded from the library, in order of addition, each kept as a folder
// bookmark in the settings store so it is reached again after a restart. Answers whether a path lies
// inside an excluded folder.
//
// Every public method is safe from any thread. The deferred start-up load runs on a thread the
// manager owns; destroying the manager cancels that load and joins it.
class ExcludedDirectoriesManager {
  public:
    static constexpr const char* kExcludedDirectoriesKey = "com.obrik.Quillmoor.excludedDirectories";

    struct BookmarkLoadState {
        bool isLoading = false;
        int64_t totalCount = 0;
        int64_t failedCount = 0;
        int64_t timedOutCount = 0;
    };

    // `loadBookmarksImmediately` resolves the saved folders now; otherwise they wait for
    // startLoadingBookmarksInBackground().
    ExcludedDirectoriesManager(UserDefaults& userDefaults, bool loadBookmarksImmediately,
                               std::shared_ptr<FolderBookmarks> bookmarks = nullptr);
    ~ExcludedDirectoriesManager();
    ExcludedDirectoriesManager(const ExcludedDirectoriesManager&) = delete;
    ExcludedDirectoriesManager& operator=(const ExcludedDirectoriesManager&) = delete;

    std::vector<std::string> excludedDirectories() const;
    BookmarkLoadState bookmarkLoadState() const;

    void loadBookmarks();
    // The stored bookmarks without empty entries.
    std::vector<std::vector<uint8_t>> loadSavedExclusionBookmarkData() const;
    void startLoadingBookmarksInBackground(double timeoutSeconds);
    void cancelDeferredBookmarkLoad(bool clearLoadingFlag);

    void addExclusion(const std::string& folderPath);
    void saveBookmarks();
    void removeExclusion(int64_t index);
    bool isExcluded(const std::string& path) const;
    void stopAccessingAllResources();

  private:
    // One stored bookmark and the folder it resolved to in this run (none while it is offline).
    struct StoredEntry {
        std::vector<uint8_t> data;
        std::optional<std::string> folder;
    };
    struct DeferredResult {
        std::vector<StartupResolvedBookmark> resolved;
        std::vector<std::optional<std::string>> folderByEntry;
        int64_t failedCount = 0;
        int64_t timedOutCount = 0;
    };

    std::optional<std::vector<std::vector<uint8_t>>> readStoredList() const;
    void cancelLocked(bool clearLoadingFlag);
    void saveBookmarksLocked();
    void applyDeferredBookmarkLoadResult(DeferredResult result, int64_t generation);

    UserDefaults& userDefaults_;
    const std::shared_ptr<FolderBookmarks> bookmarks_;
    AppLogger logger_{"com.obrik.Quillmoor", "ExcludedDirectoriesManager"};

    mutable std::mutex mutex_;
    std::vector<std::string> excludedDirectories_;
    BookmarkLoadState loadState_;
    int64_t bookmarkLoadGeneration_ = 0;
    // The stored list as last read or written, so entries that did not resolve at start-up keep
    // their place when the list is saved again.
    std::vector<StoredEntry> storedEntries_;
    std::jthread bookmarkLoadTask_;
};

}  // namespace quillmoor
