// Thumbnails downloaded as they are from fixed web hosts: IPTV channel logos (with a ten-minute
// memory of failed downloads), web images on a short list of image hosts, and person photos.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "foundation/HttpClient.h"
#include "foundation/OutboundAddressGuard.h"
#include "foundation/SSRFRedirectValidator.h"
#include "foundation/ThumbnailCachePaths.h"
#include "foundation/URLComponents.h"
#include "foundation/URLRedactor.h"
#include "server/RemoteArtworkRules.h"
#include "server/ServerMessageHandlers.h"
#include "store/DataStore.h"

namespace quillmoor {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kLogoMaxBytes = 999'999;
constexpr uint64_t kDirectDownloadLimit = 10'000'000;  // this many bytes or more are refused
constexpr auto kNegativeLogoLifetime = std::chrono::seconds(600);

// Web images are served only from these image hosts (exact names) and below these domains.
constexpr std::string_view kAllowedExternalImageHosts[] = {"image.tmdb.org", "m.media-amazon.com"};
constexpr std::string_view kAllowedExternalImageHostSuffixes[] = {".ggpht.com", ".ytimg.com",
                                                                  ".googleusercontent.com"};
constexpr std::string_view kAllowedPersonPhotoHosts[] = {"image.tmdb.org"};

struct DirectDownload {
    long status = 0;
    std::string body;
    bool tooLarge = false;
    uint64_t receivedBytes = 0;  // when too large: the bytes received before the transfer stopped
};

// Stops a transfer from inside its handlers.
struct StopReading {};

// One GET of the URL. A body that reaches `limit` bytes stops the transfer and is reported as too
// large; a non-2xx answer stops it at its head. Transport failures throw.
DirectDownload download(const HttpRequest& request, uint64_t limit) {
    DirectDownload result;
    try {
        HttpClient::shared()->stream(
            request,
            [&](const HttpResponseHead& head) {
                result.status = head.status;
                if (!head.isSuccess()) throw StopReading{};
            },
            [&](std::string_view chunk) {
                if (result.body.size() + chunk.size() >= limit) {
                    result.tooLarge = true;
                    result.receivedBytes = result.body.size() + chunk.size();
                    throw StopReading{};
                }
                result.body.append(chunk);
            });
    } catch (const StopReading&) {
    }
    return result;
}

bool isAllowedExternalImageHost(const std::string& host) {
    if (std::find(std::begin(kAllowedExternalImageHosts), std::end(kAllowedExternalImageHosts), host) !=
        std::end(kAllowedExternalImageHosts))
        return true;
    return std::any_of(
        std::begin(kAllowedExternalImageHostSuffixes), std::end(kAllowedExternalImageHostSuffixes),
        [&](std::string_view suffix) { return host.size() > suffix.size() && host.ends_with(suffix); });
}

// The logo rule, for the stored URL and every redirect: http or https, no user information, a host
// that is not private, local or reserved.
bool isAllowedLogoURL(const std::string& url) {
    const std::optional<URLComponents> parts = URLComponents::parse(url);
    if (!parts || parts->user || parts->password || parts->host.empty()) return false;
    if (parts->scheme != "http" && parts->scheme != "https") return false;
    return !isDisallowedRemoteHost(parts->host);
}

// The bytes of a cache file, or none when there is none; `modified` gets its time.
std::optional<std::string> readCacheFile(const fs::path& file, fs::file_time_type& modified,
                                         bool& readFailed) {
    std::error_code error;
    if (!fs::exists(file, error)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::string bytes;
    if (in.is_open()) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.is_open() || in.bad()) {
        readFailed = true;
        return std::nullopt;
    }
    modified = fs::last_write_time(file, error);
    if (error) modified = fs::file_time_type::min();
    return bytes;
}

}  // namespace

// --- IPTV channel logos ---------------------------------------------------------------------------

