#pragma once

// Feeds a video session's decode pipeline from a file behind a remote storage provider: once the
// pipeline has made its "data_src" appsrc, a hook opens a reader and attaches a pull source to it;
// the attachment keeps that source until cancel(). Also the appsrc configuration (caps, demuxer,
// media format) chosen from the file's extension and its probed tracks.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/AppLogger.h"
#include "library/FileAccessProvider.h"
#include "library/ProviderReadAheadCache.h"
#include "media/DecodePipeline.h"
#include "media/ProviderPullSource.h"
#include "tracks.pb.h"

namespace quillmoor {

class ProviderSourceAttachment : public std::enable_shared_from_this<ProviderSourceAttachment> {
  public:
    ProviderSourceAttachment(std::shared_ptr<FileAccessProvider> provider, std::string objectKey,
                             int64_t fileSize, std::optional<ProviderSourceIdentity> identity,
                             std::shared_ptr<DecodePipeline> decodePipeline, AppLogger logger);
    virtual ~ProviderSourceAttachment() = default;
    ProviderSourceAttachment(const ProviderSourceAttachment&) = delete;
    ProviderSourceAttachment& operator=(const ProviderSourceAttachment&) = delete;

    // Installs the hook on the decode pipeline (nothing after cancel()).
    void start();
    // Keeps the source; after cancel() detaches it and answers why.
    std::optional<std::string> adopt(std::shared_ptr<ProviderPullSource> source);
    // Detaches the source; final. Virtual so that tests can watch when the registry calls it.
    virtual void cancel();

  private:
    const std::shared_ptr<FileAccessProvider> provider_;
    const std::string objectKey_;
    const int64_t fileSize_;
    const std::optional<ProviderSourceIdentity> identity_;
    const std::shared_ptr<DecodePipeline> decodePipeline_;
    const AppLogger logger_;
    std::mutex mutex_;
    std::shared_ptr<ProviderPullSource> pullSource_;
    bool isCancelled_ = false;
};

// The appsrc configuration for streaming this file; none for an extension outside the table.
std::optional<AppSrcConfig> streamingAppSrcConfig(const std::string& path,
                                                  const pb::FileMetadataResponse& metadata);
std::string streamingContainerName(const std::string& extension);

}  // namespace quillmoor
