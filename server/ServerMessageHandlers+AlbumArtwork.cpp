// Album covers of the music catalogue ("coverart:" + artwork id): scaled JPEGs from the disk
// cache, else the source image (cached, or downloaded from the cover art hosts only) scaled and
// answered in the background.

#include <array>
#include <charconv>
#include <thread>

#include "foundation/BoundedRemoteImageFetcher.h"
#include "foundation/Text.h"
#include "networking/NetworkingCoordinator.h"
#include "server/ServerMessageHandlers.h"
#include "store/DataStore.h"

namespace quillmoor {

namespace {

constexpr std::size_t kCoverArtPrefixLength = 9;  // "coverart:"
// The cover art archive and the archive that keeps its images.
constexpr std::array<std::string_view, 2> kCoverArtDomains = {"coverartarchive.org", "archive.org"};
constexpr const char* kCoverArtContact = "https://github.com/obrik/quillmoor";

std::optional<int64_t> parseArtworkID(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

const BoundedRemoteImageFetcher::Policy& coverArtPolicy() {
    static const BoundedRemoteImageFetcher::Policy policy = [] {
        BoundedRemoteImageFetcher::Policy value;
        value.maxBytes = 39'999'999;
        value.requestTimeout = 20;
        value.resourceTimeout = 60;
        value.userAgent = std::string("Quillmoor/1.0 (") + kCoverArtContact + ")";
        value.isURLAllowed = [](const std::string& url) {
            return ServerMessageHandlers::isAllowedCoverArtURL(url);
        };
        return value;
    }();
    return policy;
}

}  // namespace

bool ServerMessageHandlers::isAllowedCoverArtURL(const std::string& url) {
    return isAllowedByHTTPSHostRules(url, kCoverArtDomains);
}

ServerMessageHandlers::CoverArtVariant ServerMessageHandlers::selectCoverArtVariant(
    const AlbumArtwork& artwork, int32_t maxDimension) {
    if (maxDimension <= 0) return {"original", artwork.imageUrl};
    if (maxDimension <= 250 && artwork.thumbnailUrl250) return {"250", *artwork.thumbnailUrl250};
    if (maxDimension <= 500 && artwork.thumbnailUrl500) return {"500", *artwork.thumbnailUrl500};
    if (maxDimension <= 1200 && artwork.thumbnailUrl1200) return {"1200", *artwork.thumbnailUrl1200};
    return {"original", artwork.imageUrl};
}

std::string ServerMessageHandlers::scaleCoverArt(const std::string& bytes, int32_t maxPixelSize,
                                                 int32_t quality) {
    if (maxPixelSize <= 0) return bytes;
    try {
        return BoundedRemoteImageFetcher::downsampledJPEG(bytes, maxPixelSize, maxPixelSize, quality,
                                                          coverArtPolicy());
    } catch (const std::exception&) {
        return bytes;
    }
}

std::optional<MessageEnvelope> ServerMessageHandlers::handleCoverArtThumbnailRequest(
    const pb::ThumbnailRequest& request, const MessageEnvelope& envelope, const std::string& clientID) {
    const std::string& path = request.path();
    const std::optional<int64_t> artworkID =
        parseArtworkID(std::string_view(path).substr(std::min(path.size(), kCoverArtPrefixLength)));
    if (!artworkID) {
        logger_.warning("Invalid coverart path: " + path);
        return makeResponseEnvelope(envelope, thumbnailFailure(request.path(), "Invalid coverart path"));
    }
    const std::string sizedKey = thumbnailCacheDigest(
        thumbnailCacheKeyText("coverart|" + std::to_string(*artworkID), 0, request.max_width(),
                              request.max_height(), request.quality()));
    if (std::optional<std::string> cached =
            readCachedThumbnail(sizedKey, "Failed to read cached cover art: ")) {
        logger_.debug("Returning cached cover art for artwork id=" + std::to_string(*artworkID));
        return makeResponseEnvelope(envelope, thumbnailImage(request, std::move(*cached)));
    }
    if (!dataStore_)
        return makeResponseEnvelope(envelope, thumbnailFailure(request.path(), "Library data not available"));
    std::optional<AlbumArtwork> artwork;
    try {
        artwork = dataStore_->getAlbumArtworkItem(*artworkID);
    } catch (const std::exception& error) {
        logger_.error("Cover art lookup failed for id=" + std::to_string(*artworkID) + ": " + error.what());
        return makeResponseEnvelope(envelope, thumbnailFailure(request.path(), "Artwork lookup failed"));
    }
    if (!artwork)
        return makeResponseEnvelope(envelope, thumbnailFailure(request.path(), "Artwork not found"));
    std::function<void()> task = [self = shared_from_this(), artwork = std::move(*artwork), request, sizedKey,
                                  envelope, clientID] {
        MessageEnvelope reply =
            makeResponseEnvelope(envelope, self->fetchScaleAndCacheCoverArt(artwork, request, sizedKey));
        if (const std::shared_ptr<NetworkingCoordinator> coordinator = self->coordinator_.lock()) {
            try {
                coordinator->send(reply, clientID);
            } catch (const std::exception&) {
                // The client left.
            }
        }
    };
    // Downloads run on the request workers, never holding up the dispatcher.
    if (const auto run = workerPoolRunner()) {
        run(std::move(task));
    } else {
        std::thread(std::move(task)).detach();
    }
    return std::nullopt;
}

pb::ThumbnailResponse ServerMessageHandlers::fetchScaleAndCacheCoverArt(const AlbumArtwork& artwork,
                                                                        const pb::ThumbnailRequest& request,
                                                                        const std::string& sizedCacheKey) {
    const int32_t maxDimension = std::max(request.max_width(), request.max_height());
    const CoverArtVariant variant = selectCoverArtVariant(artwork, maxDimension);
    const int64_t artworkID = artwork.id.value_or(0);
    std::optional<std::string> source = coverArtSourceData(artworkID, variant);
    if (!source && variant.label != "original")
        source = coverArtSourceData(artworkID, {"original", artwork.imageUrl});
    if (!source) return thumbnailFailure(request.path(), "Failed to fetch artwork image");
    std::string image = scaleCoverArt(*source, maxDimension, request.quality());
    try {
        saveThumbnailToCache(image, sizedCacheKey);
    } catch (const std::exception&) {
        // Still served; the next request scales it again.
    }
    logger_.info("Served cover art for artwork id=" + std::to_string(artworkID) + " (" + variant.label +
                 ", " + std::to_string(image.size()) + " bytes)");
    return thumbnailImage(request, std::move(image));
}

std::optional<std::string> ServerMessageHandlers::coverArtSourceData(int64_t artworkID,
                                                                     const CoverArtVariant& variant) {
    const std::string id = std::to_string(artworkID);
    const std::string sourceKey =
        thumbnailCacheDigest(thumbnailCacheKeyText("coverart-src|" + id + "|" + variant.label, 0, 0, 0, 100));
    if (std::optional<std::string> cached =
            readCachedThumbnail(sourceKey, "Failed to read cached cover art: ")) {
        return cached;
    }
    std::string url = variant.url;
    if (text::lowercase(std::string_view(url).substr(0, 7)) == "http://") url = "https://" + url.substr(7);
    if (!isAllowedCoverArtURL(url)) {
        logger_.warning("Cover art URL rejected for artwork id=" + id + ": " + url);
        return std::nullopt;
    }
    std::string body;
    try {
        // Redirects are held to the same hosts; the body is bounded while it streams and must
        // decode as an image before anything is stored.
        body = BoundedRemoteImageFetcher().fetchData(url, coverArtPolicy());
    } catch (const std::exception& error) {
        logger_.warning("Cover art fetch failed for artwork id=" + id + " (" + variant.label +
                        "): " + error.what());
        return std::nullopt;
    }
    if (body.empty()) {
        logger_.warning("Cover art fetch for artwork id=" + id + " rejected: 0 bytes");
        return std::nullopt;
    }
    try {
        saveThumbnailToCache(body, sourceKey);
    } catch (const std::exception&) {
        // Still served; the next request downloads it again.
    }
    logger_.info("Fetched and cached cover art source for artwork id=" + id + " (" + variant.label + ", " +
                 std::to_string(body.size()) + " bytes)");
    return body;
}

}  // namespace quillmoor
