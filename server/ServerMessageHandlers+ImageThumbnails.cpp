// Picture files of the library: scaled into the requested box as JPEG, with their capture date
// and place on request.

#include <algorithm>

#include "foundation/PictureThumbnail.h"
#include "server/ServerMessageHandlers.h"
#include "server/VirtualPathMapper.h"

namespace quillmoor {

MessageEnvelope ServerMessageHandlers::handleImageThumbnailRequest(const pb::ThumbnailRequest& request,
                                                                   const MessageEnvelope& envelope) {
    const std::string& path = request.path();
    const std::string cacheKey = thumbnailCacheDigest(thumbnailCacheKeyText(
        "image|" + path, 0, request.max_width(), request.max_height(), request.quality()));
    const std::optional<std::string> absolutePath =
        pathMapper_ ? pathMapper_->virtualToAbsolute(path) : std::nullopt;
    if (!absolutePath) {
        logger_.warning("Invalid virtual path for image thumbnail: " + path);
        return makeResponseEnvelope(envelope, thumbnailFailure(request.path(), kInvalidThumbnailPath));
    }
    // The picture is opened before the cache is read, so a thumbnail of a picture that went
    // away is no longer served.
    const std::unique_ptr<PictureThumbnailSource> source = PictureThumbnailSource::open(*absolutePath);
    if (!source) {
        logger_.error("Failed to create image source for: " + *absolutePath);
        return makeResponseEnvelope(envelope, thumbnailFailure(request.path(), "Failed to read image file"));
    }
    std::optional<PictureCaptureInfo> capture;
    if (request.include_photo_metadata()) capture = source->captureInfo();
    const auto reply = [&](std::string jpeg) {
        pb::ThumbnailResponse response = thumbnailImage(request, std::move(jpeg));
        if (capture) {
            pb::PhotoMetadata& metadata = *response.mutable_photo_metadata();
            metadata.set_date_taken(capture->dateTaken);
            metadata.set_latitude(capture->latitude);
            metadata.set_longitude(capture->longitude);
            metadata.set_has_location(capture->hasLocation);
        }
        return makeResponseEnvelope(envelope, std::move(response));
    };
    if (std::optional<std::string> cached =
            readCachedThumbnail(cacheKey, "Failed to read cached image thumbnail: ")) {
        logger_.debug("Returning cached image thumbnail for: " + path);
        return reply(std::move(*cached));
    }
    const auto scaled = source->scaledToLongerSide(std::max(request.max_width(), request.max_height()));
    if (!scaled) {
        logger_.error("Failed to create thumbnail for: " + *absolutePath);
        return makeResponseEnvelope(envelope,
                                    thumbnailFailure(request.path(), "Failed to generate image thumbnail"));
    }
    std::optional<std::string> jpeg = PictureThumbnailSource::encodeJPEG(*scaled, request.quality());
    if (!jpeg) {
        logger_.error("Failed to finalize JPEG for: " + *absolutePath);
        return makeResponseEnvelope(envelope,
                                    thumbnailFailure(request.path(), "Failed to finalize image encoding"));
    }
    try {
        saveThumbnailToCache(*jpeg, cacheKey);
    } catch (const std::exception&) {
        // Still answered; the next request scales it again.
    }
    logger_.info("Generated and cached image thumbnail for: " + path);
    return reply(std::move(*jpeg));
}

}  // namespace quillmoor
