#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "library/BookmarkDataEncoding.h"
#include "library/ExcludedDirectoriesManager.h"
#include "tests/library/Eventually.h"
#include "tests/library/FolderSettingsFixture.h"

namespace quillmoor {
namespace {

namespace fs = std::filesystem;

// Resolution hangs for folders named "offline" until released; access fails for "locked" folders.
class TestBookmarks : public FolderBookmarks {
  public:
    FolderBookmarkResolution resolve(const std::vector<uint8_t>& data) override {
        FolderBookmarkResolution resolution = FolderBookmarks::resolve(data);
        if (resolution.path.ends_with("offline")) {
            ++offlineResolving;
            while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return resolution;
    }
    bool startAccessing(const std::string& path) override {
        if (path.ends_with("locked")) return false;
        return FolderBookmarks::startAccessing(path);
    }
    void stopAccessing(const std::string& path) override {
        if (path.ends_with("offline")) ++offlineStopped;
    }
    std::atomic<bool> released{false};
    std::atomic<int> offlineStopped{0};
    std::atomic<int> offlineResolving{0};
};

class ExcludedDirectoriesManagerTest : public test::FolderSettingsFixture<TestBookmarks> {
  protected:
    size_t storedCount() {
        auto stored = defaults_->objectForKey(ExcludedDirectoriesManager::kExcludedDirectoriesKey);
        return stored && stored->is_array() ? stored->size() : 0;
    }
};

TEST_F(ExcludedDirectoriesManagerTest, MatchesPathsByWholeComponents) {
    const std::string extras = folder("Media/Movies/Extras");
    folder("Media/Movies/Extras2");
    ExcludedDirectoriesManager manager(*defaults_, true, bookmarks_);
    EXPECT_FALSE(manager.isExcluded(extras + "/clip.mp4"));  // nothing excluded yet
    manager.addExclusion(extras + "/");
    fs::create_symlink(root_ / "Media/Movies/Extras", root_ / "link");

    const std::string base = root_.string() + "/Media/Movies";
    const std::vector<std::pair<std::string, bool>> cases = {
        {extras, true},
        {extras + "/clip.mp4", true},
        {base + "/./Extras/clip.mp4", true},
        {base + "/Extras2/clip.mp4", false},
        {base + "/clip.mp4", false},
        {root_.string() + "/Media/movies/extras/clip.mp4", false},
        {root_.string() + "/link/clip.mp4", true},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(manager.isExcluded(path), expected) << path;
}

TEST_F(ExcludedDirectoriesManagerTest, AddRemoveAndPersist) {
    const std::string a = folder("a");
    const std::string locked = folder("locked");
    {
        ExcludedDirectoriesManager manager(*defaults_, true, bookmarks_);
        manager.addExclusion(a);
        manager.addExclusion(a + "/");  // already held: nothing changes
        manager.addExclusion(locked);   // access fails, still added and saved
        EXPECT_EQ(manager.excludedDirectories(), (std::vector<std::string>{a, locked}));
        EXPECT_EQ(storedCount(), 2u);
        manager.removeExclusion(-1);
        manager.removeExclusion(2);
        EXPECT_EQ(manager.excludedDirectories().size(), 2u);
        manager.removeExclusion(0);
        EXPECT_EQ(manager.excludedDirectories(), (std::vector<std::string>{locked}));
        manager.addExclusion(a);
    }
    ExcludedDirectoriesManager reloaded(*defaults_, true, bookmarks_);
    EXPECT_EQ(reloaded.excludedDirectories(), (std::vector<std::string>{locked, a}));
}

TEST_F(ExcludedDirectoriesManagerTest, BackgroundLoadSkipsTimedOutEntryAndSaveKeepsItInPlace) {
    const std::string first = folder("first");
    const std::string offline = folder("offline");
    const std::string last = folder("last");
    nlohmann::json stored = nlohmann::json::array();
    for (const auto& path : {first, offline, last})
        stored.push_back(encodeBookmarkData(bookmarks_->create(path)));
    defaults_->set(ExcludedDirectoriesManager::kExcludedDirectoriesKey, stored);

    ExcludedDirectoriesManager manager(*defaults_, false, bookmarks_);
    EXPECT_EQ(manager.bookmarkLoadState().totalCount, 3);
    EXPECT_TRUE(manager.excludedDirectories().empty());
    manager.startLoadingBookmarksInBackground(0.2);
    ASSERT_TRUE(eventually([&] { return !manager.bookmarkLoadState().isLoading; }));
    EXPECT_EQ(manager.excludedDirectories(), (std::vector<std::string>{first, last}));
    EXPECT_EQ(manager.bookmarkLoadState().timedOutCount, 1);
    EXPECT_EQ(storedCount(), 3u);

    // A change saves the list: the offline folder's bookmark keeps its place between the others.
    const std::string added = folder("added");
    manager.addExclusion(added);
    bookmarks_->released = true;
    ExcludedDirectoriesManager reloaded(*defaults_, true, bookmarks_);
    EXPECT_EQ(reloaded.excludedDirectories(), (std::vector<std::string>{first, offline, last, added}));
}

TEST_F(ExcludedDirectoriesManagerTest, ChangeDuringBackgroundLoadDiscardsItsResult) {
    const std::string offline = folder("offline");
    defaults_->set(ExcludedDirectoriesManager::kExcludedDirectoriesKey,
                   nlohmann::json::array({encodeBookmarkData(bookmarks_->create(offline))}));
    ExcludedDirectoriesManager manager(*defaults_, false, bookmarks_);
    manager.startLoadingBookmarksInBackground(30);
    EXPECT_TRUE(manager.bookmarkLoadState().isLoading);
    ASSERT_TRUE(eventually([&] { return bookmarks_->offlineResolving.load() == 1; }));
    const std::string other = folder("other");
    manager.addExclusion(other);
    EXPECT_FALSE(manager.bookmarkLoadState().isLoading);
    bookmarks_->released = true;
    // The superseded run finishes: its result is dropped and the access it started is released.
    ASSERT_TRUE(eventually([&] { return bookmarks_->offlineStopped.load() == 1; }));
    EXPECT_EQ(manager.excludedDirectories(), (std::vector<std::string>{other}));
}

}  // namespace
}  // namespace quillmoor
