#pragma once

#include "foundation/BoundedRemoteImageFetchError.h"
#include "foundation/HttpClient.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace quillmoor {

// Downloads remote artwork under fixed byte, pixel and time limits, proves it decodes, and
// re-encodes images as bounded JPEG thumbnails. Keeps nothing between calls.
// Only JPEG, PNG, WebP and GIF are accepted; each is read by its own decoder after its magic bytes
// were recognised (remote bytes are untrusted).
class BoundedRemoteImageFetcher {
  public:
    struct Policy {
        int64_t maxBytes = 5'000'000;
        int64_t maxPixelDimension = 12'000;
        int64_t maxPixels = 40'000'000;
        double requestTimeout = 10;   // seconds without progress
        double resourceTimeout = 15;  // seconds for the whole transfer
        std::string userAgent;
        std::function<bool(const std::string& url)> isURLAllowed;

        // Feed and catalogue artwork: the feed URL rule and the podcast feed fetcher's User-Agent.
        static const Policy& standard();
        // YouTube posters and thumbnails: https on the YouTube image hosts only.
        static Policy youTubeImage();
    };

    using Loader =
        std::function<std::string(const std::string& url, const Policy& policy, std::stop_token stopToken)>;

    BoundedRemoteImageFetcher();
    explicit BoundedRemoteImageFetcher(Loader loader);

    // The default loader: one GET through `client`, redirects tested with the policy's URL rule,
    // connections only to public addresses, the body bounded by maxBytes while it streams.
    static Loader streamingLoader(std::shared_ptr<const HttpClient> client = HttpClient::shared());

    // Throws BoundedRemoteImageFetchError, HttpError (transport failures, time-outs) or CancellationError.
    std::string fetchData(const std::string& url, const Policy& policy, std::stop_token stopToken = {}) const;
    // The bytes of the first candidate that passes, tried in order; the last failure otherwise.
    std::string fetchValidatedImage(const std::vector<std::string>& urls, const Policy& policy,
                                    std::stop_token stopToken = {}) const;

    static void validateDimensions(std::string_view bytes, const Policy& policy);
    static std::string downsampledJPEG(std::string_view bytes, int64_t maxWidth, int64_t maxHeight,
                                       int quality, const Policy& policy);
    static bool isJPEGData(std::string_view bytes, const Policy& policy);

    // The JPEG quality (0.01 to 1.0) written for a quality in percent.
    static double compressionQuality(int quality);

  private:
    std::string loadValidated(const std::string& url, const Policy& policy,
                              const std::stop_token& stopToken) const;

    Loader loader_;
};

// The URL rule of the standard policy: an http or https URL without user name or password whose
// host isDisallowedRemoteHost does not refuse.
bool isAllowedByFeedURLRules(const std::string& url);
// The URL rule of the YouTube image policy: an https URL without user name or password whose host
// is a YouTube image host.
bool isAllowedByYouTubeImageRules(const std::string& url);
// True when the lower-cased host is one of the domains or a subdomain of one (on a dot boundary).
bool isHostWithinDomains(std::string_view host, std::span<const std::string_view> domains);
// An https URL without user name or password whose host is within the domains.
bool isAllowedByHTTPSHostRules(const std::string& url, std::span<const std::string_view> domains);
// True when the lower-cased host is one of the YouTube image domains or a subdomain of one.
bool isAllowedYouTubeImageHost(std::string_view host);
// "Quillmoor/" and the application version; "Quillmoor/1.0" when none is known.
const std::string& podcastFeedUserAgent();

}  // namespace quillmoor
