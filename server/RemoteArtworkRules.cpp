#include "server/RemoteArtworkRules.h"

#include <charconv>
#include <stdexcept>

#include "foundation/Digest.h"
#include "foundation/OutboundAddressGuard.h"
#include "foundation/Text.h"
#include "foundation/URLComponents.h"
#include "foundation/WhitespaceTrimming.h"
#include "store/SubscriptionStoreTypes.h"

namespace quillmoor {

namespace {

constexpr std::string_view kYouTubeThumbnailHost = "i.ytimg.com";

// Digits only (no sign), within the signed 64-bit range.
std::optional<int64_t> unsignedDecimal(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<int64_t> parseSignedDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    const std::string signedText = (negative ? "-" : "") + std::string(text);
    int64_t value = 0;
    const auto [end, error] =
        std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
    if (error != std::errc() || end != signedText.data() + signedText.size()) return std::nullopt;
    return value;
}

namespace {

std::optional<int64_t> prefixedIdentifier(std::string_view path, std::string_view prefix) {
    if (!path.starts_with(prefix)) return std::nullopt;
    return unsignedDecimal(path.substr(prefix.size()));
}

bool isVideoIdentifier(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                             c == '_' || c == '-';
        if (!allowed) return false;
    }
    return true;
}

bool isLowerHex(std::string_view text) {
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace

std::string validatePodcastFeedURL(std::string_view url) {
    std::string normalised;
    try {
        normalised = normalizedPodcastFeedURL(url);
    } catch (const PodcastFeedURLValidationError& error) {
        throw std::invalid_argument(error.what());
    }
    const std::optional<URLComponents> parts = URLComponents::parse(normalised);
    if (!parts || parts->host.empty()) throw std::invalid_argument("Not a valid URL");
    if (isDisallowedRemoteHost(parts->host)) {
        throw std::invalid_argument("\"" + parts->host + "\" is private, local, or reserved");
    }
    return normalised;
}

std::optional<std::string> validatedPublicHTTPURL(std::string_view url) {
    const std::string trimmed = trimmingWhitespaceAndNewlines(url);
    const std::optional<URLComponents> parts = URLComponents::parse(trimmed);
    if (!parts || parts->host.empty()) return std::nullopt;
    const std::string scheme = text::lowercase(parts->scheme);
    if (scheme != "http" && scheme != "https") return std::nullopt;
    const std::string host = text::lowercase(parts->host);
    if (isDisallowedRemoteHost(host)) return std::nullopt;
    std::string rebuilt = scheme + "://";
    if (parts->user) {
        rebuilt += *parts->user;
        if (parts->password) rebuilt += ":" + *parts->password;
        rebuilt += "@";
    }
    rebuilt += host;
    if (parts->port) rebuilt += ":" + std::to_string(*parts->port);
    rebuilt += parts->path;
    if (parts->query) rebuilt += "?" + *parts->query;
    if (parts->fragment) rebuilt += "#" + *parts->fragment;
    return rebuilt;
}

std::optional<int64_t> parsePodcastEpisodePath(std::string_view path) {
    return prefixedIdentifier(path, "podcast:");
}

std::optional<int64_t> parseRadioStationPath(std::string_view path) {
    const std::optional<int64_t> id = prefixedIdentifier(path, "radio:");
    if (!id || *id <= 0) return std::nullopt;
    return id;
}

std::optional<int64_t> parseYouTubeEpisodePath(std::string_view path) {
    return prefixedIdentifier(path, "youtube:");
}

const BoundedRemoteImageFetcher::Policy& radioArtworkPolicy() {
    static const BoundedRemoteImageFetcher::Policy policy = [] {
        BoundedRemoteImageFetcher::Policy value = BoundedRemoteImageFetcher::Policy::standard();
        value.isURLAllowed = [](const std::string& url) { return validatedPublicHTTPURL(url).has_value(); };
        return value;
    }();
    return policy;
}

std::optional<std::string> validatedYouTubeImageURL(std::string_view url) {
    std::string trimmed = trimmingWhitespaceAndNewlines(url);
    if (!isAllowedByYouTubeImageRules(trimmed)) return std::nullopt;
    return trimmed;
}

std::string youtubeSubscriptionPosterFingerprint(std::string_view url) {
    return sha256Hex(sha256(trimmingWhitespaceAndNewlines(url)));
}

std::optional<YouTubeSubscriptionPosterPath> parseYouTubeSubscriptionPosterPath(std::string_view path) {
    constexpr std::string_view prefix = "youtube-subscription-poster:";
    if (!path.starts_with(prefix)) return std::nullopt;
    const std::string_view rest = path.substr(prefix.size());
    const std::size_t hash = rest.find('#');
    YouTubeSubscriptionPosterPath parsed;
    const std::optional<int64_t> id = parseSignedDecimal(rest.substr(0, hash));
    if (!id || *id <= 0) return std::nullopt;
    parsed.subscriptionID = *id;
    if (hash != std::string_view::npos) {
        const std::string_view fingerprint = rest.substr(hash + 1);
        if (fingerprint.size() != 64 || !isLowerHex(fingerprint)) return std::nullopt;
        parsed.fingerprint = std::string(fingerprint);
    }
    return parsed;
}

std::string youtubeSubscriptionPosterCacheKeyV2(int64_t subscriptionID, std::string_view url) {
    return "youtube-subscription-poster-v2|" + std::to_string(subscriptionID) + "|" +
           youtubeSubscriptionPosterFingerprint(url);
}

std::vector<std::string> youtubeThumbnailCandidateURLs(std::string_view videoID, bool portrait) {
    std::vector<std::string> candidates;
    if (!isVideoIdentifier(videoID)) return candidates;
    std::vector<std::string_view> names;
    if (portrait) names.push_back("oardefault");
    names.push_back("hq720");
    names.push_back("hqdefault");
    for (std::string_view name : names) {
        candidates.push_back("https://" + std::string(kYouTubeThumbnailHost) + "/vi/" + std::string(videoID) +
                             "/" + std::string(name) + ".jpg");
    }
    return candidates;
}

std::vector<std::string> youtubeThumbnailCandidates(std::string_view url) {
    const std::optional<std::string> validated = validatedYouTubeImageURL(url);
    if (!validated) return {};
    const std::optional<URLComponents> parts = URLComponents::parse(*validated);
    if (parts && text::lowercase(parts->host) == kYouTubeThumbnailHost && !parts->query) {
        std::vector<std::string_view> components;
        std::string_view rest = parts->path;
        while (!rest.empty()) {
            const std::size_t slash = rest.find('/');
            const std::string_view piece = rest.substr(0, slash);
            if (!piece.empty()) components.push_back(piece);
            if (slash == std::string_view::npos) break;
            rest.remove_prefix(slash + 1);
        }
        if (components.size() == 3 && components[0] == "vi" && components[2] == "hq720.jpg") {
            return youtubeThumbnailCandidateURLs(components[1], false);
        }
    }
    return {*validated};
}

std::string youtubeThumbnailCacheKey(int64_t episodeID, std::string_view videoID, bool portrait) {
    std::string key = "youtube-thumb-v2|" + std::to_string(episodeID) + "|";
    const std::vector<std::string> candidates = youtubeThumbnailCandidateURLs(videoID, portrait);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (i > 0) key += "|";
        key += candidates[i];
    }
    return key;
}

BoundedRemoteImageFetcher::Policy youtubeArtworkPolicy() {
    return BoundedRemoteImageFetcher::Policy::youTubeImage();
}

std::string remoteArtworkSizeSuffix(int32_t maxWidth, int32_t maxHeight, int32_t quality) {
    return "|0.0|" + std::to_string(maxWidth) + "|" + std::to_string(maxHeight) + "|" +
           std::to_string(quality);
}

std::string remoteArtworkCacheKey(std::string_view prefix, int64_t id, std::string_view urlString,
                                  int32_t maxWidth, int32_t maxHeight, int32_t quality) {
    const std::string keyText = std::string(prefix) + std::to_string(id) + "|" + std::string(urlString) +
                                remoteArtworkSizeSuffix(maxWidth, maxHeight, quality);
    return sha256Hex(sha256(keyText));
}

}  // namespace quillmoor
