#include "IndexingFixture.h"

#include "library/scanner/DirectoryParser.h"
#include "library/scanner/SeasonMetadataFetcher.h"
#include "library/scanner/TVEpisodeIndexer.h"

namespace quillmoor {
namespace {

namespace fs = std::filesystem;

const char* kBreakingBadDetails = R"({"id":1396,"name":"Breaking Bad","overview":"Chemistry teacher",
    "genres":[{"id":18,"name":"Drama"},{"id":80,"name":"Crime"}],
    "credits":{"cast":[{"id":17419,"name":"Bryan Cranston","character":"Walter White","order":0}]},
    "keywords":{"results":[{"id":1,"name":"chemistry"}]}})";
const char* kSeasonOne = R"({"episodes":[
    {"episode_number":1,"season_number":1,"name":"Pilot","overview":"Walt starts"},
    {"episode_number":2,"season_number":1,"name":"Cat's in the Bag"}]})";

class TVEpisodeIndexingTest : public test::IndexingFixture {
  protected:
    void SetUp() override {
        providers_.configure(ProviderType::tmdb, "tmdb-token");
        answerByQuery(
            "/3/search/tv",
            {{"query=Breaking", R"({"results":[{"id":1396,"name":"Breaking Bad"}]})"},
             {"query=The%20Office",
              R"({"results":[{"id":9,"name":"The Office","first_air_date":"2001-07-09"},)"
              R"({"id":2316,"name":"The Office","first_air_date":"2005-03-24"}]})"},
             {"query=Heat", R"({"results":[{"id":5,"name":"Heat","first_air_date":"1999-01-01"}]})"},
             {"query=Other", R"({"results":[{"id":77,"name":"Other Name"}]})"}},
            R"({"results":[]})");
        standIn_.json("/3/tv/1396", 200, kBreakingBadDetails);
        standIn_.json("/3/tv/2316", 200, R"({"id":2316,"name":"The Office","genres":[]})");
        standIn_.json("/3/tv/5", 200, R"({"id":5,"name":"Heat","genres":[]})");
        standIn_.json("/3/tv/77", 200, R"({"id":77,"name":"Other Name","genres":[]})");
        standIn_.json("/3/tv/1396/season/1", 200, kSeasonOne);
        standIn_.json("/3/tv/1396/season/2", 200, R"({"episodes":[]})");
    }

    // Indexes a file as the scanner does: the show folder is the first folder below the root, the
    // numbers come from the file name.
    void index(const fs::path& file) {
        const auto relative = fs::relative(file, root());
        const auto show = DirectoryParser::parseShowName(relative.begin()->string());
        const auto numbers = DirectoryParser::parseSeasonEpisode(file.filename().string());
        ASSERT_TRUE(numbers.season && numbers.episode) << file;
        indexer_.processTVShowFile(file.string(), show.name, show.year, *numbers.season, *numbers.episode,
                                   storedFile(file));
    }

    TVEpisodeIndexer indexer_{*store_, manager_};
};

TEST_F(TVEpisodeIndexingTest, GeneratedLibraryBecomesShowsSeasonsAndEpisodes) {
    const std::vector<fs::path> files{
        write("Breaking Bad/Season 1/Breaking Bad - S01E01.mkv"),
        write("Breaking Bad/Season 1/Breaking Bad - S01E02.mkv"),
        write("Breaking Bad/Season 2/Breaking Bad - S02E01.mkv"),
        write("Office, The (2005)/The Office S02E03.mkv"),
        write("Mystery Show/Mystery Show S00E00.mkv"),
    };
    for (const auto& file : files) index(file);

    ASSERT_EQ(shows().size(), 3u);
    const auto breakingBad = showTitled("Breaking Bad");
    ASSERT_TRUE(breakingBad);
    EXPECT_EQ(breakingBad->tmdbId, "1396");
    EXPECT_EQ(breakingBad->metadataVersion, TVEpisodeIndexer::kShowMetadataVersion);
    EXPECT_EQ(breakingBad->overview, "Chemistry teacher");
    EXPECT_EQ(store_->getGenresForShow(*breakingBad->id).size(), 2u);
    EXPECT_EQ(store_->getCastNamesForShow(*breakingBad->id, "cast"),
              std::vector<std::string>{"Bryan Cranston"});
    ASSERT_EQ(store_->getKeywordsForShow(*breakingBad->id).size(), 1u);

    const auto pilot = episode(*breakingBad->id, 1, 1);
    ASSERT_TRUE(pilot);
    EXPECT_EQ(pilot->title, "Pilot");
    EXPECT_EQ(pilot->overview, "Walt starts");
    EXPECT_EQ(pilot->durationSeconds, 60);
    EXPECT_EQ(episode(*breakingBad->id, 1, 2)->title, "Cat's in the Bag");
    EXPECT_FALSE(episode(*breakingBad->id, 2, 1)->title);
    // One season listing per show and season in a scan.
    EXPECT_EQ(requests("/3/tv/1396/season/1"), 1);

    // The trailing article is moved and the year picks the 2005 show.
    const auto office = showTitled("The Office");
    ASSERT_TRUE(office);
    EXPECT_EQ(office->tmdbId, "2316");
    EXPECT_TRUE(episode(*office->id, 2, 3));

    // No provider knows it: a bare show, and S0E0 is an episode like any other.
    const auto mystery = showTitled("Mystery Show");
    ASSERT_TRUE(mystery);
    EXPECT_EQ(mystery->metadataVersion, 0);
    EXPECT_FALSE(mystery->tmdbId);
    EXPECT_TRUE(episode(*mystery->id, 0, 0));

    for (const auto& file : files) {
        const auto linked = store_->getEpisodeId(*storedFile(file).id);
        EXPECT_TRUE(linked) << file;
    }

    // A second copy of an episode joins the stored episode; a folder that differs only in letter
    // case finds the show without asking the providers, and the cached listing serves it.
    const int searches = requests("/3/search/tv");
    const auto copy = write("Breaking Bad/Season 1/Breaking Bad - S01E01 - 1080p.mkv");
    index(copy);
    EXPECT_EQ(store_->getEpisodeId(*storedFile(copy).id), pilot->id);
    EXPECT_EQ(store_->getFilesForEpisode(*pilot->id).size(), 2u);
    EXPECT_EQ(episode(*breakingBad->id, 1, 1)->title, "Pilot");
    index(write("breaking bad/Breaking Bad - S01E03.mkv"));
    EXPECT_EQ(requests("/3/search/tv"), searches);
    EXPECT_EQ(requests("/3/tv/1396/season/1"), 1);
    EXPECT_TRUE(episode(*breakingBad->id, 1, 3));
    EXPECT_EQ(shows().size(), 3u);
}

