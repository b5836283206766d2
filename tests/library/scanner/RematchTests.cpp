#include "CatalogueMatchFixture.h"
#include "library/scanner/MovieRecords.h"
#include "library/scanner/MovieRematch.h"
#include "library/scanner/ShowRematch.h"
#include "media/ProbePathResolver.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quillmoor {
namespace {

namespace fs = std::filesystem;
using test::FakeMovieDatabase;
using test::LogCapture;

// Location "local" is a folder on this disk, "remote" a share; anything else is gone.
class FolderResolver : public ProbePathResolver {
  public:
    explicit FolderResolver(fs::path root) : root_(std::move(root)) {}
    std::optional<std::string> constructVirtualPath(const std::string& locationId,
                                                    const std::string& storedPath) override {
        if (locationId != "local" && locationId != "remote") return std::nullopt;
        return "/" + locationId + "/" + storedPath;
    }
    std::optional<std::string> virtualToAbsolute(const std::string& virtualPath) override {
        if (virtualPath.rfind("/local/", 0) == 0) return root_.string() + virtualPath.substr(6);
        return "smb://nas/share" + virtualPath.substr(7);
    }
    std::optional<ResolvedFile> resolve(const std::string&) override { return std::nullopt; }

  private:
    fs::path root_;
};

class MovieRematchTest : public test::CatalogueMatchTest {
  protected:
    void SetUp() override {
        CatalogueMatchTest::SetUp();
        library_ = folder_ / "Library";
        rematch_ = std::make_unique<MovieRematch>(sharedStore(), MovieMetadataSearch(&providers_.manager),
                                                  std::make_shared<FolderResolver>(library_));
    }
    // A movie record with one file at `path` below the library.
    int64_t unmatched(const std::string& title, const std::string& path,
                      const std::string& location = "local") {
        const Movie record = movie(title);
        const MediaFile stored = file(location, path);
        store_->linkMovieToFile(*record.id, *stored.id);
        fs::create_directories((library_ / path).parent_path());
        std::ofstream(library_ / path) << "video";
        return *record.id;
    }
    std::pair<std::string, std::string> rematch(int64_t id, bool providers = true) {
        LogCapture log;
        std::string result = rematch_->rematchMovie(id, providers);
        return {result, log.finish()};
    }
    void serveHeat(nlohmann::json details = nlohmann::json::object()) {
        services_.movieSearch("Heat", {FakeMovieDatabase::movieResult(949, "Heat", 1995)});
        details["overview"] = "A thief and a detective.";
        details["genres"] = {{{"id", 80}, {"name", "Crime"}}};
        services_.addMovie(949, "Heat", 1995, details);
    }

