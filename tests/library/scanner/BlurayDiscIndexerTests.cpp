#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "CatalogueMatchFixture.h"
#include "library/scanner/BlurayDiscIndexer.h"
#include "library/scanner/MovieRecords.h"
#include "media/BlurayFolders.h"
#include "store/SQLiteDataStore.h"
#include "support/BlurayDiscFixture.h"
#include "support/BlurayStreamFixture.h"
#include "support/TestDirectories.h"

namespace quillmoor {
namespace {

using test::BlurayDiscWriter;
using test::BlurayFixtureTitle;

// One location "loc" whose root is a local folder.
class RootPathMapper : public ScanPathMapper {
  public:
    explicit RootPathMapper(std::filesystem::path root) : root_(std::move(root)) {}
    std::optional<FileKey> locationMatch(std::string_view absolutePath) override {
        const auto relative = std::filesystem::path(absolutePath).lexically_relative(root_).string();
        if (relative.starts_with("..")) return std::nullopt;
        return FileKey{"loc", relative == "." ? "" : relative};
    }
    std::optional<std::string> virtualPath(std::string_view) override { return std::nullopt; }
    std::optional<std::string> constructVirtualPath(const std::string&, const std::string&) override {
        return std::nullopt;
    }
    std::optional<std::string> virtualToAbsolute(const std::string&) override { return std::nullopt; }
    std::optional<ResolvedFile> resolve(const std::string&) override { return std::nullopt; }

  private:
    std::filesystem::path root_;
};

struct RecordedMovieLink {
    std::optional<MovieMetadata> details;
    std::string fallbackTitle;
    std::optional<int> fallbackYear;
    MediaFile discRow;
    std::string label;
};

struct RecordingMovieRecords : BlurayMovieRecordLinker {
    void linkDiscToMovieRecord(const std::optional<MovieMetadata>& details, const std::string& fallbackTitle,
                               std::optional<int> fallbackYear, const MediaFile& discRow,
                               const std::string& label) override {
        calls.push_back({details, fallbackTitle, fallbackYear, discRow, label});
    }
    std::vector<RecordedMovieLink> calls;
};

struct RecordingSeasons : ShowEpisodeProcessor {
    void processTVShowFile(const std::string&, const std::string&, std::optional<int>, int, int,
                           const MediaFile&) override {}
    std::vector<EpisodeMetadata> fetchSeasonMetadata(int64_t tmdbId, int season,
                                                     const std::string& showName) override {
        requests.push_back(std::to_string(tmdbId) + "/" + std::to_string(season) + "/" + showName);
        return listing;
    }
    std::vector<std::string> requests;
    std::vector<EpisodeMetadata> listing;
};

const std::string& testStream() {
    static const std::string stream = test::makeBlurayTestStream(2);
    return stream;
}

// Titles of the given lengths, playlists numbered from `firstPlaylist` in reverse order of
// listing so that the playlist order differs from the disc's title order.
std::vector<BlurayFixtureTitle> titlesOf(std::vector<double> seconds, uint32_t firstPlaylist = 1) {
    std::vector<BlurayFixtureTitle> titles;
    for (std::size_t i = 0; i < seconds.size(); ++i) {
        const auto playlist = firstPlaylist + static_cast<uint32_t>(seconds.size() - 1 - i);
        titles.push_back({playlist, {{test::BlurayDiscWriter::fiveDigitsFor(playlist), seconds[i]}}, {}});
    }
    return titles;
}

class BlurayDiscIndexerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(testStream().empty());
        store_ = std::make_shared<SQLiteDataStore>((folder_.path() / "media.db").string());
        store_->initialize();
        std::filesystem::create_directories(root_);
    }

    std::unique_ptr<BlurayDiscIndexer> makeIndexer() {
        return std::make_unique<BlurayDiscIndexer>(BlurayDiscIndexer::Collaborators{
            store_, nullptr, std::make_shared<RootPathMapper>(root_), movies_, seasons_});
    }

    std::filesystem::path disc(const std::string& relative, const std::vector<BlurayFixtureTitle>& titles) {
        const auto path = root_ / relative;
        BlurayDiscWriter::write(path, titles, testStream());
        return path;
    }