TEST_F(TVEpisodeIndexingTest, ProviderIdentifiersDecideOverTitles) {
    Show heat;
    heat.title = "Heat";
    store_->createShow(heat);
    Show matched;
    matched.title = "Stored Title";
    matched.tmdbId = "77";
    matched.manuallyMatched = true;
    const auto stored = store_->createShow(matched);

    // With a year the title shortcut is skipped; the provider's id is new, so a second show is made.
    index(write("Heat (1999)/Heat S01E01.mkv"));
    int heats = 0;
    for (const auto& show : shows()) heats += show.title == "Heat";
    EXPECT_EQ(heats, 2);

    // A manually matched show found by its TMDB id is used as it is.
    index(write("Other Name/Other Name S01E02.mkv"));
    EXPECT_EQ(store_->getShow(*stored.id)->title, "Stored Title");
    EXPECT_TRUE(episode(*stored.id, 1, 2));
    EXPECT_EQ(shows().size(), 3u);
}

TEST_F(TVEpisodeIndexingTest, SeasonListingsAreFetchedOncePerScanAndOnlyWhenGood) {
    SeasonMetadataFetcher fetcher(manager_);
    EXPECT_EQ(fetcher.fetchSeasonMetadata("1396", 1, "Breaking Bad").size(), 2u);
    EXPECT_EQ(fetcher.fetchSeasonMetadata("1396", 1, "Another Name").size(), 2u);
    EXPECT_EQ(requests("/3/tv/1396/season/1"), 1);
    EXPECT_TRUE(manager_.metadataCache().get<std::vector<EpisodeMetadata>>("season-episodes-1396-1"));

    // An empty season is kept as empty.
    EXPECT_TRUE(fetcher.fetchSeasonMetadata("1396", 2, "Breaking Bad").empty());
    EXPECT_TRUE(fetcher.fetchSeasonMetadata("1396", 2, "Breaking Bad").empty());
    EXPECT_EQ(requests("/3/tv/1396/season/2"), 1);

    // A failed request is asked again on the next call.
    standIn_.json("/3/tv/1396/season/3", 500, "{}");
    EXPECT_TRUE(fetcher.fetchSeasonMetadata("1396", 3, "Breaking Bad").empty());
    EXPECT_TRUE(fetcher.fetchSeasonMetadata("1396", 3, "Breaking Bad").empty());
    EXPECT_EQ(requests("/3/tv/1396/season/3"), 2);

    // A new scan asks again.
    fetcher.clear();
    fetcher.fetchSeasonMetadata("1396", 1, "Breaking Bad");
    EXPECT_EQ(requests("/3/tv/1396/season/1"), 2);

    // Without a TMDB provider: nothing, and no request.
    manager_.removeProvider(manager_.providers().front().id);
    SeasonMetadataFetcher unconfigured(manager_);
    EXPECT_TRUE(unconfigured.fetchSeasonMetadata("1396", 1, "Breaking Bad").empty());
    EXPECT_EQ(requests("/3/tv/1396/season/1"), 2);
}

}  // namespace
}  // namespace quillmoor
