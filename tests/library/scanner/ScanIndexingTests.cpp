#include "IndexingFixture.h"

#include <nlohmann/json.hpp>

#include "foundation/KeychainHelper.h"
#include "library/ExcludedDirectoriesManager.h"
#include "library/FileAccessProviderFactory.h"
#include "library/LocationsManager.h"
#include "library/scanner/LibraryScanner.h"
#include "library/scanner/TVEpisodeIndexer.h"
#include "library/scanner/YouTubeFileIndexer.h"
#include "media/GStreamerMetadataExtractor.h"
#include "media/MediaTestSupport.h"
#include "server/LibraryLocationSource.h"
#include "server/ScannerPathMapping.h"
#include "server/VirtualPathMapper.h"

namespace quillmoor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Whole scans of a shows location and a YouTube location through the scanner's own discovery and
// routing, with the real episode and YouTube processors behind it.
class ScanIndexingTest : public test::IndexingFixture {
  protected:
    void SetUp() override {
        GStreamerInitializer::shared().initialize();
        keychain_ = std::make_unique<KeychainHelper>(providers_.folder.path() / "secrets");
        locations_ = LocationsManager::create(providers_.defaults, true, nullptr, keychain_.get());
        auto factory = std::make_shared<FileAccessProviderFactory>(locations_, *keychain_);
        auto mapper =
            std::make_shared<VirtualPathMapper>(std::make_shared<LibraryLocationSource>(locations_));
        LibraryScanner::Collaborators collaborators;
        collaborators.dataStore = store_;
        collaborators.locationsManager = locations_;
        collaborators.excludedDirectoriesManager =
            std::make_shared<ExcludedDirectoriesManager>(providers_.defaults, true);
        collaborators.fileAccessProviderFactory = factory;
        collaborators.metadataExtractor = std::make_shared<GStreamerMetadataExtractor>(
            GStreamerMetadataExtractor::Options{QUILLMOOR_PROBE_HELPER_PATH, 20s});
        collaborators.pathMapper = std::make_shared<ScannerPathMapping>(mapper, factory);
        collaborators.completionDisplayTime = 0ms;
        scanner_ = LibraryScanner::create(collaborators);
        ScanProcessors processors;
        processors.showEpisode = std::make_shared<TVEpisodeIndexer>(*store_, manager_);
        processors.youtube = std::make_shared<YouTubeFileIndexer>(*store_, manager_);
        scanner_->setProcessors(processors);
    }

    fs::path video(const std::string& relative) {
        const auto path = root() / relative;
        fs::create_directories(path.parent_path());
        fs::copy_file(testing::MediaFixtures::shared().mkv(), path, fs::copy_options::overwrite_existing);
        return path;
    }

    void scan() {
        const auto outcome = scanner_->runScan(MaintenanceTrigger::manual);
        ASSERT_EQ(outcome.kind, LibraryScanOutcome::Kind::completed) << outcome.message;
    }

    std::unique_ptr<KeychainHelper> keychain_;
    std::shared_ptr<LocationsManager> locations_;
    std::shared_ptr<LibraryScanner> scanner_;
};

TEST_F(ScanIndexingTest, ShowsSeasonsAndChannelShowsComeOutOfAScan) {
    providers_.configure(ProviderType::tmdb, "tmdb-token");
    answerByQuery("/3/search/tv", {{"query=Breaking", R"({"results":[{"id":1396,"name":"Breaking Bad"}]})"}},
                  R"({"results":[]})");
    standIn_.json("/3/tv/1396", 200,
                  R"({"id":1396,"name":"Breaking Bad","genres":[{"id":18,"name":"Drama"}]})");
    standIn_.json("/3/tv/1396/season/1", 200,
                  R"({"episodes":[{"episode_number":1,"season_number":1,"name":"Pilot"},)"
                  R"({"episode_number":2,"season_number":1,"name":"Cat's in the Bag"}]})");

    video("TV/Breaking Bad/Season 1/Breaking Bad S01E01.mkv");
    video("TV/Breaking Bad/Season 1/Breaking Bad S01E02.mkv");
    video("TV/Breaking Bad/Breaking Bad S02E01.mkv");  // flat, without a season folder
    video("YouTube/Cooking/20240305 - Pancakes [aaaaaaaaaaa].mkv");
    write("YouTube/Cooking/20240305 - Pancakes [aaaaaaaaaaa].info.json",
          nlohmann::json{{"id", "aaaaaaaaaaa"},
                         {"title", "Pancakes!"},
                         {"channel_id", "UCcook"},
                         {"channel", "Cooking"},
                         {"description", "Flip"}}
              .dump());
    video("YouTube/Cooking/Old clip.mkv");
    video("YouTube/loose.mkv");
    locations_->addLocation((root() / "TV").string(), LocationType::shows);
    locations_->addLocation((root() / "YouTube").string(), LocationType::youtube);
    scan();

    const auto show = showTitled("Breaking Bad");
    ASSERT_TRUE(show);
    EXPECT_EQ(show->tmdbId, "1396");
    EXPECT_EQ(episode(*show->id, 1, 1)->title, "Pilot");
    EXPECT_EQ(episode(*show->id, 1, 2)->title, "Cat's in the Bag");
    EXPECT_TRUE(episode(*show->id, 2, 1));
    EXPECT_GT(episode(*show->id, 1, 1)->durationSeconds.value_or(0), 0);
    EXPECT_EQ(requests("/3/tv/1396/season/1"), 1);

    const auto cooking = showTitled("Cooking");
    ASSERT_TRUE(cooking);
    EXPECT_EQ(cooking->youtubeId, "UCcook");
    EXPECT_EQ(episode(*cooking->id, 2024, 305)->title, "Pancakes!");
    EXPECT_EQ(episode(*cooking->id, 0, 1)->title, "Old clip");
    EXPECT_EQ(shows().size(), 2u);

    // A later scan with a new download of an already used day adds it after the stored ones.
    video("YouTube/Cooking/20240305 - Aaa waffles.mkv");
    scan();
    EXPECT_EQ(episode(*cooking->id, 2024, 30501)->title, "Aaa waffles");
    EXPECT_EQ(episode(*cooking->id, 2024, 305)->title, "Pancakes!");
    EXPECT_EQ(store_->getEpisodes(*cooking->id).size(), 3u);
    EXPECT_EQ(store_->getEpisodes(*show->id).size(), 3u);
}

}  // namespace
}  // namespace quillmoor
