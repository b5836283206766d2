#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "foundation/AppLogger.h"
#include "media/ExtractedMetadataCache.h"
#include "media/GStreamerMetadataError.h"
#include "media/MusicTagResult.h"
#include "tracks.pb.h"

typedef struct _GstTagList GstTagList;

namespace quillmoor {

class FileAccessProvider;

// Learns the technical metadata of a media file (duration, size, video, audio and subtitle
// tracks, location) as one FileMetadataResponse. Local files are read by a short-lived probe
// helper process running GStreamer's discoverer; that helper reads in process. Each component
// builds its own extractor, which owns its own 60-second result cache.
class GStreamerMetadataExtractor {
  public:
    // Per-file timeout of every discoverer this extractor creates.
    static constexpr uint64_t kDiscoveryTimeoutNanoseconds = 10'000'000'000ULL;

    struct Options {
        // The probe helper to start; absent: found next to the running executable.
        std::optional<std::filesystem::path> helperExecutable;
        // How long the helper may run before it is stopped.
        std::chrono::milliseconds helperTimeLimit{20'000};
    };

    GStreamerMetadataExtractor();
    explicit GStreamerMetadataExtractor(Options options);

    // Local file: the cache, then the probe helper (or, inside the helper, the discoverer).
    // Throws GStreamerMetadataError, CancellationError, or std::system_error when the helper
    // cannot be launched.
    pb::FileMetadataResponse extractMetadata(const std::string& path, std::stop_token stopToken = {});

    // A file reached through a storage provider: local providers take the local path above;
    // remote files are streamed through an appsrc and parsebin without being copied. The cache
    // key is the provider's source identity, a NUL character and the path.
    pb::FileMetadataResponse extractMetadata(FileAccessProvider& provider, const std::string& path,
                                             std::stop_token stopToken = {});

    // The appsrc caps of a lower-cased extension that can be streamed, or nothing.
    static std::optional<std::string> streamingContainerCaps(const std::string& extension);

    // Reads a local file with the discoverer in this process (blocks up to the discovery timeout).
    pb::FileMetadataResponse extractMetadataInProcess(const std::string& path);
    pb::FileMetadataResponse discoverURI(const std::string& uri, const std::string& sourcePath,
                                         int64_t fileSize);

    // Music tags of a local file, read in process without a cache.
    MusicTagResult extractMusicTags(const std::string& path);
    MusicTagResult discoverMusicTags(const std::string& uri, const std::string& sourcePath);

    // The location found in a tag list: geo-location tags, else QuickTime private location.
    std::optional<pb::FileLocationInfo> buildLocation(const GstTagList* tags) const;

    ExtractedMetadataCache& cache() { return cache_; }
    const AppLogger& logger() const { return logger_; }
    const Options& options() const { return options_; }

    // True when this process was started as the probe helper.
    static bool isProbeHelperProcess();

  private:
    std::optional<pb::FileLocationInfo> buildAppleQuickTimeLocation(const GstTagList* tags) const;

    AppLogger logger_;
    Options options_;
    ExtractedMetadataCache cache_;
};

}  // namespace quillmoor
