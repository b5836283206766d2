#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/CameraRawCodecSupport.h"
#include "store/FileRecords.h"
#include "tracks.pb.h"

namespace quillmoor {

class ThumbnailBatchStream;
class FileAccessProvider;

// What media probing and thumbnails ask of a camera RAW codec component. Camera RAW clips never
// enter a GStreamer pipeline; a component registered in EditionFeatureRegistry for the clip's
// extension reads them. This program registers none.
class CameraRawMediaSupport : public CameraRawCodecSupport {
  public:
    using MetadataFallback = std::function<std::optional<pb::FileMetadataResponse>()>;

    virtual pb::FileMetadataResponse extractMetadata(const std::string& path, int64_t fileSize,
                                                     const MetadataFallback& fallback) = 0;
    virtual std::string generateThumbnail(const std::string& path, double offsetSeconds, int32_t maxWidth,
                                          int32_t maxHeight, int32_t quality) = 0;
    virtual std::unique_ptr<ThumbnailBatchStream> generateBatchThumbnails(const std::string& path,
                                                                          const std::vector<double>& offsets,
                                                                          int32_t maxWidth, int32_t maxHeight,
                                                                          int32_t quality,
                                                                          const std::string& options) = 0;
    // What a component answers when it has prepared a remote clip: a text of its own and a handle
    // that keeps the preparation alive while frames are generated.
    struct RemotePreparation {
        std::string text;
        std::shared_ptr<void> handle;
    };
    // Readies a clip inside a remote storage location for generation; throws the component's error.
    virtual RemotePreparation prepareRemoteSource(FileAccessProvider& provider, const std::string& path) = 0;
    virtual bool canExtractMetadata() const = 0;
    virtual FileMetadataProbeStatus probeStatus(const pb::FileMetadataResponse& response) const = 0;
};

// The component registered for the path's lower-cased extension, or null.
std::shared_ptr<CameraRawMediaSupport> cameraRawMediaSupportForPath(const std::string& path);

// True when the path's lower-cased extension is a camera RAW extension ("braw", "r3d").
bool isCameraRawPath(const std::string& path);

}  // namespace quillmoor
