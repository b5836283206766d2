// Thumbnail requests: the routing of a picture path to its kind, the disk cache, and the frames of
// library videos generated one at a time and answered in the background.

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <unordered_set>

#include "foundation/DecimalText.h"
#include "foundation/Digest.h"
#include "foundation/Text.h"
#include "foundation/ThumbnailCachePaths.h"
#include "library/FileAccessProviderFactory.h"
#include "media/BlurayFolders.h"
#include "media/GStreamerThumbnailError.h"
#include "media/GStreamerThumbnailGenerator.h"
#include "media/ThumbnailBatchStream.h"
#include "media/ThumbnailGenerationSerializer.h"
#include "networking/NetworkingCoordinator.h"
#include "server/ServerMessageHandlers.h"
#include "server/VirtualPathMapper.h"

namespace quillmoor {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPersonPrefix = "__person__/";
constexpr std::string_view kWebImagePrefix = "https://";

// Kinds whose sources this build does not hold; their paths are answered as unsupported.
constexpr std::string_view kCameraPrefix = "camera:";

const std::unordered_set<std::string>& audioExtensions() {
    static const std::unordered_set<std::string> set{".mp3", ".m4a",  ".aac", ".flac", ".wav",  ".aiff",
                                                     ".aif", ".aifc", ".ogg", ".wma",  ".opus", ".alac"};
    return set;
}

const std::unordered_set<std::string>& pictureExtensions() {
    static const std::unordered_set<std::string> set{".jpg", ".jpeg", ".png", ".heic", ".heif",
                                                     ".gif", ".tiff", ".tif", ".webp", ".bmp"};
    return set;
}

// The lower-cased extension of the last path component with a dot in front; "." when none.
std::string dottedExtension(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    const std::string_view extension =
        dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    return "." + text::lowercase(extension);
}

std::string describeRequest(const pb::ThumbnailRequest& request) {
    return "path=" + request.path() + " offset=" + formatOffset(request.offset_seconds()) +
           " maxWidth=" + std::to_string(request.max_width()) +
           " maxHeight=" + std::to_string(request.max_height()) +
           " quality=" + std::to_string(request.quality()) +
           " includePhotoMetadata=" + (request.include_photo_metadata() ? "true" : "false");
}

}  // namespace

bool ServerMessageHandlers::isBlurayPath(std::string_view path) {
    const std::size_t marker = path.rfind("#bdmv");
    if (marker == std::string_view::npos || marker == 0) return false;
    std::string_view rest = path.substr(marker + 5);
    if (rest.empty()) return true;
    if (!rest.starts_with(":title")) return false;
    rest.remove_prefix(6);
    if (rest.empty()) return false;
    for (char c : rest) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

pb::ThumbnailResponse ServerMessageHandlers::thumbnailFailure(const std::string& path,
                                                              const std::string& message) {
    pb::ThumbnailResponse response;
    response.set_path(path);
    response.set_error_message(message);
    return response;
}

pb::ThumbnailResponse ServerMessageHandlers::thumbnailImage(const pb::ThumbnailRequest& request,
                                                            std::string bytes) {
    pb::ThumbnailResponse response;
    response.set_path(request.path());
    response.set_image_data(std::move(bytes));
    response.set_width(request.max_width());
    response.set_height(request.max_height());
    return response;
}

// --- Disk cache -----------------------------------------------------------------------------------

std::string ServerMessageHandlers::thumbnailCacheKeyText(std::string_view identity, double offsetSeconds,
                                                         int32_t maxWidth, int32_t maxHeight,
                                                         int32_t quality) {
    std::string key(identity);
    key += '|';
    key += formatOffset(offsetSeconds);
    for (int32_t value : {maxWidth, maxHeight, quality}) {
        key += '|';
        key += std::to_string(value);
    }
    return key;
}

std::string ServerMessageHandlers::thumbnailCacheDigest(std::string_view keyText) {
    return sha256Hex(sha256(keyText));
}

void ServerMessageHandlers::saveThumbnailToCache(const std::string& bytes,
                                                 const std::string& cacheKey) const {
    const fs::path file = thumbnailCacheFileURL(cacheKey);
    fs::create_directories(file.parent_path());
    // Written beside its place and renamed into it, so a reader sees the old file or the whole new
    // one, never a part.
    static std::atomic<uint64_t> counter{0};
    const fs::path temporary =
        file.parent_path() / ("." + file.filename().string() + "." + std::to_string(::getpid()) + "." +
                              std::to_string(counter.fetch_add(1)) + ".tmp");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            throw fs::filesystem_error("Could not write cache file", temporary,
                                       std::make_error_code(std::errc::io_error));
        }
    }
    std::error_code error;
    fs::rename(temporary, file, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw fs::filesystem_error("Could not store cache file", file, error);
    }
    logger_.debug("Cached thumbnail: " + cacheKey);
}

