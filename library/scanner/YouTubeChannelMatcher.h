#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "foundation/AppLogger.h"
#include "library/scanner/YouTubeScanState.h"
#include "store/DataStore.h"

namespace quillmoor {

class ProviderManager;

// The show of a YouTube channel folder: found by title or channel id, or created, the first time
// with the channel's details from the folder's yt-dlp sidecar or from the YouTube Data API.
// Runs on the scan's thread; never throws.
class YouTubeChannelMatcher {
  public:
    // The least word similarity between the folder name and the API's first search result.
    static constexpr double kMinimumChannelSimilarity = 0.5;

    YouTubeChannelMatcher(DataStore& dataStore, ProviderManager& providerManager, YouTubeScanState& state,
                          AppLogger logger = AppLogger("LibraryScanner"));

    std::optional<Show> findOrCreateYouTubeShow(const std::string& channelName,
                                                const std::filesystem::path& channelRootURL);
    // Links categories as genres and tags as keywords, at most once per channel and scan.
    void linkYouTubeTagsToShow(int64_t showId, const std::string& channelName,
                               const std::vector<std::string>& categories,
                               const std::vector<std::string>& tags);

  private:
    std::optional<YouTubeChannelDetails> channelDetailsFromAPI(const std::string& channelName);

    DataStore& dataStore_;
    ProviderManager& providerManager_;
    YouTubeScanState& state_;
    AppLogger logger_;
};

}  // namespace quillmoor
