#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "foundation/AppLogger.h"
#include "library/scanner/ScanProcessors.h"
#include "library/scanner/YouTubeChannelMatcher.h"
#include "library/scanner/YouTubeScanState.h"
#include "library/scanner/YouTubeVideoLookup.h"
#include "store/DataStore.h"

namespace quillmoor {

class ProviderManager;

// Files downloaded YouTube videos (one folder per channel below a location's root) as dated
// episodes of their channel's show, described from their yt-dlp sidecars or the YouTube Data API.
// Owns the per-scan YouTube state; runs on the scan's thread; never throws.
class YouTubeFileIndexer : public YouTubeFileProcessor {
  public:
    // Descriptions are cut to this many user-perceived characters.
    static constexpr std::size_t kMaximumDescriptionLength = 2000;

    YouTubeFileIndexer(DataStore& dataStore, ProviderManager& providerManager,
                       AppLogger logger = AppLogger("LibraryScanner"));

    // Empties the per-scan state (channel details, uploads, numbering counters).
    void resetForScan() override;

    void processYouTubeFile(const std::string& fileURL, const std::string& sourceLocationFolder,
                            const MediaFile& existingMediaFile, std::stop_token stop) override {
        processYouTubeFile(std::filesystem::path(fileURL), std::filesystem::path(sourceLocationFolder),
                           existingMediaFile, std::move(stop));
    }
    // `cancellation` stops a channel's uploads fetch between pages.
    void processYouTubeFile(const std::filesystem::path& file, const std::filesystem::path& sourceLocation,
                            const MediaFile& existingMediaFile, std::stop_token cancellation);

    // The first folder below the root on the way to the file; none for a file directly in the root
    // or outside it.
    static std::optional<std::string> youtubeChannelName(const std::filesystem::path& file,
                                                         const std::filesystem::path& root);

    YouTubeScanState& scanState() { return state_; }
    YouTubeChannelMatcher& channelMatcher() { return channels_; }
    YouTubeVideoLookup& videoLookup() { return videos_; }

  private:
    DataStore& dataStore_;
    YouTubeScanState state_;
    YouTubeChannelMatcher channels_;
    YouTubeVideoLookup videos_;
    AppLogger logger_;
};

}  // namespace quillmoor