std::optional<std::string> ServerMessageHandlers::readCachedThumbnail(
    const std::string& cacheKey, std::string_view readFailurePrefix) const {
    fs::path file;
    std::error_code error;
    try {
        file = thumbnailCacheFileURL(cacheKey);
    } catch (const std::exception& failure) {
        logger_.warning(std::string(readFailurePrefix) + failure.what());
        return std::nullopt;
    }
    if (!fs::exists(file, error)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::string bytes;
    if (in.is_open()) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.is_open() || in.bad()) {
        logger_.warning(std::string(readFailurePrefix) + "The file " + file.string() + " couldn't be read.");
        return std::nullopt;
    }
    // An empty file is what an interrupted or failed writer could leave: a miss.
    if (bytes.empty()) return std::nullopt;
    return bytes;
}

// --- Requests -------------------------------------------------------------------------------------

void ServerMessageHandlers::addThumbnailHandlers(std::unordered_map<int, CaseHandler>& handlers) {
    handlers.emplace(
        PayloadCase<pb::ThumbnailRequest>::fieldNumber,
        [](ServerMessageHandlers& self, const MessageEnvelope& envelope, const std::string& clientID) {
            return self.handleThumbnailRequest(envelope.thumbnailRequest(), envelope, clientID);
        });
    handlers.emplace(
        PayloadCase<pb::BatchThumbnailRequest>::fieldNumber,
        [](ServerMessageHandlers& self, const MessageEnvelope& envelope, const std::string& clientID) {
            return self.handleBatchThumbnailRequest(envelope.batchThumbnailRequest(), envelope, clientID);
        });
}

