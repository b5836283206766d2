#include "media/CameraRawMediaSupport.h"

#include "foundation/EditionFeatureRegistry.h"

namespace quillmoor {

std::shared_ptr<CameraRawMediaSupport> cameraRawMediaSupportForPath(const std::string& path) {
    return std::dynamic_pointer_cast<CameraRawMediaSupport>(
        EditionFeatureRegistry::shared().cameraRawSupportForPath(path));
}

bool isCameraRawPath(const std::string& path) {
    return EditionFeatureRegistry::cameraRawFileExtensions().count(
               EditionFeatureRegistry::pathExtension(path)) > 0;
}

}  // namespace quillmoor
