#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/AppLogger.h"

namespace quillmoor {

class CatalogueDataStore;

// A sentence-embedding model: a text in, a vector of doubles out, or nothing when the model
// cannot embed the text.
class SentenceEmbedding {
  public:
    virtual ~SentenceEmbedding() = default;
    virtual std::optional<std::vector<double>> vector(std::string_view text) const = 0;
};

// The English sentence embedding of this server: feature hashing of the lower-cased words and
// word bigrams of a text into a fixed number of signed buckets, scaled to unit length. Deterministic
// across runs and machines. A text without any word has no vector.
class FeatureHashingSentenceEmbedding final : public SentenceEmbedding {
  public:
    static constexpr std::size_t kDimension = 512;
    std::optional<std::vector<double>> vector(std::string_view text) const override;
};

// Gives every movie and show with an overview an embedding of that overview, once: a record with
// a stored, non-empty embedding is left alone. Runs on the caller's thread, one record at a time,
// and stops between records when the stop token is triggered. Never fails.
class TextEmbeddings {
  public:
    // Builds the model for one call; an empty answer means no model is available.
    using ModelFactory = std::function<std::unique_ptr<SentenceEmbedding>()>;

    static constexpr int64_t kRecordLimit = 100000;

    explicit TextEmbeddings(CatalogueDataStore& dataStore, ModelFactory modelFactory = defaultModel,
                            AppLogger logger = AppLogger("LibraryScanner"));

    void computeEmbeddings(std::stop_token stopToken = {});

    // "NLE-" followed by the operating system's version text.
    static std::string modelVersion();
    static std::unique_ptr<SentenceEmbedding> defaultModel();

  private:
    template <class Record>
    void embedAll(const std::vector<Record>& records, const std::string& mediaType,
                  const SentenceEmbedding& model, const std::string& version, std::stop_token stopToken);

    CatalogueDataStore& dataStore_;
    ModelFactory modelFactory_;
    AppLogger logger_;
};

}  // namespace quillmoor