std::optional<MessageEnvelope> ServerMessageHandlers::handleThumbnailRequest(
    const pb::ThumbnailRequest& request, const MessageEnvelope& envelope, const std::string& clientID) {
    const std::string& path = request.path();
    logger_.debug("Handling thumbnail request = " + describeRequest(request));

    const std::optional<ClientSession> session = signedInSession(clientID);
    if (!session) return makeResponseEnvelope(envelope, thumbnailFailure(path, kAuthenticationRequired));

    if (!path.starts_with(kWebImagePrefix) && !path.starts_with(kPersonPrefix)) {
        const ActiveProfile active = activeProfileIDForProfileContent(session, clientID, "thumbnail");
        if (active.failure)
            return makeResponseEnvelope(envelope,
                                        thumbnailFailure(path, profileContentFailureText(*active.failure)));
        if (active.profileID &&
            !isProfileContentAllowed(*active.profileID, ProfileContentReference::virtualPath(path),
                                     ProfileContentAuthorizationIntent::view, "thumbnail")) {
            return makeResponseEnvelope(envelope, thumbnailFailure(path, kNotAvailableForProfile));
        }
    }

    if (path.starts_with(kCameraPrefix)) {
        throw std::runtime_error(std::string(kUnsupportedRequestPrefix) + "ThumbnailRequest (camera preview)");
    }
    // Artwork from the web answers in the background, never holding the dispatcher.
    using RemoteHandler = MessageEnvelope (ServerMessageHandlers::*)(const pb::ThumbnailRequest&,
                                                                     const MessageEnvelope&);
    const auto inBackground = [&](RemoteHandler handler) {
        deliverResponseInBackground(clientID, [self = shared_from_this(), handler, request, envelope] {
            return ((*self).*handler)(request, envelope);
        });
        return std::nullopt;
    };
    if (path.starts_with("iptv-logo:")) return inBackground(&ServerMessageHandlers::handleIPTVLogoThumbnailRequest);
    if (path.starts_with("youtube-subscription-poster:") || path.starts_with("youtube:") ||
        path.starts_with("podcast-subscription-poster:") || path.starts_with("podcast:") ||
        path.starts_with("radio:")) {
        deliverResponseInBackground(clientID, [self = shared_from_this(), request, envelope] {
            const std::string& p = request.path();
            if (p.starts_with("youtube-subscription-poster:"))
                return self->buildYouTubeSubscriptionPosterResponse(request, envelope);
            if (p.starts_with("youtube:")) return self->buildYouTubeThumbnailResponse(request, envelope);
            if (p.starts_with("podcast-subscription-poster:"))
                return self->handlePodcastSubscriptionPosterThumbnailRequest(request, envelope);
            if (p.starts_with("podcast:")) return self->handlePodcastThumbnailRequest(request, envelope);
            return self->handleRadioThumbnailRequest(request, envelope);
        });
        return std::nullopt;
    }
    if (path.starts_with(kWebImagePrefix))
        return inBackground(&ServerMessageHandlers::handleExternalImageThumbnailRequest);
    if (path.starts_with(kPersonPrefix)) {
        deliverResponseInBackground(clientID, [self = shared_from_this(), request, envelope] {
            return self->handlePersonPhotoThumbnailRequest(request.path().substr(kPersonPrefix.size()), request,
                                                           envelope);
        });
        return std::nullopt;
    }
    if (path.starts_with("coverart:")) return handleCoverArtThumbnailRequest(request, envelope, clientID);
    if (path.starts_with("__photos__/")) return handleiCloudPhotoThumbnailRequest(request, envelope);
    if (isBlurayPath(path)) return handleBDMVThumbnailRequest(request, envelope);
    const std::string extension = dottedExtension(path);
    if (audioExtensions().contains(extension)) {
        deliverResponseInBackground(clientID, [self = shared_from_this(), request, envelope] {
            return self->handleAlbumArtThumbnailRequest(request, envelope);
        });
        return std::nullopt;
    }
    if (pictureExtensions().contains(extension)) return handleImageThumbnailRequest(request, envelope);

    const std::optional<std::string> absolutePath =
        pathMapper_ ? pathMapper_->virtualToAbsolute(path) : std::nullopt;
    if (!absolutePath) {
        logger_.warning("Invalid virtual path for thumbnail: " + path);
        return makeResponseEnvelope(envelope, thumbnailFailure(path, kInvalidThumbnailPath));
    }
    const std::string cacheKey = thumbnailCacheDigest(thumbnailCacheKeyText(
        path, request.offset_seconds(), request.max_width(), request.max_height(), request.quality()));
    if (std::optional<std::string> cached =
            readCachedThumbnail(cacheKey, "Failed to read cached thumbnail: ")) {
        logger_.debug("Returning cached thumbnail for: " + path);
        pb::ThumbnailResponse response = thumbnailImage(request, std::move(*cached));
        response.set_offset_seconds(request.offset_seconds());
        return makeResponseEnvelope(envelope, std::move(response));
    }
    // Frame decoding waits for its turn on a thread of its own, never on the request workers.
    std::thread([self = shared_from_this(), absolute = *absolutePath, request, cacheKey, envelope, clientID] {
        self->generateFileFrameThumbnail(absolute, request, cacheKey, envelope, clientID);
    }).detach();
    return std::nullopt;
}

