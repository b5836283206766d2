#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "library/ProviderReadAheadCache.h"

namespace quillmoor {

class FileAccessProvider;

// What a thumbnail generation needs to know of a file in a remote storage location before it
// builds a pipeline: its size for the random-access source, and the identity under which readers
// of the same file version may share cached blocks (none without a usable entity tag).
struct RemoteThumbnailSource {
    int64_t size = 0;
    std::optional<ProviderSourceIdentity> identity;
};

// Reads the object's information; a failure throws GStreamerThumbnailError::fileNotFound with
// "Remote object not found: <path> (<reason>)".
RemoteThumbnailSource probeRemoteSource(FileAccessProvider& provider, const std::string& path);

// Lets the camera RAW component registered for the path's extension prepare a remote clip before
// frames are generated from it. Returns the component's handle, which the caller keeps until its
// generation has ended; null for a local provider or when no component is registered. The
// component's error is passed through.
std::shared_ptr<void> prepareCameraRawRemoteSource(FileAccessProvider& provider, const std::string& path);

}  // namespace quillmoor
