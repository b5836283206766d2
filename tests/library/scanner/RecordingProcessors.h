#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "library/scanner/ScanProcessors.h"

namespace quillmoor::test {

// Processors that write one line per call, so a test can compare what routing handed over.
class RecordingProcessors final : public MovieFileProcessor,
                                  public MusicFileProcessor,
                                  public ShowEpisodeProcessor,
                                  public YouTubeFileProcessor,
                                  public BlurayDiscProcessor,
                                  public MetadataBackfillProcessor {
  public:
    void processMovieFile(const std::string& fileURL, const std::vector<std::string>& titles,
                          std::optional<int> year, const std::optional<std::string>& imdbId,
                          const MediaFile& existingMediaFile) override;
    InferredMusicMetadata inferMusicMetadata(const std::string& filePath, const std::string& locationId,
                                             const std::string& relativePath) override;
    void processMusicFile(const std::string& fileURL, const std::string& locationId,
                          const std::string& relativePath, const InferredMusicMetadata& metadata) override;
    void processTVShowFile(const std::string& fileURL, const std::string& showName, std::optional<int> year,
                           int season, int episode, const MediaFile& existingMediaFile) override;
    std::vector<EpisodeMetadata> fetchSeasonMetadata(int64_t tmdbId, int season,
                                                     const std::string& showName) override;
    void processYouTubeFile(const std::string& fileURL, const std::string& sourceLocationFolder,
                            const MediaFile& existingMediaFile, std::stop_token stop) override;
    void processBlurayDisc(const std::string& discPath, LocationType locationType) override;
    void performMetadataBackfill(std::stop_token stop) override;
    void resetForScan() override;

    // The lines recorded so far, sorted (listing order is the file system's).
    std::vector<std::string> sortedCalls() const;
    void clear();
    int resets() const;

    // While held, a movie file blocks its processing until released.
    void holdMovies();
    void releaseMovies();
    bool waitUntilMovieHeld();

  private:
    void record(std::string line);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> calls_;
    int resets_ = 0;
    bool holding_ = false;
    bool held_ = false;
};

}  // namespace quillmoor::test