// --- Frame generation -----------------------------------------------------------------------------

std::string ServerMessageHandlers::generateThumbnail(const std::string& path, double offsetSeconds,
                                                     int32_t maxWidth, int32_t maxHeight, int32_t quality) {
    logger_.debug("Generating thumbnail for: " + path + ", seconds = " + formatOffset(offsetSeconds) +
                  ", maxWidth = " + std::to_string(maxWidth) + ", maxHeight = " + std::to_string(maxHeight) +
                  ", quality = " + std::to_string(quality));
    return thumbnailGenerator_->generateThumbnail(path, offsetSeconds, maxWidth, maxHeight, quality);
}

void ServerMessageHandlers::generateFileFrameThumbnail(const std::string& absolutePath,
                                                       const pb::ThumbnailRequest& request,
                                                       const std::string& cacheKey,
                                                       const MessageEnvelope& envelope,
                                                       const std::string& clientID) {
    const auto sendAnswer = [&](pb::ThumbnailResponse response) {
        const std::shared_ptr<NetworkingCoordinator> coordinator = coordinator_.lock();
        if (!coordinator) return;
        coordinator->send(makeResponseEnvelope(envelope, std::move(response)), clientID);
    };
    std::string description;
    bool unsupportedFormat = false;
    try {
        std::optional<ResolvedFile> resolved =
            fileAccessProviderFactory_ ? fileAccessProviderFactory_->resolve(absolutePath) : std::nullopt;
        if (!resolved) {
            throw GStreamerThumbnailError::fileNotFound(
                "Location not configured or credentials unavailable for: " + request.path());
        }
        std::string jpeg;
        {
            // The turn covers the decode alone; it is given back on every way out of it.
            ThumbnailGenerationTurn turn(thumbnailSerializer_);
            if (resolved->provider->isLocal()) {
                jpeg = generateThumbnail(resolved->providerPath, request.offset_seconds(),
                                         request.max_width(), request.max_height(), request.quality());
            } else {
                jpeg = thumbnailGenerator_->generateThumbnail(*resolved->provider, resolved->providerPath,
                                                              request.offset_seconds(), request.max_width(),
                                                              request.max_height(), request.quality());
            }
        }
        try {
            saveThumbnailToCache(jpeg, cacheKey);
        } catch (const std::exception&) {
            // The client still gets the frame; the next request generates it again.
        }
        pb::ThumbnailResponse response = thumbnailImage(request, std::move(jpeg));
        response.set_offset_seconds(request.offset_seconds());
        sendAnswer(std::move(response));
        return;
    } catch (const GStreamerThumbnailError& error) {
        description = error.what();
        unsupportedFormat = error.kind() == GStreamerThumbnailError::Kind::unsupportedFormat;
    } catch (const std::exception& error) {
        description = error.what();
    }
    if (unsupportedFormat) {
        logger_.debug("No thumbnail for " + request.path() + ": " + description);
    } else {
        logger_.error(std::string(kThumbnailGenerationFailedPrefix) + description);
    }
    pb::ThumbnailResponse failure;
    failure.set_path(request.path());
    failure.set_offset_seconds(request.offset_seconds());
    failure.set_error_message(kThumbnailGenerationFailedPrefix + description);
    try {
        sendAnswer(std::move(failure));
    } catch (const std::exception&) {
        // The client left; nothing more to do.
    }
}

// --- Batches --------------------------------------------------------------------------------------

