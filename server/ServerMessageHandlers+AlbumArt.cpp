// The thumbnail of an audio file: the artwork of its album in the music catalogue, from the disk
// cache, a local image file or the web.

#include <boost/asio/post.hpp>

#include <fstream>
#include <iterator>
#include <thread>

#include "foundation/BoundedRemoteImageFetcher.h"
#include "foundation/URLRedactor.h"
#include "networking/NetworkingCoordinator.h"
#include "server/ServerMessageHandlers.h"

namespace quillmoor {

void ServerMessageHandlers::deliverResponseInBackground(const std::string& clientID,
                                                        std::function<MessageEnvelope()> operation) {
    std::function<void()> task = [self = shared_from_this(), clientID, operation = std::move(operation)] {
        const MessageEnvelope envelope = operation();
        const std::shared_ptr<NetworkingCoordinator> coordinator = self->coordinator_.lock();
        if (!coordinator) {
            self->logger_.error("Cannot deliver background response: coordinator is nil (clientID=" +
                                clientID.substr(0, 8) + ")");
            return;
        }
        try {
            coordinator->send(envelope, clientID);
        } catch (const std::exception& error) {
            self->logger_.error(std::string("Failed to deliver background response: ") + error.what() +
                                " (clientID=" + clientID.substr(0, 8) + ")");
        }
    };
    // Loads run on the request workers, never holding up the dispatcher.
    if (const auto run = workerPoolRunner()) {
        run(std::move(task));
    } else {
        std::thread(std::move(task)).detach();
    }
}

std::string ServerMessageHandlers::loadAlbumArtData(const std::string& location) {
    if (location.starts_with("http://") || location.starts_with("https://")) {
        // Web art is held to public addresses, bounded while it streams and must decode as an
        // image; an error status is a failure, whatever its body.
        static const BoundedRemoteImageFetcher::Policy policy = [] {
            BoundedRemoteImageFetcher::Policy value = BoundedRemoteImageFetcher::Policy::standard();
            value.requestTimeout = 15;
            value.resourceTimeout = 20;
            return value;
        }();
        return BoundedRemoteImageFetcher().fetchData(location, policy);
    }
    std::ifstream in(location, std::ios::binary);
    if (!in) throw std::runtime_error("The file " + location + " couldn't be opened.");
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("The file " + location + " couldn't be read.");
    return bytes;
}

MessageEnvelope ServerMessageHandlers::handleAlbumArtThumbnailRequest(const pb::ThumbnailRequest& request,
                                                                      const MessageEnvelope& envelope) {
    const std::string& path = request.path();
    const std::optional<AlbumArtInfo> art = lookupAlbumArtInfo(path);
    if (!art) return makeResponseEnvelope(envelope, thumbnailFailure(path, "No album art available"));
    const std::string cacheKey = thumbnailCacheDigest(
        thumbnailCacheKeyText("albumart|" + std::to_string(art->albumID) + "|" + art->artworkURL, 0,
                              request.max_width(), request.max_height(), request.quality()));
    const auto image = [&](std::string bytes) {
        return makeResponseEnvelope(envelope, thumbnailImage(request, std::move(bytes)));
    };
    if (std::optional<std::string> cached =
            readCachedThumbnail(cacheKey, "Failed to read cached album art: ")) {
        logger_.debug("Returning cached album art for: " + path);
        return image(std::move(*cached));
    }
    std::string bytes;
    try {
        bytes = loadAlbumArtData(art->artworkURL);
    } catch (const std::exception& error) {
        logger_.error("Failed to load album art at " + URLRedactor::redact(art->artworkURL) + ": " +
                      error.what());
        return makeResponseEnvelope(
            envelope, thumbnailFailure(path, std::string("Failed to load album art: ") + error.what()));
    }
    try {
        saveThumbnailToCache(bytes, cacheKey);
    } catch (const std::exception&) {
        // Still answered; the next request loads it again.
    }
    logger_.info("Returning album art for: " + path);
    return image(std::move(bytes));
}

}  // namespace quillmoor
