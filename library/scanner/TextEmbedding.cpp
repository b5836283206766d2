#include "library/scanner/TextEmbedding.h"

#include <sys/utsname.h>

#include <cmath>

#include "foundation/Text.h"
#include "library/scanner/FailureAbsorbing.h"
#include "store/DataStore+Catalogue.h"

namespace quillmoor {

namespace {

// FNV-1a, 64 bits: stable on every platform, unlike std::hash.
uint64_t stableHash(std::string_view token) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char byte : token) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// Words of lower-cased UTF-8 text: runs of ASCII letters and digits and of non-ASCII characters
// (letters of other scripts); everything else separates.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> result;
    std::string current;
    for (unsigned char byte : text) {
        bool wordByte = (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte >= 0x80;
        if (wordByte) {
            current.push_back(static_cast<char>(byte));
        } else if (!current.empty()) {
            result.push_back(std::move(current));
            current.clear();
        }
    }
    if (!current.empty()) result.push_back(std::move(current));
    return result;
}

void addFeature(std::vector<double>& vector, std::string_view token, double weight) {
    const uint64_t hash = stableHash(token);
    const auto bucket = static_cast<std::size_t>(hash % vector.size());
    vector[bucket] += (hash >> 63) ? -weight : weight;
}

}  // namespace

std::optional<std::vector<double>> FeatureHashingSentenceEmbedding::vector(std::string_view text) const {
    const auto tokens = words(text::lowercase(text::makeValidUTF8(text)));
    if (tokens.empty()) return std::nullopt;
    std::vector<double> vector(kDimension, 0.0);
    for (std::size_t index = 0; index < tokens.size(); ++index) {
        addFeature(vector, tokens[index], 1.0);
        // Bigrams carry a little word order; the "\x1f" joiner cannot occur inside a word.
        if (index + 1 < tokens.size()) addFeature(vector, tokens[index] + '\x1f' + tokens[index + 1], 0.5);
    }
    double norm = 0;
    for (double value : vector) norm += value * value;
    // Every token may cancel out in its bucket; such a text still gets a (zero) vector of its words.
    if (norm > 0) {
        norm = std::sqrt(norm);
        for (double& value : vector) value /= norm;
    }
    return vector;
}

TextEmbeddings::TextEmbeddings(CatalogueDataStore& dataStore, ModelFactory modelFactory, AppLogger logger)
    : dataStore_(dataStore), modelFactory_(std::move(modelFactory)), logger_(std::move(logger)) {}

std::unique_ptr<SentenceEmbedding> TextEmbeddings::defaultModel() {
    return std::make_unique<FeatureHashingSentenceEmbedding>();
}

std::string TextEmbeddings::modelVersion() {
    struct utsname name {};
    std::string system = "Linux";
    if (uname(&name) == 0) system = std::string(name.sysname) + " " + name.release;
    return "NLE-" + system;
}

template <class Record>
void TextEmbeddings::embedAll(const std::vector<Record>& records, const std::string& mediaType,
                              const SentenceEmbedding& model, const std::string& version,
                              std::stop_token stopToken) {
    int64_t computed = 0;
    for (const auto& record : records) {
        if (stopToken.stop_requested()) break;
        if (!record.id || !record.overview || record.overview->empty()) continue;
        const auto stored = nothingOnFailure([&] { return dataStore_.getEmbedding(mediaType, *record.id); });
        if (stored && !stored->empty()) continue;
        auto vector = model.vector(*record.overview);
        if (!vector) continue;
        // A failure is logged by the store; the next call tries again, since nothing was stored.
        ignoringFailure([&] { dataStore_.storeEmbedding(mediaType, *record.id, *vector, version); });
        ++computed;
    }
    if (computed > 0)
        logger_.info("Computed " + std::to_string(computed) + " " + mediaType + " embedding(s)");
}

void TextEmbeddings::computeEmbeddings(std::stop_token stopToken) {
    auto model = modelFactory_ ? modelFactory_() : nullptr;
    if (!model) {
        logger_.info("NaturalLanguage sentence embedding model unavailable; skipping embedding computation");
        return;
    }
    const std::string version = modelVersion();
    logger_.info("Computing NaturalLanguage embeddings (model version: " + version + ")");

    try {
        auto movies = dataStore_.searchMovies(std::nullopt, std::nullopt, std::nullopt, kRecordLimit);
        embedAll(movies, "movie", *model, version, stopToken);
    } catch (const std::exception& error) {
        logger_.warning(std::string("Failed to compute movie embeddings: ") + error.what());
    }
    try {
        auto shows = dataStore_.searchShows(std::nullopt, std::nullopt, std::nullopt, kRecordLimit);
        embedAll(shows, "show", *model, version, stopToken);
    } catch (const std::exception& error) {
        logger_.warning(std::string("Failed to compute show embeddings: ") + error.what());
    }
}

}  // namespace quillmoor
