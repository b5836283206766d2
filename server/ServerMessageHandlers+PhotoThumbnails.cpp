// Photo-library assets: thumbnails rendered by the photo library, looked up by the asset's opaque
// identifier (never joined into a path), with its capture date and place on request.

#include <chrono>

#include "library/PhotosManager.h"
#include "server/ServerMessageHandlers.h"

namespace quillmoor {

namespace {

constexpr std::string_view kAssetPrefix = "__photos__/asset/";

std::optional<pb::PhotoMetadata> photoMetadata(const std::optional<PhotoAssetMetadata>& asset) {
    if (!asset) return std::nullopt;
    const bool hasLocation = asset->latitude && asset->longitude;
    if (!asset->dateTaken && !hasLocation) return std::nullopt;
    pb::PhotoMetadata metadata;
    if (asset->dateTaken) {
        metadata.set_date_taken(std::chrono::duration<double>(asset->dateTaken->time_since_epoch()).count());
    }
    if (hasLocation) {
        metadata.set_latitude(*asset->latitude);
        metadata.set_longitude(*asset->longitude);
    }
    metadata.set_has_location(hasLocation);
    return metadata;
}

}  // namespace

MessageEnvelope ServerMessageHandlers::handleiCloudPhotoThumbnailRequest(const pb::ThumbnailRequest& request,
                                                                         const MessageEnvelope& envelope) {
    const std::string& path = request.path();
    if (!path.starts_with(kAssetPrefix)) {
        return makeResponseEnvelope(envelope, thumbnailFailure(request.path(), "Invalid iCloud photo path"));
    }
    const std::string localIdentifier = path.substr(kAssetPrefix.size());
    if (!photosManager_ || !photosManager_->hasVerifiedAccess()) {
        return makeResponseEnvelope(
            envelope, thumbnailFailure(request.path(), "iCloud Photos is not enabled or not authorized"));
    }
    std::optional<pb::PhotoMetadata> metadata;
    if (request.include_photo_metadata())
        metadata = photoMetadata(photosManager_->fetchAssetMetadata(localIdentifier));
    const auto reply = [&](std::string bytes) {
        pb::ThumbnailResponse response = thumbnailImage(request, std::move(bytes));
        if (metadata) *response.mutable_photo_metadata() = *metadata;
        return makeResponseEnvelope(envelope, std::move(response));
    };
    const std::string cacheKey = thumbnailCacheDigest(thumbnailCacheKeyText(
        "photos|" + localIdentifier, 0, request.max_width(), request.max_height(), request.quality()));
    if (std::optional<std::string> cached =
            readCachedThumbnail(cacheKey, "Failed to read cached iCloud photo thumbnail: ")) {
        logger_.debug("Returning cached iCloud photo thumbnail for: " + localIdentifier);
        return reply(std::move(*cached));
    }
    const std::optional<std::vector<uint8_t>> image = photosManager_->fetchAssetImage(
        localIdentifier, static_cast<double>(request.max_width()), static_cast<double>(request.max_height()));
    if (!image)
        return makeResponseEnvelope(envelope,
                                    thumbnailFailure(request.path(), "Failed to fetch iCloud photo"));
    std::string bytes(image->begin(), image->end());
    try {
        saveThumbnailToCache(bytes, cacheKey);
    } catch (const std::exception&) {
        // Still answered; the next request asks the photo library again.
    }
    logger_.info("Fetched and cached iCloud photo thumbnail for: " + localIdentifier);
    return reply(std::move(bytes));
}

}  // namespace quillmoor