MessageEnvelope ServerMessageHandlers::handleIPTVLogoThumbnailRequest(const pb::ThumbnailRequest& request,
                                                                      const MessageEnvelope& envelope) {
    const std::string& path = request.path();
    const auto failure = [&](const std::string& message) {
        return makeResponseEnvelope(envelope, thumbnailFailure(path, message));
    };
    constexpr std::string_view prefix = "iptv-logo:";
    const std::optional<int64_t> channelID =
        parseSignedDecimal(std::string_view(path).substr(std::min(path.size(), prefix.size())));
    if (!channelID) {
        logger_.warning("Invalid iptv-logo path: " + path);
        return failure("Invalid iptv-logo path");
    }
    if (!dataStore_) return failure("IPTV not available");
    const std::string id = std::to_string(*channelID);

    std::optional<IPTVChannelRow> channel;
    try {
        channel = dataStore_->getIPTVChannel(*channelID);
    } catch (const std::exception& error) {
        logger_.error("IPTV logo channel lookup failed for id=" + id + ": " + error.what());
        return failure("Channel lookup failed");
    }
    if (!channel || !channel->logoUrl || channel->logoUrl->empty()) return failure("No logo for channel");
    const std::string& logoURL = *channel->logoUrl;
    if (!isAllowedLogoURL(logoURL)) {
        logger_.warning("IPTV logo URL rejected for channel id=" + id + ": " + URLRedactor::redact(logoURL));
        return failure("Logo URL rejected");
    }

    // The key names the channel, not the URL: a changed logo URL keeps the cached logo.
    const std::string cacheKey = thumbnailCacheDigest(
        "iptv-logo|" + id +
        remoteArtworkSizeSuffix(request.max_width(), request.max_height(), request.quality()));
    fs::file_time_type modified;
    bool readFailed = false;
    std::optional<std::string> cached;
    try {
        cached = readCacheFile(thumbnailCacheFileURL(cacheKey), modified, readFailed);
    } catch (const std::exception&) {
        readFailed = true;
    }
    if (readFailed) logger_.warning("Failed to read cached IPTV logo: the cache file couldn't be read.");
    if (cached && !cached->empty()) {
        logger_.debug("Returning cached IPTV logo for channel id=" + id);
        return makeResponseEnvelope(envelope, thumbnailImage(request, std::move(*cached)));
    }
    if (cached && fs::file_time_type::clock::now() - modified < kNegativeLogoLifetime) {
        // An empty entry remembers a failed download for ten minutes.
        logger_.debug("Returning negative-cache IPTV logo for channel id=" + id);
        return failure("Logo fetch failed (cached)");
    }

    const auto rememberFailure = [&] {
        try {
            saveThumbnailToCache("", cacheKey);
        } catch (const std::exception&) {
        }
    };
    HttpRequest fetch;
    fetch.url = logoURL;
    fetch.headers.set("User-Agent", "Mozilla/5.0 (Macintosh; Intel Mac OS X) AppleWebKit/605 Quillmoor/1");
    fetch.headers.set("Accept", "image/*,*/*;q=0.8");
    fetch.requestTimeout = std::chrono::seconds(10);
    fetch.resourceTimeout = std::chrono::seconds(15);
    const std::weak_ptr<ServerMessageHandlers> weakSelf = weak_from_this();
    fetch.redirectValidator =
        std::make_shared<SSRFRedirectValidator>(isAllowedLogoURL, [weakSelf, id](const std::string& host) {
            if (const auto self = weakSelf.lock()) {
                self->logger_.warning(
                    "IPTV logo redirect to private/rejected host blocked for channel id=" + id + ": " + host);
            }
        });
    DirectDownload result;
    try {
        result = download(fetch, kLogoMaxBytes + 1);
    } catch (const std::exception& error) {
        rememberFailure();
        logger_.warning("IPTV logo fetch failed for channel id=" + id + ": " +
                        URLRedactor::redact(error.what()));
        return failure(std::string("Logo fetch failed: ") + error.what());
    }
    if (result.status < 200 || result.status > 299) {
        rememberFailure();
        logger_.warning("IPTV logo fetch for channel id=" + id + " got HTTP " +
                        std::to_string(result.status) + " from " + URLRedactor::redact(logoURL));
        return failure("Logo fetch failed (HTTP " + std::to_string(result.status) + ")");
    }
    if (result.tooLarge) return failure("Logo too large");

    std::string image =
        scaleCoverArt(result.body, std::max(request.max_width(), request.max_height()), request.quality());
    try {
        saveThumbnailToCache(image, cacheKey);
    } catch (const std::exception&) {
    }
    logger_.info("Fetched and cached IPTV logo for channel id=" + id);
    return makeResponseEnvelope(envelope, thumbnailImage(request, std::move(image)));
}

