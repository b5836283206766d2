#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "library/LocationType.h"
#include "store/FileRecords.h"

namespace quillmoor {

// From library/MetadataRecords.h, which is not included here: it cannot be included together with
// the store's interface in one translation unit yet.
struct EpisodeMetadata;

// The processors that file routing hands each discovered item to. They run inside the scan task,
// one item at a time, and never throw: each one handles and logs its own failures, and the scan
// goes on with the next item. A processor that keeps caches for the length of one scan empties
// them in resetForScan(), which the scanner calls before and after every scan.
//
// File paths called "file URL" below are absolute paths: the file's own path for local storage;
// for remote storage "/" followed by the path below the location root, which serves name parsing
// only and is no usable local file.

class ScanProcessor {
  public:
    virtual ~ScanProcessor() = default;
    virtual void resetForScan() {}
};

// A video file of a movies location (or a file that a general location takes for a movie).
class MovieFileProcessor : public virtual ScanProcessor {
  public:
    // `titles` are the candidate titles parsed from the path (never empty, the primary first);
    // only the row's id is used, as the target of the movie's file link.
    virtual void processMovieFile(const std::string& fileURL, const std::vector<std::string>& titles,
                                  std::optional<int> year, const std::optional<std::string>& imdbId,
                                  const MediaFile& existingMediaFile) = 0;
};

// The music fields of one audio file: from its tags, gaps filled from its path and name.
struct InferredMusicMetadata {
    std::string artist;
    std::string album;
    std::string title;
    std::optional<int> trackNumber;
    std::optional<int> discNumber;
    std::optional<double> durationSeconds;
    std::optional<std::string> embeddedArtData;
    std::optional<std::string> genre;
    bool operator==(const InferredMusicMetadata&) const = default;
};

// An audio file of a local music (or general) location.
class MusicFileProcessor : public virtual ScanProcessor {
  public:
    // `filePath` is the absolute path of a local audio file; the location id and relative path
    // are accepted and not used.
    virtual InferredMusicMetadata inferMusicMetadata(const std::string& filePath,
                                                     const std::string& locationId,
                                                     const std::string& relativePath) = 0;
    // Creates the file's row itself (the router does not for music) and links it to its song.
    virtual void processMusicFile(const std::string& fileURL, const std::string& locationId,
                                  const std::string& relativePath, const InferredMusicMetadata& metadata) = 0;
};

// A video file taken for one episode of a show.
class ShowEpisodeProcessor : public virtual ScanProcessor {
  public:
    virtual void processTVShowFile(const std::string& fileURL, const std::string& showName,
                                   std::optional<int> year, int season, int episode,
                                   const MediaFile& existingMediaFile) = 0;
    // The season's episodes, answered from a per-scan cache keyed tmdbId + "-S" + season; may be
    // empty; never throws.
    virtual std::vector<EpisodeMetadata> fetchSeasonMetadata(int64_t tmdbId, int season,
                                                             const std::string& showName) = 0;
};

// A downloaded video in a local YouTube location.
class YouTubeFileProcessor : public virtual ScanProcessor {
  public:
    // `sourceLocationFolder` is the local folder of the YouTube location; `stop` (the scan's
    // cancellation) ends a channel's uploads fetch between pages.
    virtual void processYouTubeFile(const std::string& fileURL, const std::string& sourceLocationFolder,
                                    const MediaFile& existingMediaFile, std::stop_token stop) = 0;
};

// A local folder holding a Blu-ray disc structure, indexed as one movie or one season.
class BlurayDiscProcessor : public virtual ScanProcessor {
  public:
    virtual void processBlurayDisc(const std::string& discPath, LocationType locationType) = 0;
};

// Metadata work after the items of a scan: backfill, rematch, embeddings. Returns when done; stops
// early when `stop` is requested.
class MetadataBackfillProcessor : public virtual ScanProcessor {
  public:
    virtual void performMetadataBackfill(std::stop_token stop) = 0;
};

// The processors a scanner holds; any may be absent (that kind of item is then left with at most
// its file row, and a debug line says so).
struct ScanProcessors {
    std::shared_ptr<MovieFileProcessor> movie;
    std::shared_ptr<MusicFileProcessor> music;
    std::shared_ptr<ShowEpisodeProcessor> showEpisode;
    std::shared_ptr<YouTubeFileProcessor> youtube;
    std::shared_ptr<BlurayDiscProcessor> bluray;
    std::shared_ptr<MetadataBackfillProcessor> metadataBackfill;
};

}  // namespace quillmoor
