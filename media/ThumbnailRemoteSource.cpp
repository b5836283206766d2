#include "media/ThumbnailRemoteSource.h"

#include "library/FileAccessProvider.h"
#include "media/CameraRawMediaSupport.h"
#include "media/GStreamerThumbnailError.h"

namespace quillmoor {

RemoteThumbnailSource probeRemoteSource(FileAccessProvider& provider, const std::string& path) {
    FileProviderInfo info;
    try {
        info = provider.fileInfo(path);
    } catch (const std::exception& error) {
        throw GStreamerThumbnailError::fileNotFound("Remote object not found: " + path + " (" + error.what() +
                                                    ")");
    }
    std::string sourceName = provider.sourceIdentityKey();
    sourceName.push_back('\0');
    sourceName += path;
    return {info.size, ProviderSourceIdentity::make(std::move(sourceName), info)};
}

std::shared_ptr<void> prepareCameraRawRemoteSource(FileAccessProvider& provider, const std::string& path) {
    if (provider.isLocal()) return nullptr;
    const auto component = cameraRawMediaSupportForPath(path);
    if (!component) return nullptr;
    // The component's text answer is of no use here; only its handle is kept.
    return component->prepareRemoteSource(provider, path).handle;
}

}  // namespace quillmoor
