#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "media/ProbePathResolver.h"
#include "store/DataStore+Files.h"
#include "tracks.pb.h"

namespace quillmoor {

class GStreamerMetadataExtractor;

// Fills the file_metadata table for indexed files: the technical metadata of each file's streams,
// or a probe status saying why there is none. Stateless; every row carries probe version 6.
class FileMetadataProber {
  public:
    static constexpr int32_t currentProbeVersion = 6;
    static constexpr std::chrono::milliseconds probeTimeout{30'000};

    struct ProbeResult {
        enum class Kind { completed, deferred, failed };
        Kind kind = Kind::completed;
        std::string path;
        bool operator==(const ProbeResult&) const = default;
    };

    // Thrown when the time limit wins the extraction race.
    class ProbeTimeout : public std::runtime_error {
      public:
        ProbeTimeout() : std::runtime_error("The metadata probe timed out") {}
    };

    // The collaborators of one probe.
    struct Context {
        FilesDataStore& dataStore;
        ProbePathResolver& resolver;
        GStreamerMetadataExtractor& extractor;
        std::chrono::milliseconds timeLimit = probeTimeout;
        // What the caller already read of a file with the same extractor (the scanner reads each
        // new file once for its playing time); taken instead of a second probe when given.
        std::function<std::optional<pb::FileMetadataResponse>(const MediaFile&)> earlierResponse;
    };

    struct Options {
        bool deferUnavailable = false;
        bool useCameraRawSupport = false;
    };

    // Counters of a batch, owned by the caller.
    struct BatchCounters {
        int64_t processedCount = 0;
        int64_t deferredCount = 0;
        int64_t failedCount = 0;
        int64_t notFailedCount = 0;
    };

    using ResultCallback = std::function<void(int64_t processedCount, const std::string& path)>;

    // Probes `files` from `nextIndex` on with at most `initialWindow` probes at once; `onResult`
    // runs after each result, before the next probe starts. Never throws.
    static void probeFiles(size_t initialWindow, const std::vector<MediaFile>& files, size_t& nextIndex,
                           const Context& context, Options options, BatchCounters& counters,
                           const ResultCallback& onResult);

    // Never throws: failures become status rows, failed writes become `failed` results.
    static ProbeResult probeFile(const MediaFile& file, const Context& context, Options options);

    // Runs `operation` against the time limit; on timeout the operation's stop token is triggered
    // and the call returns (throwing ProbeTimeout) only once the operation has ended.
    static pb::FileMetadataResponse extractWithTimeout(
        const std::function<pb::FileMetadataResponse(std::stop_token)>& operation,
        std::chrono::milliseconds limit);

    static std::optional<std::string> containerName(const std::string& path);

    // Persistence.
    static void persistStatus(FileMetadataProbeStatus status, int64_t fileID,
                              const std::optional<std::string>& container, FilesDataStore& dataStore);
    static void persistEmbeddedMetadata(const pb::FileMetadataResponse& response, const MediaFile& file,
                                        int64_t fileID, const std::optional<std::string>& container,
                                        FilesDataStore& dataStore);
    static FileMetadataRecord recordFromResponse(const pb::FileMetadataResponse& response, int64_t fileID,
                                                 const std::optional<std::string>& container);
    static FileMetadataProbeStatus probeStatus(const std::optional<std::string>& container,
                                               const pb::FileMetadataResponse& response);
    static void applyLocation(const pb::FileLocationInfo& location, FileMetadataRecord& record);

    // Stream JSON (sorted keys, compact); absent for empty lists or when serialising fails.
    static std::string videoTrackJSONObject(const pb::VideoTrackInfo& track);
    static std::optional<std::string> videoTracksJSON(const std::vector<pb::VideoTrackInfo>& tracks);
    static std::optional<std::string> audioTracksJSON(const std::vector<pb::AudioTrackInfo>& tracks);
    static std::optional<std::string> subtitleTracksJSON(const std::vector<pb::SubtitleTrackInfo>& tracks);
    static std::optional<std::string> uniqueSortedJSONArray(const std::vector<std::string>& texts);

    // Camera RAW and ARRI sidecars.
    enum class SidecarProbeOutcome { persisted, notFound, persistenceFailed };
    static const std::vector<std::string>& r3dSidecarSuffixes();
    static const std::vector<std::string>& arriSidecarSuffixes();
    static SidecarProbeOutcome persistSidecarMetadata(const ResolvedFile& resolvedFile, int64_t fileID,
                                                      const std::optional<std::string>& container,
                                                      const std::vector<std::string>& suffixes,
                                                      FilesDataStore& dataStore,
                                                      const std::string& resultPath);

  private:
    static ProbeResult persistenceFailureResult(const std::string& path, const std::string& operation,
                                                const std::exception& error);
};

}  // namespace quillmoor