// --- Web images and person photos -----------------------------------------------------------------

MessageEnvelope ServerMessageHandlers::handleExternalImageThumbnailRequest(
    const pb::ThumbnailRequest& request, const MessageEnvelope& envelope) {
    const std::string& path = request.path();
    const auto failure = [&](const std::string& message) {
        return makeResponseEnvelope(envelope, thumbnailFailure(path, message));
    };
    const std::optional<URLComponents> url = URLComponents::parse(path);
    if (!url || url->host.empty() || !isAllowedExternalImageHost(url->host)) {
        logger_.warning("External image request blocked for disallowed host: " + path);
        return failure("Blocked: URL host not allowed");
    }
    const std::string cacheKey = thumbnailCacheDigest(
        path + remoteArtworkSizeSuffix(request.max_width(), request.max_height(), request.quality()));
    if (std::optional<std::string> cached =
            readCachedThumbnail(cacheKey, "Failed to read cached external image: ")) {
        logger_.debug("Returning cached external image for: " + path);
        return makeResponseEnvelope(envelope, thumbnailImage(request, std::move(*cached)));
    }

    HttpRequest fetch;
    fetch.url = path;
    DirectDownload result;
    try {
        result = download(fetch, kDirectDownloadLimit);
    } catch (const std::exception& error) {
        return failure(std::string("Failed to fetch image: ") + error.what());
    }
    if (result.status < 200 || result.status > 299) return failure("Image fetch failed");
    if (result.tooLarge) return failure("Image too large");
    try {
        saveThumbnailToCache(result.body, cacheKey);
    } catch (const std::exception&) {
    }
    logger_.info("Fetched and cached external image: " + path);
    return makeResponseEnvelope(envelope, thumbnailImage(request, std::move(result.body)));
}

MessageEnvelope ServerMessageHandlers::handlePersonPhotoThumbnailRequest(const std::string& personName,
                                                                         const pb::ThumbnailRequest& request,
                                                                         const MessageEnvelope& envelope) {
    const auto failure = [&](const std::string& message) {
        return makeResponseEnvelope(envelope, thumbnailFailure(request.path(), message));
    };
    // The cache is looked at first, so cached photos are served even without a store.
    const std::string cacheKey = thumbnailCacheDigest(
        "personphoto|" + personName +
        remoteArtworkSizeSuffix(request.max_width(), request.max_height(), request.quality()));
    if (std::optional<std::string> cached =
            readCachedThumbnail(cacheKey, "Failed to read cached person photo: ")) {
        logger_.debug("Returning cached person photo for: " + personName);
        return makeResponseEnvelope(envelope, thumbnailImage(request, std::move(*cached)));
    }
    if (!dataStore_) return failure("Library data not available");

    std::optional<std::string> photoURL;
    try {
        photoURL = dataStore_->getPersonPhotoUrl(personName);
    } catch (const std::exception&) {
    }
    const std::optional<URLComponents> url = photoURL ? URLComponents::parse(*photoURL) : std::nullopt;
    if (!url || !photoURL->starts_with("https://") || url->host.empty() ||
        std::find(std::begin(kAllowedPersonPhotoHosts), std::end(kAllowedPersonPhotoHosts), url->host) ==
            std::end(kAllowedPersonPhotoHosts)) {
        return failure("No photo available");
    }

    HttpRequest fetch;
    fetch.url = *photoURL;
    DirectDownload result;
    try {
        result = download(fetch, kDirectDownloadLimit);
    } catch (const std::exception& error) {
        logger_.error(std::string("Failed to fetch person photo from URL: ") + error.what());
        return failure(std::string("Failed to fetch person photo: ") + error.what());
    }
    if (result.status < 200 || result.status > 299) {
        logger_.warning("Person photo fetch returned non-success status for: " + personName);
        return failure("Photo fetch failed");
    }
    if (result.tooLarge) {
        logger_.warning("Person photo response too large (" + std::to_string(result.receivedBytes) +
                        " bytes) for: " + personName);
        return failure("Photo too large");
    }
    try {
        saveThumbnailToCache(result.body, cacheKey);
    } catch (const std::exception&) {
    }
    logger_.info("Fetched and cached person photo for: " + personName);
    return makeResponseEnvelope(envelope, thumbnailImage(request, std::move(result.body)));
}

}  // namespace quillmoor