    fs::path library_;
    std::unique_ptr<MovieRematch> rematch_;
};

TEST_F(MovieRematchTest, StoredPathsAreReadAgainstTheirLocationRoot) {
    fs::create_directories(library_ / "Alien (1979)");
    std::ofstream(library_ / "Alien (1979)" / "alien.nfo") << "<uniqueid>tt0078748</uniqueid>";
    struct Case {
        std::string location;
        std::string path;
        ParsedMovieName expected;
    };
    const std::vector<Case> cases{
        // A local file: its folder's name, and the sidecar beside it.
        {"local", "Alien (1979)/alien.mkv", {{"Alien"}, 1979, "tt0078748"}},
        // Directly in the root: its own name, never the root folder's.
        {"local", "Loose.Film.2001.mkv", {{"Loose Film"}, 2001, std::nullopt}},
        // Remote or unknown location: the stored path alone, no sidecar from this disk.
        {"remote", "Alien (1979)/alien.mkv", {{"Alien"}, 1979, std::nullopt}},
        {"gone", "Alien (1979)/alien.mkv", {{"Alien"}, 1979, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location + " " + c.path);
        MediaFile stored;
        stored.locationId = c.location;
        stored.path = c.path;
        EXPECT_EQ(rematch_->parseStoredFile(stored), c.expected);
    }
}

TEST_F(MovieRematchTest, MovieWithoutFiles) {
    const int64_t id = *movie("Lonely").id;
    auto [result, output] = rematch(id, false);
    EXPECT_EQ(result, "Unknown");
    EXPECT_NE(output.find("Rematch: no file found for movie id=" + std::to_string(id) +
                          ", leaving version stale until providers are configured"),
              std::string::npos);
    EXPECT_EQ(store_->getMovie(id)->metadataVersion, 0);

    configureMovieProviders();
    std::tie(result, output) = rematch(id);
    EXPECT_EQ(result, "Unknown");
    EXPECT_NE(output.find(", bumping version to skip"), std::string::npos);
    EXPECT_EQ(store_->getMovie(id)->metadataVersion, kCurrentMetadataVersion);
    EXPECT_EQ(requestCount(), 0);
}

TEST_F(MovieRematchTest, MatchRewritesTheRecord) {
    configureMovieProviders();
    serveHeat();
    const int64_t id = unmatched("heat", "Heat (1995)/heat.mkv");
    Movie before = *store_->getMovie(id);
    before.posterUrl = "kept-poster";
    before.trailerYoutubeID = "old-trailer";
    store_->updateMovie(before);

    auto [result, output] = rematch(id);
    EXPECT_EQ(result, "Heat");
    const Movie after = *store_->getMovie(id);
    EXPECT_EQ(after.title, "Heat");
    EXPECT_EQ(after.year, 1995);
    EXPECT_EQ(after.tmdbId, "949");
    EXPECT_EQ(after.overview, "A thief and a detective.");
    EXPECT_EQ(after.posterUrl, "kept-poster");  // the match has none
    EXPECT_FALSE(after.trailerYoutubeID);       // cleared: the match has none
    EXPECT_EQ(after.metadataVersion, kCurrentMetadataVersion);
    EXPECT_EQ(store_->getGenresForMovie(id), std::vector<std::string>{"Crime"});
    EXPECT_NE(output.find("Rematch: movie id=" + std::to_string(id) + " re-parsed as 'Heat' (1995)"),
              std::string::npos);
    EXPECT_NE(output.find("Rematch: successfully matched movie id=" + std::to_string(id) + " \u2192 'Heat'"),
              std::string::npos);
    EXPECT_EQ(test::scannerLines(output).find("Linked "), std::string::npos);
}

TEST_F(MovieRematchTest, MatchOfAnotherRecordConsolidatesIntoIt) {
    configureMovieProviders();
    serveHeat();
    const Movie existing = movie("Heat (existing)", 1995, "949");
    const int64_t id = unmatched("heat", "Heat (1995)/heat.mkv");
    const MediaFile second = file("local", "Heat (1995)/heat-part2.mkv");
    store_->linkMovieToFile(id, *second.id);

    auto [result, output] = rematch(id);
    EXPECT_EQ(result, "Heat");
    EXPECT_FALSE(store_->getMovie(id));
    EXPECT_EQ(store_->getFilesForMovie(*existing.id).size(), 2u);
    EXPECT_EQ(*store_->getMovie(*existing.id), existing);
    EXPECT_NE(output.find("Rematch: consolidated movie id=" + std::to_string(id) +
                          " into existing movie id=" + std::to_string(*existing.id) + " 'Heat (existing)'"),
              std::string::npos);
}

TEST_F(MovieRematchTest, ConsolidationThatCannotMoveAFileKeepsTheRecord) {
    configureMovieProviders();
    serveHeat();
    const Movie existing = movie("Heat (existing)", 1995, "949");
    const int64_t id = unmatched("heat", "Heat (1995)/heat.mkv");
    exec("CREATE TRIGGER refuse BEFORE INSERT ON movie_files WHEN NEW.movie_id = " +
         std::to_string(*existing.id) + " BEGIN SELECT RAISE(ABORT, 'refused'); END");

    EXPECT_EQ(rematch(id).first, "Heat");
    ASSERT_TRUE(store_->getMovie(id));
    EXPECT_EQ(store_->getFilesForMovie(id).size(), 1u);
    EXPECT_LT(store_->getMovie(id)->metadataVersion, kCurrentMetadataVersion);
}

TEST_F(MovieRematchTest, NoMatchAndFailedUpdate) {
    const int64_t id = unmatched("nothing", "Nothing Here/file.mkv");
    auto [result, output] = rematch(id, false);
    EXPECT_EQ(result, "Nothing Here");
    EXPECT_NE(output.find("re-parsed as 'Nothing Here' (no year)"), std::string::npos);
    EXPECT_NE(output.find("Rematch: no providers configured for movie id=" + std::to_string(id) +
                          " 'Nothing Here', leaving version stale"),
              std::string::npos);
    EXPECT_EQ(store_->getMovie(id)->metadataVersion, 0);

    configureMovieProviders();
    std::tie(result, output) = rematch(id);
    EXPECT_NE(output.find("'Nothing Here', bumping version"), std::string::npos);
    EXPECT_EQ(store_->getMovie(id)->metadataVersion, kCurrentMetadataVersion);

    serveHeat();
    const int64_t failing = unmatched("heat", "Heat (1995)/heat.mkv");
    exec(
        "CREATE TRIGGER refuse BEFORE UPDATE ON movies WHEN NEW.tmdb_id IS NOT NULL "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    std::tie(result, output) = rematch(failing);
    EXPECT_EQ(result, "Unknown");
    EXPECT_NE(output.find("Rematch failed for movie id=" + std::to_string(failing) + ": "),
              std::string::npos);
    EXPECT_EQ(store_->getMovie(failing)->metadataVersion, kCurrentMetadataVersion);
    EXPECT_TRUE(store_->getGenresForMovie(failing).empty());
}

class ShowRematchTest : public test::CatalogueMatchTest {
  protected:
    std::string rematch(const Show& record, bool providers = true) {
        ShowRematch rematch(sharedStore(), &providers_.manager);
        LogCapture log;
        rematch.rematchShow(*record.id, record.title, providers);
        return log.finish();
    }
};

TEST_F(ShowRematchTest, MatchThroughTheDetailsFillsTheRecord) {
    configureMovieProviders();
    services_.showSearch("Dark", {FakeMovieDatabase::showResult(70523, "Dark")});
    services_.addShow(70523, "Dark",
                      {{"overview", "Four families."}, {"genres", {{{"id", 1}, {"name", "Drama"}}}}});
    Show record = show("Dark (2017)");
    record.omdbId = "tt-old";
    record.posterUrl = "kept-poster";
    store_->updateShow(record);

    const auto output = rematch(record);
    const auto queries = services_.queries("/3/search/tv");
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].at("query"), "Dark");
    EXPECT_EQ(queries[0].at("first_air_date_year"), "2017");
    EXPECT_NE(output.find("Rematch: show id=" + std::to_string(*record.id) +
                          " retrying search for 'Dark' (year: 2017)"),
              std::string::npos);
    const Show after = *store_->getShow(*record.id);
    EXPECT_EQ(after.title, "Dark");
    EXPECT_EQ(after.tmdbId, "70523");
    EXPECT_FALSE(after.omdbId);  // cleared: the match has none
    EXPECT_EQ(after.posterUrl, "kept-poster");
    EXPECT_EQ(after.overview, "Four families.");
    EXPECT_EQ(after.metadataVersion, kCurrentMetadataVersion);
    EXPECT_EQ(store_->getGenresForShow(*record.id), std::vector<std::string>{"Drama"});
    EXPECT_NE(
        output.find("Rematch: successfully matched show id=" + std::to_string(*record.id) + " \u2192 'Dark'"),
        std::string::npos);
}

TEST_F(ShowRematchTest, NoMatchMarksOnlyWithProviders) {
    const Show plain = show("Unknown Show");
    auto output = rematch(plain, false);
    EXPECT_NE(output.find("retrying search for 'Unknown Show'\n"), std::string::npos);
    EXPECT_NE(output.find("Rematch: no providers configured for show id=" + std::to_string(*plain.id) +
                          " 'Unknown Show', leaving version stale"),
              std::string::npos);
    EXPECT_EQ(store_->getShow(*plain.id), plain);

    // The search selects a show whose details fail: no match, marked.
    configureMovieProviders();
    services_.showSearch("Unknown Show", {FakeMovieDatabase::showResult(5, "Unknown Show")});
    services_.failShow(5);
    output = rematch(plain);
    EXPECT_NE(output.find("'Unknown Show', bumping version"), std::string::npos);
    EXPECT_EQ(store_->getShow(*plain.id)->metadataVersion, kCurrentMetadataVersion);
    EXPECT_FALSE(store_->getShow(*plain.id)->tmdbId);
}

TEST_F(ShowRematchTest, FailedUpdateIsMarked) {
    configureMovieProviders();
    services_.showSearch("Lost", {FakeMovieDatabase::showResult(4607, "Lost")});
    services_.addShow(4607, "Lost");
    const Show record = show("Lost");
    exec(
        "CREATE TRIGGER refuse BEFORE UPDATE ON shows WHEN NEW.tmdb_id IS NOT NULL "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const auto output = rematch(record);
    EXPECT_NE(output.find("Rematch failed for show id=" + std::to_string(*record.id) + ": "),
              std::string::npos);
    EXPECT_EQ(store_->getShow(*record.id)->metadataVersion, kCurrentMetadataVersion);
    EXPECT_FALSE(store_->getShow(*record.id)->tmdbId);
}

}  // namespace
}  // namespace quillmoor
