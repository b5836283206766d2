#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "library/LocationsManager.h"
#include "tests/library/Eventually.h"
#include "tests/library/FolderSettingsFixture.h"

namespace quillmoor {
namespace {

namespace fs = std::filesystem;

// Bookmarks whose resolution hangs for folders named "offline" until released.
class HangingBookmarks : public FolderBookmarks {
  public:
    FolderBookmarkResolution resolve(const std::vector<uint8_t>& data) override {
        FolderBookmarkResolution resolution = FolderBookmarks::resolve(data);
        if (resolution.path.ends_with("offline")) {
            while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return resolution;
    }
    bool startAccessing(const std::string& path) override {
        ++started;
        return FolderBookmarks::startAccessing(path);
    }
    void stopAccessing(const std::string&) override { ++stopped; }

    std::atomic<bool> released{false};
    std::atomic<int> started{0};
    std::atomic<int> stopped{0};
};

class LocationsManagerTest : public test::FolderSettingsFixture<HangingBookmarks> {
  protected:
    std::shared_ptr<LocationsManager> make(bool immediate = false) {
        return LocationsManager::create(*defaults_, immediate, bookmarks_);
    }
    // A manager built fresh on the same settings, loaded in the background as at start-up.
    std::shared_ptr<LocationsManager> relaunch(double timeout = 5.0) {
        auto manager = make();
        manager->startLoadingBookmarksInBackground(timeout);
        EXPECT_TRUE(eventually([&] { return !manager->bookmarkLoadState().isLoading; }));
        return manager;
    }

};

TEST(LocationsManagerNamesTest, UniqueNamesKeepRuleNamesAndSkipTakenSuffixes) {
    using Names = std::vector<std::string>;
    const std::pair<Names, Names> cases[] = {
        {{"Movies", "Movies", "Movies"}, {"Movies", "Movies (2)", "Movies (3)"}},
        {{"Movies", "Movies (2)", "Movies"}, {"Movies", "Movies (2)", "Movies (3)"}},
        {{"Movies", "movies"}, {"Movies", "movies"}},
        {{"A", "Movies (2)", "Movies", "Movies", "Movies (3)"},
         {"A", "Movies (2)", "Movies", "Movies (4)", "Movies (3)"}},
    };
    for (const auto& [names, expected] : cases) EXPECT_EQ(LocationsManager::uniqueNames(names), expected);
}

TEST(LocationsManagerNamesTest, PathKeyVariantsAndNameRules) {
    using V = std::vector<std::string>;
    EXPECT_EQ(LocationsManager::pathKeyVariants("/tmp/a"), (V{"/tmp/a", "/private/tmp/a"}));
    EXPECT_EQ(LocationsManager::pathKeyVariants("/private/var/x"), (V{"/private/var/x", "/var/x"}));
    EXPECT_EQ(LocationsManager::pathKeyVariants("/var"), (V{"/var", "/private/var"}));
    EXPECT_EQ(LocationsManager::pathKeyVariants("/private/variable"), (V{"/private/variable"}));
    EXPECT_TRUE(LocationsManager::isValidDisplayName("Filme für Kinder (2) - Ann's_1"));
    for (const char* bad : {"A&B", "a/b", "a.b", "Ann\u2019s"})
        EXPECT_FALSE(LocationsManager::isValidDisplayName(bad));
    EXPECT_EQ(LocationsManager::validatedIconName("  film.fill "), "film.fill");
    EXPECT_EQ(LocationsManager::validatedIconName(std::string(101, 'a')), std::nullopt);
    EXPECT_EQ(LocationsManager::validatedIconName("a_b"), std::nullopt);
}

TEST_F(LocationsManagerTest, AddedFoldersGetIdentifiersTypesAndUniqueNames) {
    auto manager = make();
    const std::string first = folder("a/Movies");
    const std::string second = folder("b/Movies");
    manager->addLocation(first, LocationType::movies);
    manager->addLocation(second, LocationType::shows);
    manager->addLocation(second, LocationType::shows);  // already held: nothing changes
    ASSERT_EQ(manager->locations(), (std::vector<std::string>{first, second}));
    const auto all = manager->allLocations();
    EXPECT_EQ(manager->displayName(all[1]), "Movies (2)");
    EXPECT_EQ(manager->locationType(all[1]), LocationType::shows);
    EXPECT_EQ(manager->iconName(all[0]), "folder.fill");
    const std::string id = manager->locationUUIDString(all[0]);
    EXPECT_EQ(manager->location(id), all[0]);
    EXPECT_FALSE(manager->location(std::string(id.size(), 'x')));
    EXPECT_TRUE(manager->hasLocation(root_.string() + "/a/x/../Movies"));
    EXPECT_FALSE(manager->hasLocation(first, first));

    // A later launch resolves both folders in the background, with the same identifiers.
    auto later = relaunch();
    EXPECT_EQ(later->locations(), (std::vector<std::string>{first, second}));
    EXPECT_EQ(later->locationUUIDString(later->allLocations()[0]), id);
    EXPECT_EQ(later->displayName(later->allLocations()[1]), "Movies (2)");

    later->removeLocation(0);
    EXPECT_EQ(later->locations(), (std::vector<std::string>{second}));
    EXPECT_EQ(later->localBookmarkRecords().size(), 1u);
    EXPECT_EQ(later->displayName(LocationIdentifier::local(first)), "Movies");
    later->removeLocation(5);
    EXPECT_EQ(later->locations().size(), 1u);
}

TEST_F(LocationsManagerTest, MovedFolderFailsReplacedFolderIsStaleAndOfflineRecordsSurviveASave) {
    auto manager = make();
    const std::string moved = folder("moved");
    const std::string replaced = folder("replaced");
    const std::string kept = folder("kept");
    for (const auto& path : {moved, replaced, kept}) manager->addLocation(path, LocationType::general);
    manager.reset();

    fs::rename(moved, root_ / "elsewhere");
    fs::remove_all(replaced);
    fs::create_directories(replaced);

    auto later = relaunch();
    EXPECT_EQ(later->locations(), (std::vector<std::string>{replaced, kept}));
    EXPECT_EQ(later->bookmarkLoadState().failedCount, 1);
    EXPECT_EQ(later->localBookmarkRecords().size(), 3u);

    // Adding a folder saves the list: the record of the folder that did not resolve is kept.
    later->addLocation(folder("new"), LocationType::music);
    EXPECT_EQ(later->localBookmarkRecords().size(), 4u);
    fs::rename(root_ / "elsewhere", moved);
    auto third = relaunch();
    EXPECT_EQ(third->locations().size(), 4u);
    EXPECT_EQ(third->locations().back(), moved);
}

TEST_F(LocationsManagerTest, HangingBookmarkTimesOutAndIsReleasedWhenItReturns) {
    auto manager = make();
    const std::string offline = folder("offline");
    const std::string online = folder("online");
    manager->addLocation(offline, LocationType::general);
    manager->addLocation(online, LocationType::general);
    manager.reset();

    auto later = relaunch(0.2);
    EXPECT_EQ(later->locations(), (std::vector<std::string>{online}));
    EXPECT_EQ(later->bookmarkLoadState().timedOutCount, 1);
    const int stoppedBefore = bookmarks_->stopped;
    bookmarks_->released = true;
    EXPECT_TRUE(eventually([&] { return bookmarks_->stopped > stoppedBefore; }));
    EXPECT_EQ(later->locations(), (std::vector<std::string>{online}));
    EXPECT_EQ(later->localBookmarkRecords().size(), 2u);
}

TEST_F(LocationsManagerTest, ChangeDuringBackgroundLoadDiscardsItsResult) {
    auto manager = make();
    manager->addLocation(folder("offline"), LocationType::general);
    manager.reset();

    auto later = make();
    later->startLoadingBookmarksInBackground(20.0);
    EXPECT_TRUE(later->bookmarkLoadState().isLoading);
    later->startLoadingBookmarksInBackground(20.0);  // ignored while loading
    const std::string added = folder("added");
    later->addLocation(added, LocationType::general);
    EXPECT_FALSE(later->bookmarkLoadState().isLoading);
    const int startedBefore = bookmarks_->started;
    const int stoppedBefore = bookmarks_->stopped;
    bookmarks_->released = true;
    // The obsolete run's access is released and its folders never join the list.
    EXPECT_TRUE(eventually(
        [&] { return bookmarks_->started > startedBefore && bookmarks_->stopped > stoppedBefore; }));
    EXPECT_EQ(later->locations(), (std::vector<std::string>{added}));
}

TEST_F(LocationsManagerTest, UnreadableRemoteRecordIsSkippedAndOrphanedMetadataCleaned) {
    const nlohmann::json good = {{"id", "0F8FAD5B-D9CB-469F-A165-70867728950E"},
                                 {"displayName", "NAS"},
                                 {"serverHost", "nas"},
                                 {"shareName", "m"},
                                 {"username", "u"}};
    defaults_->set(LocationsManager::kSMBLocationsKey,
                   nlohmann::json::array({{{"displayName", "broken"}}, good}));
    defaults_->set(LocationsManager::kDisplayNamesKey, {{"0F8FAD5B-D9CB-469F-A165-70867728950E", "x"},
                                                        {"11111111-2222-3333-4444-555555555555", "gone"},
                                                        {"/some/path", "kept"}});
    defaults_->set(LocationsManager::kTypesKey, "not a map");
    auto manager = make();
    ASSERT_EQ(manager->smbLocations().size(), 1u);
    EXPECT_EQ(manager->displayName(manager->allLocations()[0]), "NAS");
    EXPECT_EQ(manager->iconName(manager->allLocations()[0]), "externaldrive.connected.to.line.below");
    EXPECT_TRUE(manager->smbLocation("0F8FAD5B-D9CB-469F-A165-70867728950E"));
    const auto names = defaults_->objectForKey(LocationsManager::kDisplayNamesKey);
    EXPECT_EQ(names->size(), 2u);
    EXPECT_TRUE(names->contains("/some/path"));
    EXPECT_EQ(manager->locationType(manager->allLocations()[0]), LocationType::general);
}

}  // namespace
}  // namespace quillmoor