namespace {

constexpr int kBatchMaxConsecutiveFailures = 10;

pb::BatchThumbnailResponse batchAnswer(const pb::BatchThumbnailRequest& request,
                                       const std::string& message = "") {
    pb::BatchThumbnailResponse response;
    response.set_path(request.path());
    response.set_error_message(message);
    return response;
}

pb::BatchThumbnailResponse batchImage(const pb::BatchThumbnailRequest& request, double offset,
                                      std::string jpeg) {
    pb::BatchThumbnailResponse response = batchAnswer(request);
    response.set_offset_seconds(offset);
    response.set_image_data(std::move(jpeg));
    response.set_width(request.max_width());
    response.set_height(request.max_height());
    return response;
}

}  // namespace

void ServerMessageHandlers::sendBatchThumbnailAnswer(const MessageEnvelope& envelope,
                                                     const std::string& clientID,
                                                     pb::BatchThumbnailResponse response, bool isEof,
                                                     bool rethrow) {
    MessageEnvelope reply = makeResponseEnvelope(envelope, std::move(response));
    reply.setIsEof(isEof);
    const std::shared_ptr<NetworkingCoordinator> coordinator = coordinator_.lock();
    if (!coordinator) return;
    try {
        coordinator->send(reply, clientID);
    } catch (const std::exception&) {
        if (rethrow) throw;
        // The client left; the batch goes on and still fills the cache.
    }
}

std::string ServerMessageHandlers::batchThumbnailCacheKey(const pb::BatchThumbnailRequest& request,
                                                          double offset) {
    return thumbnailCacheDigest(thumbnailCacheKeyText(request.path(), offset, request.max_width(),
                                                      request.max_height(), request.quality()));
}

std::optional<MessageEnvelope> ServerMessageHandlers::handleBatchThumbnailRequest(
    const pb::BatchThumbnailRequest& request, const MessageEnvelope& envelope, const std::string& clientID) {
    const std::string& path = request.path();
    logger_.info("Handling batch thumbnail request for " + path + " with " +
                 std::to_string(request.offset_seconds_size()) +
                 " offsets (cacheOnly=" + (request.cache_only() ? "true" : "false") + ")");
    const auto refuse = [&](const char* message) -> std::optional<MessageEnvelope> {
        sendBatchThumbnailAnswer(envelope, clientID, batchAnswer(request, message), true, true);
        return std::nullopt;
    };
    const std::optional<ClientSession> session = signedInSession(clientID);
    if (!session) return refuse(kAuthenticationRequired);
    if (!path.starts_with(kWebImagePrefix) && !path.starts_with(kPersonPrefix)) {
        const ActiveProfile active = activeProfileIDForProfileContent(session, clientID, "batch_thumbnail");
        if (active.failure) return refuse(profileContentFailureText(*active.failure));
        if (active.profileID &&
            !isProfileContentAllowed(*active.profileID, ProfileContentReference::virtualPath(path),
                                     ProfileContentAuthorizationIntent::view, "batch_thumbnail")) {
            return refuse(kNotAvailableForProfile);
        }
    }
    // A Blu-ray title is resolved by its disc folder.
    const std::optional<BDMVPathInfo> bdmvInfo = BDMVPathInfo::parse(path);
    const std::optional<std::string> absolutePath =
        pathMapper_ ? pathMapper_->virtualToAbsolute(bdmvInfo ? bdmvInfo->cleanPath : path) : std::nullopt;
    if (!absolutePath) return refuse(kInvalidThumbnailPath);
    // The batch reads the cache and waits for its generation turn on a thread of its own.
    std::thread([self = shared_from_this(), request, envelope, clientID, absolute = *absolutePath] {
        self->processBatchThumbnails(request, envelope, clientID, absolute);
    }).detach();
    return std::nullopt;
}