    std::map<std::string, MediaFile> files() {
        std::map<std::string, MediaFile> rows;
        for (const auto& [key, fingerprint] : store_->getAllFileScanFingerprints())
            rows[key.path] = *store_->getFile(key);
        return rows;
    }

    // Episode number -> the stored paths and playlists of its files.
    std::map<int64_t, std::vector<std::pair<std::string, int64_t>>> episodes(const std::string& show,
                                                                             int64_t season) {
        std::map<int64_t, std::vector<std::pair<std::string, int64_t>>> result;
        const auto record = store_->findShowByExactTitle(show);
        if (!record) return result;
        for (const auto& episode : store_->getEpisodes(*record->id)) {
            if (episode.seasonNumber != season) continue;
            auto& files = result[episode.episodeNumber];
            for (const auto& file : store_->getFilesForEpisode(*episode.id))
                files.emplace_back(file.path, file.blurayPlaylist.value_or(-1));
        }
        return result;
    }

    test::TemporaryFolder folder_;
    std::filesystem::path root_ = folder_.path() / "Season 7";  // a root whose name looks like a season
    std::shared_ptr<SQLiteDataStore> store_;
    std::shared_ptr<RecordingMovieRecords> movies_ = std::make_shared<RecordingMovieRecords>();
    std::shared_ptr<RecordingSeasons> seasons_ = std::make_shared<RecordingSeasons>();
};

