#include "library/scanner/TextEmbedding.h"
#include "store/CatalogueStoreFixture.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace quillmoor {
namespace {

double dot(const std::vector<double>& a, const std::vector<double>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
    return sum;
}

TEST(FeatureHashingSentenceEmbeddingTest, DeterministicUnitVectorsThatRankRelatedTextsCloser) {
    FeatureHashingSentenceEmbedding model;
    auto heist = model.vector("A crew of thieves plans one last bank heist in Los Angeles.");
    ASSERT_TRUE(heist);
    EXPECT_EQ(heist->size(), FeatureHashingSentenceEmbedding::kDimension);
    EXPECT_NEAR(dot(*heist, *heist), 1.0, 1e-9);
    EXPECT_EQ(model.vector("A CREW of thieves plans one last bank heist in los angeles"), heist);

    auto robbery = model.vector("Thieves plan a bank heist.");
    auto space = model.vector("Astronauts travel through a wormhole to find a new home for humanity.");
    EXPECT_GT(dot(*heist, *robbery), dot(*heist, *space) + 0.2);
    // Word order counts a little (bigrams).
    EXPECT_LT(dot(*model.vector("dog bites man"), *model.vector("man bites dog")), 1.0 - 1e-6);

    EXPECT_FALSE(model.vector("   "));
    EXPECT_FALSE(model.vector("-- !! --"));
    EXPECT_TRUE(model.vector("Amélie"));
}

class TextEmbeddingsTest : public testing::CatalogueStoreTest {
  protected:
    int64_t movie(const std::string& title, std::optional<std::string> overview) {
        Movie movie;
        movie.title = title;
        movie.overview = std::move(overview);
        return *store_->createMovie(movie).id;
    }
    int64_t show(const std::string& title, std::optional<std::string> overview) {
        Show show;
        show.title = title;
        show.overview = std::move(overview);
        return *store_->createShow(show).id;
    }
    int64_t count(const std::string& where = "1") {
        return *readInt64(rows("SELECT COUNT(*) FROM media_embeddings WHERE " + where).at(0).at(0));
    }
    std::string run(TextEmbeddings& embeddings, std::stop_token token = {}) {
        test::LogCapture log;
        embeddings.computeEmbeddings(token);
        return log.finish();
    }
};

TEST_F(TextEmbeddingsTest, EmbedsEveryOverviewOnceAndStoresLittleEndianDoubles) {
    const int64_t heat = movie("Heat", "A thief and a detective.");
    movie("No overview", std::nullopt);
    movie("Empty overview", "");
    const int64_t blank = movie("Blank overview", "   ");
    const int64_t dark = show("Dark", "Four families and a cave.");

    TextEmbeddings embeddings(*store_);
    auto output = run(embeddings);
    EXPECT_NE(output.find("Computing NaturalLanguage embeddings (model version: NLE-"), std::string::npos);
    // A text of blanks counts as an overview, but the model has no vector for it.
    EXPECT_NE(output.find("Computed 1 movie embedding(s)"), std::string::npos);
    EXPECT_NE(output.find("Computed 1 show embedding(s)"), std::string::npos);
    EXPECT_EQ(count("media_type = 'movie' AND media_id = " + std::to_string(heat)), 1);
    EXPECT_EQ(count("media_type = 'movie' AND media_id = " + std::to_string(blank)), 0);
    EXPECT_EQ(count(), 2);

    const auto row = rows(
        "SELECT embedding, model_version FROM media_embeddings WHERE media_type = 'show' AND "
        "media_id = ?",
        {dark});
    const auto blob = *readBytes(row.at(0).at(0));
    ASSERT_EQ(blob.size(), FeatureHashingSentenceEmbedding::kDimension * 8);
    const auto expected = *FeatureHashingSentenceEmbedding().vector("Four families and a cave.");
    uint64_t bits = 0;
    for (int byte = 7; byte >= 0; --byte) bits = (bits << 8) | blob[byte];
    EXPECT_EQ(std::bit_cast<double>(bits), expected[0]);
    EXPECT_EQ(store_->getEmbedding("show", dark), expected);
    EXPECT_EQ(readText(row.at(0).at(1)), TextEmbeddings::modelVersion());

    // Nothing left to do: no "Computed" lines.
    output = run(embeddings);
    EXPECT_EQ(output.find("Computed "), std::string::npos);
}

TEST_F(TextEmbeddingsTest, EmptyBlobIsRecomputedAndAnOlderModelVersionIsKept) {
    const int64_t empty = movie("Empty blob", "Some words.");
    const int64_t old = movie("Old version", "Other words.");
    exec("INSERT INTO media_embeddings (media_type, media_id, embedding, model_version) VALUES ('movie', " +
         std::to_string(empty) + ", x'', 'NLE-old'), ('movie', " + std::to_string(old) + ", x'" +
         std::string(16, '0') + "', 'NLE-old')");

    TextEmbeddings embeddings(*store_);
    EXPECT_NE(run(embeddings).find("Computed 1 movie embedding(s)"), std::string::npos);
    EXPECT_EQ(store_->getEmbedding("movie", empty)->size(), FeatureHashingSentenceEmbedding::kDimension);
    EXPECT_EQ(store_->getEmbedding("movie", old), std::vector<double>{0.0});
}

TEST_F(TextEmbeddingsTest, FailedStoreStillCountsAndTheNextRecordGoesOn) {
    const int64_t first = movie("First", "First overview.");
    const int64_t second = movie("Second", "Second overview.");
    exec("CREATE TRIGGER refuse_first BEFORE INSERT ON media_embeddings WHEN NEW.media_id = " +
         std::to_string(first) + " BEGIN SELECT RAISE(ABORT, 'refused'); END");

    TextEmbeddings embeddings(*store_);
    EXPECT_NE(run(embeddings).find("Computed 2 movie embedding(s)"), std::string::npos);
    EXPECT_EQ(count("media_id = " + std::to_string(second)), 1);
    EXPECT_EQ(count(), 1);
}

TEST_F(TextEmbeddingsTest, NoModelMeansNothingIsComputed) {
    movie("Heat", "A thief.");
    TextEmbeddings embeddings(*store_, [] { return std::unique_ptr<SentenceEmbedding>(); });
    const auto output = run(embeddings);
    EXPECT_NE(
        output.find("NaturalLanguage sentence embedding model unavailable; skipping embedding computation"),
        std::string::npos);
    EXPECT_EQ(output.find("Computing"), std::string::npos);
    EXPECT_EQ(count(), 0);
}

// A model that cancels the run after its first vector.
class CancellingModel : public SentenceEmbedding {
  public:
    explicit CancellingModel(std::stop_source& source) : source_(source) {}
    std::optional<std::vector<double>> vector(std::string_view) const override {
        source_.request_stop();
        return std::vector<double>{1.0};
    }

  private:
    std::stop_source& source_;
};

TEST_F(TextEmbeddingsTest, CancellingStopsBetweenRecordsAndStillReportsTheDoneOnes) {
    movie("One", "First.");
    movie("Two", "Second.");
    show("Show", "A show.");
    std::stop_source source;
    TextEmbeddings embeddings(*store_, [&] { return std::make_unique<CancellingModel>(source); });
    const auto output = run(embeddings, source.get_token());
    EXPECT_NE(output.find("Computed 1 movie embedding(s)"), std::string::npos);
    EXPECT_EQ(output.find("show embedding"), std::string::npos);
    EXPECT_EQ(count(), 1);
}

TEST_F(TextEmbeddingsTest, FailingListQueriesAreLoggedAndTheShowsStillRun) {
    show("Dark", "Four families.");
    exec("ALTER TABLE movies RENAME TO movies_gone");
    TextEmbeddings embeddings(*store_);
    const auto output = run(embeddings);
    EXPECT_NE(output.find("Failed to compute movie embeddings: "), std::string::npos);
    EXPECT_NE(output.find("Computed 1 show embedding(s)"), std::string::npos);
}

}  // namespace
}  // namespace quillmoor