void ServerMessageHandlers::processBatchThumbnails(const pb::BatchThumbnailRequest& request,
                                                   const MessageEnvelope& envelope,
                                                   const std::string& clientID,
                                                   const std::string& absolutePath) {
    const int offsetCount = request.offset_seconds_size();
    std::vector<std::pair<double, std::string>> cached;
    std::vector<double> uncached;
    for (const double offset : request.offset_seconds()) {
        std::error_code error;
        const fs::path file = thumbnailCacheFileURL(batchThumbnailCacheKey(request, offset));
        std::optional<std::string> bytes;
        if (fs::exists(file, error)) {
            std::ifstream in(file, std::ios::binary);
            std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (in.is_open() && !in.bad() && !contents.empty()) bytes = std::move(contents);
        }
        if (bytes) {
            cached.emplace_back(offset, std::move(*bytes));
        } else {
            uncached.push_back(offset);
        }
    }
    const int cachedCount = static_cast<int>(cached.size());
    for (int position = 1; position <= cachedCount; ++position) {
        auto& [offset, jpeg] = cached[static_cast<std::size_t>(position - 1)];
        const bool isEof =
            request.cache_only() ? position == cachedCount : position == offsetCount && uncached.empty();
        sendBatchThumbnailAnswer(envelope, clientID, batchImage(request, offset, std::move(jpeg)), isEof);
    }
    if (request.cache_only()) {
        if (cached.empty()) sendBatchThumbnailAnswer(envelope, clientID, batchAnswer(request), true);
        logger_.debug("Batch thumbnail cache-only request served " + std::to_string(cachedCount) + "/" +
                      std::to_string(offsetCount) + " cached offsets for " + request.path());
        return;
    }
    if (uncached.empty()) {
        if (offsetCount == 0) sendBatchThumbnailAnswer(envelope, clientID, batchAnswer(request), true);
        return;
    }

    if (const std::optional<BDMVPathInfo> bdmvInfo = BDMVPathInfo::parse(request.path())) {
        generateBDMVBatchThumbnails(request, envelope, clientID, absolutePath, bdmvInfo->titleIndex, uncached,
                                    cachedCount);
        return;
    }

    int sentCount = cachedCount;
    std::string failure;
    {
        // One turn for the whole file batch: its frames come from one pipeline.
        ThumbnailGenerationTurn turn(thumbnailSerializer_);
        try {
            const std::optional<ResolvedFile> resolved =
                fileAccessProviderFactory_ ? fileAccessProviderFactory_->resolve(absolutePath) : std::nullopt;
            if (!resolved) {
                throw GStreamerThumbnailError::fileNotFound(
                    "Location not configured or credentials unavailable for: " + request.path());
            }
            std::unique_ptr<ThumbnailBatchStream> stream =
                resolved->provider->isLocal()
                    ? thumbnailGenerator_->generateBatchThumbnails(
                          resolved->providerPath, uncached, request.max_width(), request.max_height(),
                          request.quality(), kBatchMaxConsecutiveFailures)
                    : thumbnailGenerator_->generateBatchThumbnails(
                          *resolved->provider, resolved->providerPath, uncached, request.max_width(),
                          request.max_height(), request.quality(), kBatchMaxConsecutiveFailures);
            while (std::optional<ThumbnailBatchStream::Element> element = stream->next()) {
                auto& [offset, jpeg] = *element;
                try {
                    saveThumbnailToCache(jpeg, batchThumbnailCacheKey(request, offset));
                } catch (const std::exception&) {
                    // Still answered; the next request generates it again.
                }
                sendBatchThumbnailAnswer(envelope, clientID, batchImage(request, offset, std::move(jpeg)),
                                         sentCount + 1 == offsetCount);
                ++sentCount;
            }
        } catch (const std::exception& error) {
            failure = error.what();
            if (failure.empty()) failure = "Unknown error";
        }
    }
    if (!failure.empty()) {
        logger_.error("Batch thumbnail generation failed: " + failure);
        sendBatchThumbnailAnswer(envelope, clientID,
                                 batchAnswer(request, "Batch thumbnail generation failed: " + failure), true);
        return;
    }
    if (sentCount < offsetCount) {
        sendBatchThumbnailAnswer(envelope, clientID,
                                 batchAnswer(request, "Some thumbnails could not be generated"), true);
    }
}

}  // namespace quillmoor
