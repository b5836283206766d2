#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/AppLogger.h"
#include "media/GStreamerThumbnailError.h"
#include "media/ThumbnailBatchStream.h"

namespace quillmoor {

class FileAccessProvider;

// Turns video frames into JPEG images of bounded size, singly or as a stream for many offsets,
// for local files and for files behind a storage provider. Holds no mutable state. Calls block
// the calling thread (bounded waits); callers serialise generations themselves.
class GStreamerThumbnailGenerator {
  public:
    // Nanoseconds per second: offsets in seconds become stream time.
    static constexpr uint64_t kNanosecondsPerSecond = 1'000'000'000ULL;

    GStreamerThumbnailGenerator();

    // One frame at the offset; throws GStreamerThumbnailError (or a camera RAW component's error).
    std::string generateThumbnail(const std::string& path, double offsetSeconds, int32_t maxWidth,
                                  int32_t maxHeight, int32_t quality);
    std::string generateThumbnail(FileAccessProvider& provider, const std::string& path, double offsetSeconds,
                                  int32_t maxWidth, int32_t maxHeight, int32_t quality);

    // Frames at many offsets through one pipeline, in ascending offset order. Set-up failures throw;
    // afterwards problems only end the stream early.
    std::unique_ptr<ThumbnailBatchStream> generateBatchThumbnails(const std::string& path,
                                                                  std::vector<double> offsets,
                                                                  int32_t maxWidth, int32_t maxHeight,
                                                                  int32_t quality,
                                                                  int maxConsecutiveFailures);
    std::unique_ptr<ThumbnailBatchStream> generateBatchThumbnails(
        FileAccessProvider& provider, const std::string& path, std::vector<double> offsets, int32_t maxWidth,
        int32_t maxHeight, int32_t quality, int maxConsecutiveFailures);

    // The launch description of a local file's pipeline; the file's path is set on its source
    // element "file_src" after parsing.
    static std::string localPipelineDescription(int32_t maxWidth, int32_t maxHeight, int32_t quality);
    static std::optional<std::string> thumbnailStreamingContainerCaps(const std::string& extension);
    static bool isNonVideoStreamCaps(std::string_view structureName);

    const AppLogger& logger() const { return logger_; }

  private:
    AppLogger logger_;
};

}  // namespace quillmoor
