#include "store/SubscriptionStoreTypes.h"

#include <algorithm>
#include <cctype>
#include <unordered_set>

#include "foundation/URLComponents.h"
#include "foundation/WhitespaceTrimming.h"

namespace quillmoor {

namespace {

std::string describe(PodcastFeedURLValidationError::Kind kind) {
    switch (kind) {
        case PodcastFeedURLValidationError::Kind::notAValidURL:
            return "The feed address is not a valid URL";
        case PodcastFeedURLValidationError::Kind::unsupportedScheme:
            return "The feed address must use http or https";
        case PodcastFeedURLValidationError::Kind::containsUserinfo:
            return "The feed address must not contain a user name or password";
        case PodcastFeedURLValidationError::Kind::missingHost:
            return "The feed address has no host";
    }
    return "The feed address is not a valid URL";
}

std::string lowercasedASCII(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

PodcastFeedURLValidationError::PodcastFeedURLValidationError(Kind kind)
    : std::runtime_error(describe(kind)), kind_(kind) {}

std::string normalizedPodcastFeedURL(std::string_view url) {
    using Kind = PodcastFeedURLValidationError::Kind;
    const std::string trimmed = trimmingWhitespaceAndNewlines(url);
    if (trimmed.empty()) throw PodcastFeedURLValidationError(Kind::notAValidURL);
    auto parts = URLComponents::parse(trimmed);
    if (!parts) throw PodcastFeedURLValidationError(Kind::notAValidURL);

    const std::string scheme = lowercasedASCII(parts->scheme);
    if (scheme != "http" && scheme != "https") throw PodcastFeedURLValidationError(Kind::unsupportedScheme);
    if (parts->user || parts->password) throw PodcastFeedURLValidationError(Kind::containsUserinfo);

    std::string host = lowercasedASCII(parts->host);
    if (host.empty()) throw PodcastFeedURLValidationError(Kind::missingHost);
    while (!host.empty() && host.back() == '.') host.pop_back();
    if (host.empty()) throw PodcastFeedURLValidationError(Kind::missingHost);

    const int port = parts->port.value_or(-1);
    const bool defaultPort = (scheme == "http" && port == 80) || (scheme == "https" && port == 443);

    std::string result = scheme + "://" + host;
    if (port >= 0 && !defaultPort) result += ":" + std::to_string(port);
    result += parts->path.empty() ? std::string("/") : parts->path;
    if (parts->query) result += "?" + *parts->query;
    return result;
}

YouTubeSubscriptionRefreshConflict::YouTubeSubscriptionRefreshConflict(Kind kind,
                                                                       std::optional<int64_t> subscriptionID,
                                                                       const std::string& text)
    : std::runtime_error(text), kind_(kind), subscriptionID_(subscriptionID) {}

YouTubeSubscriptionRefreshConflict YouTubeSubscriptionRefreshConflict::subscriptionRemoved(int64_t subscriptionID) {
    return YouTubeSubscriptionRefreshConflict(Kind::subscriptionRemoved, subscriptionID,
                                              "YouTube subscription no longer exists: " +
                                                  std::to_string(subscriptionID));
}

YouTubeSubscriptionRefreshConflict YouTubeSubscriptionRefreshConflict::collectionChanged() {
    return YouTubeSubscriptionRefreshConflict(Kind::collectionChanged, std::nullopt,
                                              "YouTube collection changed during refresh; please try again");
}

std::string youTubeCollectionPosterURL(std::string_view baseURL, std::string_view videoID) {
    std::string base(baseURL);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/vi/" + std::string(videoID) + "/hq720.jpg";
}

std::vector<std::string> normalizedCollectionVideoIDs(const std::vector<std::string>& videoIDs) {
    std::vector<std::string> result;
    std::unordered_set<std::string> seen;
    for (const auto& raw : videoIDs) {
        std::string id = trimmingWhitespaceAndNewlines(raw);
        if (id.empty() || !seen.insert(id).second) continue;
        result.push_back(std::move(id));
    }
    return result;
}

int64_t normalizedSubscriptionBackfillDepth(int64_t depth) {
    if (depth == 0) return 50;
    return std::clamp<int64_t>(depth, 1, 500);
}

}  // namespace quillmoor