TEST(BlurayDiscRulesTest, EpisodeLengthTitlesAndDiscNumbers) {
    const auto pick = [](std::vector<double> durations) {
        const auto titles = test::blurayTitlesLasting(durations);
        std::vector<uint32_t> kept;
        for (const auto& t : BlurayDiscIndexer::episodeLengthTitles(titles)) kept.push_back(t.index);
        return kept;
    };
    EXPECT_EQ(pick({2700, 2650, 2600, 300}), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(pick({3000, 2900, 1400, 1300}), (std::vector<uint32_t>{0, 1})) << "the longer middle value";
    EXPECT_EQ(pick({300}), std::vector<uint32_t>{0});
    EXPECT_EQ(pick({500, 400}), std::vector<uint32_t>{});

    const std::vector<std::pair<std::string, std::optional<int>>> names = {{"Disc 2", 2},
                                                                           {"DISK3", 3},
                                                                           {"Dark S01D4", 4},
                                                                           {"Dark S01 Disc 10", 10},
                                                                           {"d-5", 5},
                                                                           {"DVD1 Extras", std::nullopt},
                                                                           {"Season 1", std::nullopt},
                                                                           {"Discovery", std::nullopt}};
    for (const auto& [name, number] : names) EXPECT_EQ(BlurayDiscIndexer::discNumber(name), number) << name;

    using Place = BlurayDiscIndexer::ShowAndSeason;
    EXPECT_EQ(BlurayDiscIndexer::showNameAndSeason({"TV", "Dark", "Season 2", "Disc 1"}), (Place{"Dark", 2}));
    EXPECT_EQ(BlurayDiscIndexer::showNameAndSeason({"TV", "Dark", "Dark S01 Disc 2"}), (Place{"Dark", 1}));
    EXPECT_EQ(BlurayDiscIndexer::showNameAndSeason({"Dark (2017)", "Season 1", "Disc 1"}),
              (Place{"Dark (2017)", 1}))
        << "the root's own name stays usable as the show";
    EXPECT_EQ(BlurayDiscIndexer::showNameAndSeason({"Season 7", "Planet Earth Disc 1"}),
              (Place{"Planet Earth Disc 1", 1}))
        << "the root itself is never taken for a season";
}

TEST_F(BlurayDiscIndexerTest, MovieDiscGetsOneRowAndIsLinkedOnce) {
    const auto path = disc("Films/Alien (1979)", titlesOf({7200, 1800}));
    auto indexer = makeIndexer();
    indexer->processBlurayDisc(path.string(), LocationType::general);

    auto rows = files();
    ASSERT_EQ(rows.size(), 1u);
    const auto& row = rows.at("Films/Alien (1979)#bdmv");
    EXPECT_EQ(row.locationId, "loc");
    EXPECT_DOUBLE_EQ(*row.durationSeconds, 7200);
    EXPECT_EQ(row.blurayPlaylist, 2);
    EXPECT_EQ(row.fileSizeBytes, directoryTotalSize(path));
    EXPECT_EQ(row.fileModificationDate, std::nullopt);
    ASSERT_EQ(movies_->calls.size(), 1u);
    EXPECT_EQ(movies_->calls[0].details, std::nullopt);
    EXPECT_EQ(movies_->calls[0].fallbackTitle, "Alien");
    EXPECT_EQ(movies_->calls[0].fallbackYear, 1979);
    EXPECT_EQ(movies_->calls[0].label, "Alien");
    EXPECT_EQ(movies_->calls[0].discRow.id, row.id);

    // The next scan finds the row and leaves the disc alone.
    indexer->resetForScan();
    indexer->processBlurayDisc(path.string(), LocationType::general);
    EXPECT_EQ(files().size(), 1u);
    EXPECT_EQ(movies_->calls.size(), 1u);
}

TEST_F(BlurayDiscIndexerTest, MovieDiscReusesARecordWithItsTitleAndYear) {
    Movie movie;
    movie.title = "Heat";
    movie.year = 1995;
    const auto stored = store_->createMovie(movie);
    const auto path = disc("Heat (1995)", titlesOf({9000}));
    makeIndexer()->processBlurayDisc(path.string(), LocationType::movies);
    EXPECT_TRUE(movies_->calls.empty());
    const auto linked = store_->getFilesForMovie(*stored.id);
    ASSERT_EQ(linked.size(), 1u);
    EXPECT_EQ(linked[0].path, "Heat (1995)#bdmv");

    // A disc that is itself the location root is stored as "#bdmv".
    BlurayDiscWriter::write(root_, titlesOf({5000}), testStream());
    makeIndexer()->processBlurayDisc(root_.string(), LocationType::movies);
    EXPECT_TRUE(files().contains("#bdmv"));
}

TEST_F(BlurayDiscIndexerTest, TwoDiscSeasonNumbersEpisodesAcrossDiscs) {
    const auto first = disc("Dark/Season 1/Disc 1", titlesOf({2700, 2650, 2600, 300}, 1));
    const auto second = disc("Dark/Season 1/Disc 2", titlesOf({2700, 2650, 2600, 300}, 1));
    auto indexer = makeIndexer();
    // Discovery order does not matter: the second disc comes first here.
    indexer->processBlurayDisc(second.string(), LocationType::shows);
    indexer->processBlurayDisc(first.string(), LocationType::shows);

    const auto show = store_->findShowByExactTitle("Dark");
    ASSERT_TRUE(show.has_value());
    EXPECT_EQ(show->metadataVersion, 0);
    const auto numbered = episodes("Dark", 1);
    ASSERT_EQ(numbered.size(), 6u);
    // Disc 1 first, each disc's titles in ascending playlist order (2, 3, 4; the bonus is 1).
    for (int64_t number = 1; number <= 6; ++number) {
        ASSERT_EQ(numbered.at(number).size(), 1u);
        const auto& [path, playlist] = numbered.at(number).front();
        EXPECT_TRUE(path.starts_with(number <= 3 ? "Dark/Season 1/Disc 1#bdmv:title"
                                                 : "Dark/Season 1/Disc 2#bdmv:title"))
            << path;
        EXPECT_EQ(playlist, 2 + (number - 1) % 3) << number;
        EXPECT_TRUE(BDMVPathInfo::parse(path)->titleIndex.has_value());
    }
    const auto rows = files();
    EXPECT_EQ(rows.size(), 6u) << "the bonus title gets no row";
    const auto& firstRow = rows.at(numbered.at(1).front().first);
    EXPECT_EQ(firstRow.fileSizeBytes, directoryTotalSize(first) / 3);
    EXPECT_DOUBLE_EQ(*firstRow.durationSeconds, 2600);
    EXPECT_TRUE(seasons_->requests.empty()) << "a show without a TMDB id has no season listing";

    // A later scan keeps every number and adds nothing.
    indexer->resetForScan();
    indexer->processBlurayDisc(first.string(), LocationType::shows);
    indexer->processBlurayDisc(second.string(), LocationType::shows);
    EXPECT_EQ(episodes("Dark", 1), numbered);
    EXPECT_EQ(files().size(), 6u);
}

TEST_F(BlurayDiscIndexerTest, SeasonListingNamesTheEpisodesOfAKnownShow) {
    Show show;
    show.title = "Dark";
    show.tmdbId = "70523";
    store_->createShow(show);
    seasons_->listing = {{.title = "Secrets", .episodeNumber = 1, .seasonNumber = 2, .overview = "One"}};
    const auto path = disc("Dark/Season 2/Disc 1", titlesOf({2700, 2650}));
    makeIndexer()->processBlurayDisc(path.string(), LocationType::general);

    EXPECT_EQ(seasons_->requests, std::vector<std::string>{"70523/2/Dark"});
    const auto stored = store_->getEpisodes(*store_->findShowByExactTitle("Dark")->id);
    ASSERT_EQ(stored.size(), 2u);
    const auto byNumber = [&](int64_t n) {
        return *std::find_if(stored.begin(), stored.end(),
                             [&](const auto& e) { return e.episodeNumber == n; });
    };
    EXPECT_EQ(byNumber(1).title, "Secrets");
    EXPECT_EQ(byNumber(1).overview, "One");
    EXPECT_EQ(byNumber(2).title, std::nullopt);
    EXPECT_EQ(byNumber(2).seasonNumber, 2);
}

TEST_F(BlurayDiscIndexerTest, AmbiguousDiscsFollowTheirFoldersBelowTheRoot) {
    // 7,100 and 3,600 seconds: one title in the window around the median, so ambiguous.
    const auto inSeason = disc("Lost/Season 2/Extras", titlesOf({7100, 3600}));
    const auto inMovies = disc("Movies/Odd Disc", titlesOf({7100, 3600}));
    const auto atTop = disc("Planet Earth Disc 1", titlesOf({7100, 3600}));
    auto indexer = makeIndexer();
    indexer->processBlurayDisc(inSeason.string(), LocationType::general);
    indexer->processBlurayDisc(inMovies.string(), LocationType::general);
    indexer->processBlurayDisc(atTop.string(), LocationType::general);

    EXPECT_EQ(episodes("Lost", 2).size(), 2u);
    ASSERT_EQ(movies_->calls.size(), 2u) << "the root named Season 7 makes no season of the discs in it";
    EXPECT_EQ(movies_->calls[0].fallbackTitle, "Odd Disc");
    EXPECT_EQ(movies_->calls[1].discRow.path, "Planet Earth Disc 1#bdmv");

    // Shows locations take a disc without a season folder as season 1 of a show named after it.
    const auto special = disc("Specials/Planet Earth Disc 2", titlesOf({500}));
    indexer->processBlurayDisc(special.string(), LocationType::shows);
    EXPECT_EQ(episodes("Planet Earth Disc 2", 1).size(), 1u)
        << "a single title is an episode whatever its length";
}

TEST_F(BlurayDiscIndexerTest, DiscsWithoutUsableTitlesCreateNothing) {
    const auto shortDisc = disc("Shorts", titlesOf({100, 90}));
    auto indexer = makeIndexer();
    indexer->processBlurayDisc(shortDisc.string(), LocationType::general);
    indexer->processBlurayDisc((root_ / "Not A Disc").string(), LocationType::general);
    EXPECT_TRUE(files().empty());
    EXPECT_TRUE(movies_->calls.empty());
}

// Movie discs on the real record procedure, with provider details from the stand-in services.
class BlurayMovieRecordTest : public test::CatalogueMatchTest {
  protected:
    void SetUp() override {
        CatalogueMatchTest::SetUp();
        ASSERT_FALSE(testStream().empty());
        configureMovieProviders();
        root_ = folder_ / "Films";
    }
    std::string index(const std::filesystem::path& disc) {
        BlurayDiscIndexer indexer({sharedStore(),
                                   std::shared_ptr<ProviderManager>(&providers_.manager, [](auto*) {}),
                                   std::make_shared<RootPathMapper>(root_),
                                   std::make_shared<StoreBlurayMovieRecordLinker>(sharedStore()),
                                   {}});
        test::LogCapture log;
        indexer.processBlurayDisc(disc.string(), LocationType::movies);
        return test::scannerLines(log.finish());
    }
    std::vector<int64_t> moviesOfDisc(const std::string& storedPath) {
        std::vector<int64_t> ids;
        const auto disc = store_->getFile(FileKey{"loc", storedPath});
        if (!disc) return ids;
        for (const auto& row : rows("SELECT movie_id FROM movie_files WHERE file_id = ?", {*disc->id}))
            ids.push_back(*readInt64(row.at(0)));
        return ids;
    }
    std::filesystem::path root_;
};

TEST_F(BlurayMovieRecordTest, MatchedDiscMakesARecordWithoutTrailerAndNamesTheDiscInItsLines) {
    services_.movieSearch("Alien", {test::FakeMovieDatabase::movieResult(348, "Alien", 1979)});
    services_.addMovie(
        348, "Alien", 1979,
        {{"runtime", 117},
         {"genres", {{{"id", 27}, {"name", "Horror"}}}},
         {"credits", {{"cast", {{{"id", 10205}, {"name", "Sigourney Weaver"}, {"order", 0}}}}}},
         {"keywords", {{"keywords", {{{"id", 9}, {"name", "space"}}}}}},
         {"videos",
          {{"results",
            {{{"site", "YouTube"}, {"type", "Trailer"}, {"key", "ALIENTRAILER"}, {"iso_639_1", "en"}}}}}}});
    BlurayDiscWriter::write(root_ / "Alien (1979)", titlesOf({7000, 600}), testStream());
    const std::string output = index(root_ / "Alien (1979)");

    const auto linked = moviesOfDisc("Alien (1979)#bdmv");
    ASSERT_EQ(linked.size(), 1u);
    const Movie record = *store_->getMovie(linked[0]);
    EXPECT_EQ(record.tmdbId, "348");
    EXPECT_EQ(record.runtimeMinutes, 117);
    EXPECT_EQ(record.metadataVersion, kCurrentMetadataVersion);
    EXPECT_EQ(record.trailerYoutubeID, std::nullopt) << "discs never carry the details' trailer";
    EXPECT_EQ(store_->getGenresForMovie(linked[0]), std::vector<std::string>{"Horror"});
    for (const char* line :
         {"Linked 1 genre(s) to BDMV movie: Alien", "Linked 1 cast member(s) to BDMV movie: Alien",
          "Linked 1 keyword(s) to BDMV movie: Alien", "Linked BDMV file to movie: Alien"}) {
        EXPECT_EQ(test::occurrences(output, line), 1u) << line << "\n" << output;
    }

    // A second disc of the same TMDB movie reuses the record and links nothing else to it.
    services_.movieSearch("Alien Directors Cut", {test::FakeMovieDatabase::movieResult(348, "Alien", 1979)});
    BlurayDiscWriter::write(root_ / "Alien Directors Cut (1979)", titlesOf({7300}), testStream());
    const std::string second = index(root_ / "Alien Directors Cut (1979)");
    EXPECT_EQ(moviesOfDisc("Alien Directors Cut (1979)#bdmv"), linked);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM movies"), 1);
    EXPECT_EQ(test::occurrences(second, "genre(s)"), 0u);
    EXPECT_EQ(test::occurrences(second, "Linked BDMV file to movie: Alien Directors Cut"), 1u);
}

TEST_F(BlurayMovieRecordTest, UnmatchedDiscMakesAVersionZeroRecordFromItsFolderName) {
    BlurayDiscWriter::write(root_ / "Home Movies (2004)", titlesOf({3000}), testStream());
    const std::string output = index(root_ / "Home Movies (2004)");
    const auto linked = moviesOfDisc("Home Movies (2004)#bdmv");
    ASSERT_EQ(linked.size(), 1u);
    const Movie record = *store_->getMovie(linked[0]);
    EXPECT_EQ(record.title, "Home Movies");
    EXPECT_EQ(record.year, 2004);
    EXPECT_EQ(record.metadataVersion, 0);
    EXPECT_EQ(test::occurrences(output, "Linked "), 1u) << output;
}

}  // namespace
}  // namespace quillmoor
