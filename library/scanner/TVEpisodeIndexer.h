#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/AppLogger.h"
#include "library/MetadataRecords.h"
#include "library/scanner/ScanProcessors.h"
#include "library/scanner/SeasonMetadataFetcher.h"
#include "store/DataStore.h"

namespace quillmoor {

class ProviderManager;

// Files a scanned TV episode under its show: finds the show (or creates it, with provider metadata
// when the providers know it), finds or creates the episode and links the file to it. An existing
// show or episode is never changed. Owns the scan's season listings, which the Blu-ray processing
// asks through the same interface. Runs on the scan's thread; never throws.
class TVEpisodeIndexer : public ShowEpisodeProcessor {
  public:
    // The current show metadata version; shows created without provider metadata carry 0.
    static constexpr int64_t kShowMetadataVersion = 4;

    TVEpisodeIndexer(DataStore& dataStore, ProviderManager& providerManager,
                     AppLogger logger = AppLogger("LibraryScanner"));

    // The file path is not consulted: the show and numbers come parsed.
    void processTVShowFile(const std::string& fileURL, const std::string& showName, std::optional<int> year,
                           int season, int episode, const MediaFile& existingMediaFile) override;
    std::vector<EpisodeMetadata> fetchSeasonMetadata(int64_t tmdbId, int season,
                                                     const std::string& showName) override;
    void resetForScan() override { seasons_.clear(); }

    // "Office, The" → "The Office"; any other name unchanged.
    static std::string normalizedShowName(const std::string& showName);

  private:
    std::optional<Show> resolveShow(const std::string& name, std::optional<int64_t> year);
    std::optional<Show> createShow(const std::string& name, const std::optional<ShowMetadata>& metadata);

    DataStore& dataStore_;
    ProviderManager& providerManager_;
    SeasonMetadataFetcher seasons_;
    AppLogger logger_;
};

}  // namespace quillmoor
