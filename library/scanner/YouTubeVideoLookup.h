#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/AppLogger.h"
#include "library/scanner/YouTubeFileNames.h"
#include "library/scanner/YouTubeScanState.h"

namespace quillmoor {

class ProviderManager;
class YouTubeProvider;

// Finds a downloaded video's details through the YouTube Data API: in the channel's uploads
// (fetched once per channel and scan), by a single video request, or by matching the file's title
// and date against the uploads. Runs on the scan's thread; never throws.
class YouTubeVideoLookup {
  public:
    static constexpr int kMaximumUploadPages = 20;
    static constexpr double kMinimumTitleSimilarity = 0.6;
    static constexpr double kSameDateBonus = 0.1;

    YouTubeVideoLookup(ProviderManager& providerManager, YouTubeScanState& state,
                       AppLogger logger = AppLogger("LibraryScanner"));

    // `cancellation` is the scan's: a stop ends the uploads fetch between pages.
    std::optional<YouTubeVideoDetails> lookupVideoMetadata(
        const std::string& channelName, const std::optional<std::string>& channelId,
        const std::optional<std::string>& videoId, const std::string& localTitle,
        const std::optional<YouTubeDateParseResult>& localDate, std::stop_token cancellation = {});
    void ensureChannelVideosCached(const std::string& channelName,
                                   const std::optional<std::string>& channelId,
                                   const YouTubeProvider& provider, std::stop_token cancellation = {});

    static std::optional<YouTubeVideoDetails> bestTitleMatch(
        const std::string& localTitle, const std::optional<YouTubeDateParseResult>& localDate,
        const std::vector<YouTubeVideoDetails>& videos);
    static std::optional<YouTubeDateParseResult> youtubeUploadDate(const std::string& publishedAt);

  private:
    void pace() const;

    ProviderManager& providerManager_;
    YouTubeScanState& state_;
    AppLogger logger_;
};

}  // namespace quillmoor
