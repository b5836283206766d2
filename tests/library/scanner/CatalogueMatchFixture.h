#pragma once

// A real catalogue store with the metadata services stood in by a local server: the base of the
// movie, music, rematch and backfill tests.

#include "FakeMovieDatabase.h"
#include "library/MetadataServiceStandIn.h"
#include "store/CatalogueStoreFixture.h"
#include "support/LogCapture.h"

#include <memory>

namespace quillmoor::test {

// The scanner's own lines of a captured log (the store writes lines of its own).
inline std::string scannerLines(const std::string& output) {
    std::string lines;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        const std::string line = output.substr(start, end - start);
        if (line.find("[LibraryScanner]") != std::string::npos) lines += line + "\n";
        start = end + 1;
    }
    return lines;
}

inline size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class CatalogueMatchTest : public quillmoor::testing::CatalogueStoreTest {
  protected:
    // The store as the scanner's classes hold it (not owning: the fixture does).
    std::shared_ptr<DataStore> sharedStore() {
        return std::shared_ptr<DataStore>(std::shared_ptr<void>(), store_.get());
    }

    void configureMovieProviders() {
        providers_.configure(ProviderType::tmdb, "tmdb-token");
        providers_.configure(ProviderType::omdb, "omdb-key");
    }
    int requestCount() { return static_cast<int>(standIn_.server().requests().size()); }
    int64_t scalar(const std::string& sql) { return readInt64(rows(sql).at(0).at(0)).value_or(-1); }

    MetadataServiceStandIn standIn_;
    FakeMovieDatabase services_{standIn_};
    TestProviderManager providers_;
};

}  // namespace quillmoor::test
