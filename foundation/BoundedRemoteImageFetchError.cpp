#include "foundation/BoundedRemoteImageFetchError.h"

namespace quillmoor {

using Error = BoundedRemoteImageFetchError;

Error Error::httpStatus(int64_t code) {
    return {Kind::httpStatus, "Remote image fetch failed (HTTP " + std::to_string(code) + ")", code};
}

Error Error::responseTooLarge(int64_t maxBytes) {
    return {Kind::responseTooLarge, "Remote image exceeds the " + std::to_string(maxBytes) + "-byte limit",
            maxBytes};
}

Error Error::dimensionsTooLarge(int64_t maxDimension, int64_t maxPixels) {
    return {Kind::dimensionsTooLarge,
            "Remote image exceeds the " + std::to_string(maxDimension) + "-pixel dimension or " +
                std::to_string(maxPixels) + "-pixel area limit",
            maxDimension, maxPixels};
}

Error Error::rejectedURL() {
    return {Kind::rejectedURL, "Remote image URL was rejected"};
}
Error Error::notHTTP() {
    return {Kind::notHTTP, "Remote image response was not HTTP"};
}
Error Error::notAnImage() {
    return {Kind::notAnImage, "Remote response is not a decodable image"};
}
Error Error::invalidDimensions() {
    return {Kind::invalidDimensions, "Remote image has invalid dimensions"};
}
Error Error::thumbnailGenerationFailed() {
    return {Kind::thumbnailGenerationFailed, "Remote image could not be converted to JPEG"};
}

}  // namespace quillmoor
