#include "foundation/BoundedRemoteImageFetcher.h"

#include "foundation/CancellationError.h"
#include "foundation/OutboundAddressGuard.h"
#include "foundation/URLComponents.h"

#include <vips/vips.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>

namespace quillmoor {
namespace {

using Error = BoundedRemoteImageFetchError;
using Policy = BoundedRemoteImageFetcher::Policy;

constexpr std::array<std::string_view, 3> kYouTubeImageDomains = {"ytimg.com", "ggpht.com",
                                                                  "googleusercontent.com"};

std::string lowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view trimmed(std::string_view text) {
    auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

void ensureVips() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (VIPS_INIT("quillmoor") != 0) vips_error_clear();
        // Loaders that libvips itself marks unfit for untrusted input are never run.
        vips_block_untrusted_set(TRUE);
    });
}

enum class ImageFormat { jpeg, png, webp, gif };

std::optional<ImageFormat> sniffFormat(std::string_view bytes) {
    auto starts = [&](std::string_view magic) { return bytes.substr(0, magic.size()) == magic; };
    if (starts(std::string_view("\xFF\xD8\xFF", 3))) return ImageFormat::jpeg;
    if (starts(std::string_view("\x89PNG\r\n\x1A\n", 8))) return ImageFormat::png;
    if (starts("GIF87a") || starts("GIF89a")) return ImageFormat::gif;
    if (bytes.size() >= 12 && starts("RIFF") && bytes.substr(8, 4) == "WEBP") return ImageFormat::webp;
    return std::nullopt;
}

struct ImageRef {
    VipsImage* image = nullptr;
    ImageRef() = default;
    explicit ImageRef(VipsImage* i) : image(i) {}
    ImageRef(const ImageRef&) = delete;
    ImageRef& operator=(const ImageRef&) = delete;
    ~ImageRef() {
        if (image) g_object_unref(image);
    }
    VipsImage** out() { return &image; }
};

// Runs one specific loader on the bytes outside libvips' operation cache: a cached load would keep
// a pointer into bytes that are gone by the next call. Null when the loader refuses the bytes.
VipsImage* loadWithoutCache(const char* loader, std::string_view bytes, int jpegShrink) {
    VipsOperation* operation = vips_operation_new(loader);
    if (!operation) return nullptr;
    VipsBlob* blob = vips_blob_new(nullptr, bytes.data(), bytes.size());
    int status = vips_object_set(VIPS_OBJECT(operation), "buffer", blob, "access", VIPS_ACCESS_SEQUENTIAL,
                                 "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
    vips_area_unref(VIPS_AREA(blob));
    if (status == 0 && jpegShrink > 1)
        status = vips_object_set(VIPS_OBJECT(operation), "shrink", jpegShrink, nullptr);
    VipsImage* image = nullptr;
    if (status == 0 && vips_object_build(VIPS_OBJECT(operation)) == 0)
        g_object_get(operation, "out", &image, nullptr);
    vips_object_unref_outputs(VIPS_OBJECT(operation));
    g_object_unref(operation);
    if (!image) vips_error_clear();
    return image;
}

// Opens the bytes with the decoder of their format. `jpegShrink` (1, 2, 4 or 8) makes the JPEG
// decoder scale down while decoding. Null when the format is not accepted or the header is bad.
// The bytes must outlive the image.
std::unique_ptr<ImageRef> openImage(std::string_view bytes, int jpegShrink = 1) {
    ensureVips();
    auto format = sniffFormat(bytes);
    if (!format) return nullptr;
    const char* loader = "jpegload_buffer";
    switch (*format) {
        case ImageFormat::jpeg:
            loader = "jpegload_buffer";
            break;
        case ImageFormat::png:
            loader = "pngload_buffer";
            break;
        case ImageFormat::webp:
            loader = "webpload_buffer";
            break;
        case ImageFormat::gif:
            loader = "gifload_buffer";
            break;
    }
    VipsImage* image = loadWithoutCache(loader, bytes, *format == ImageFormat::jpeg ? jpegShrink : 1);
    return image ? std::make_unique<ImageRef>(image) : nullptr;
}

struct Dimensions {
    int64_t width;
    int64_t height;
    int orientation;
};

Dimensions readDimensions(VipsImage* image) {
    Dimensions d{vips_image_get_width(image), vips_image_get_height(image), 1};
    int orientation = 1;
    if (vips_image_get_typeof(image, VIPS_META_ORIENTATION) &&
        vips_image_get_int(image, VIPS_META_ORIENTATION, &orientation) == 0)
        d.orientation = orientation;
    return d;
}

void checkDimensions(const Dimensions& d, const Policy& policy) {
    if (d.width < 1 || d.height < 1) throw Error::invalidDimensions();
    if (d.width > policy.maxPixelDimension || d.height > policy.maxPixelDimension ||
        d.width > policy.maxPixels / d.height)
        throw Error::dimensionsTooLarge(policy.maxPixelDimension, policy.maxPixels);
}

// JPEG decode-time shrink so that the long edge stays at least `edge`.
int jpegShrinkFor(const Dimensions& d, int64_t edge) {
    const int64_t longEdge = std::max(d.width, d.height);
    for (int shrink : {8, 4, 2})
        if (longEdge / shrink >= edge) return shrink;
    return 1;
}

// Decodes a thumbnail of largest edge `edge` with the orientation applied; null on failure.
std::unique_ptr<ImageRef> makeThumbnail(std::string_view bytes, const Dimensions& d, int64_t edge) {
    auto source = openImage(bytes, sniffFormat(bytes) == ImageFormat::jpeg ? jpegShrinkFor(d, edge) : 1);
    if (!source) return nullptr;
    auto thumbnail = std::make_unique<ImageRef>();
    if (vips_thumbnail_image(source->image, thumbnail->out(), static_cast<int>(edge), "height",
                             static_cast<int>(edge), nullptr) != 0) {
        vips_error_clear();
        return nullptr;
    }
    return thumbnail;
}

}  // namespace

const Policy& Policy::standard() {
    static const Policy policy{
        5'000'000, 12'000, 40'000'000, 10, 15, podcastFeedUserAgent(), [](const std::string& url) {
            return isAllowedByFeedURLRules(url);
        }};
    return policy;
}

Policy Policy::youTubeImage() {
    return Policy{5'000'000,
                  12'000,
                  40'000'000,
                  10,
                  15,
                  "Mozilla/5.0 (Macintosh; Intel Mac OS X) AppleWebKit/605 Quillmoor/1",
                  [](const std::string& url) { return isAllowedByYouTubeImageRules(url); }};
}

bool isAllowedByFeedURLRules(const std::string& url) {
    auto parts = URLComponents::parse(trimmed(url));
    if (!parts || parts->user || parts->password || parts->host.empty()) return false;
    if (parts->scheme != "http" && parts->scheme != "https") return false;
    return !isDisallowedRemoteHost(parts->host);
}

bool isHostWithinDomains(std::string_view host, std::span<const std::string_view> domains) {
    const std::string lower = lowercased(host);
    for (std::string_view domain : domains) {
        if (lower == domain) return true;
        if (lower.size() > domain.size() && lower.ends_with(domain) &&
            lower[lower.size() - domain.size() - 1] == '.')
            return true;
    }
    return false;
}

bool isAllowedByHTTPSHostRules(const std::string& url, std::span<const std::string_view> domains) {
    auto parts = URLComponents::parse(trimmed(url));
    if (!parts || parts->user || parts->password || lowercased(parts->scheme) != "https" ||
        parts->host.empty())
        return false;
    return isHostWithinDomains(parts->host, domains);
}

bool isAllowedYouTubeImageHost(std::string_view host) {
    return isHostWithinDomains(host, kYouTubeImageDomains);
}

bool isAllowedByYouTubeImageRules(const std::string& url) {
    return isAllowedByHTTPSHostRules(url, kYouTubeImageDomains);
}

const std::string& podcastFeedUserAgent() {
    static const std::string userAgent = [] {
#ifdef QUILLMOOR_VERSION
        std::string version(trimmed(QUILLMOOR_VERSION));
        if (!version.empty()) return "Quillmoor/" + version;
#endif
        return std::string("Quillmoor/1.0");
    }();
    return userAgent;
}

BoundedRemoteImageFetcher::BoundedRemoteImageFetcher() : loader_(streamingLoader()) {}

BoundedRemoteImageFetcher::BoundedRemoteImageFetcher(Loader loader) : loader_(std::move(loader)) {}

BoundedRemoteImageFetcher::Loader BoundedRemoteImageFetcher::streamingLoader(
    std::shared_ptr<const HttpClient> client) {
    return [client = std::move(client)](const std::string& url, const Policy& policy,
                                        std::stop_token stopToken) {
        HttpRequest request;
        request.url = url;
        request.headers.set("User-Agent", policy.userAgent);
        request.headers.set("Accept", "image/*,*/*;q=0.8");
        request.requestTimeout =
            std::chrono::milliseconds(static_cast<int64_t>(policy.requestTimeout * 1000));
        request.resourceTimeout =
            std::chrono::milliseconds(static_cast<int64_t>(policy.resourceTimeout * 1000));
        request.redirectValidator = std::make_shared<SSRFRedirectValidator>(policy.isURLAllowed);

        std::string data;
        const auto maxBytes = static_cast<uint64_t>(std::max<int64_t>(policy.maxBytes, 1));
        const auto onHead = [&](const HttpResponseHead& head) {
            if (!head.isSuccess()) throw Error::httpStatus(head.status);
            if (auto length = head.contentLength(); length && *length >= 1) {
                if (*length > maxBytes) throw Error::responseTooLarge(policy.maxBytes);
                data.reserve(static_cast<size_t>(*length));
            }
        };
        const auto onChunk = [&](std::string_view chunk) {
            CancellationError::checkCancellation(stopToken);
            if (data.size() + chunk.size() > maxBytes) throw Error::responseTooLarge(policy.maxBytes);
            data.append(chunk);
        };
        client->stream(request, onHead, onChunk, stopToken);
        CancellationError::checkCancellation(stopToken);
        return data;
    };
}

std::string BoundedRemoteImageFetcher::loadValidated(const std::string& url, const Policy& policy,
                                                     const std::stop_token& stopToken) const {
    std::string data = loader_(url, policy, stopToken);
    CancellationError::checkCancellation(stopToken);
    if (static_cast<int64_t>(data.size()) > policy.maxBytes) throw Error::responseTooLarge(policy.maxBytes);
    validateDimensions(data, policy);
    return data;
}

std::string BoundedRemoteImageFetcher::fetchData(const std::string& url, const Policy& policy,
                                                 std::stop_token stopToken) const {
    CancellationError::checkCancellation(stopToken);
    if (!policy.isURLAllowed || !policy.isURLAllowed(url)) throw Error::rejectedURL();
    return loadValidated(url, policy, stopToken);
}

std::string BoundedRemoteImageFetcher::fetchValidatedImage(const std::vector<std::string>& urls,
                                                           const Policy& policy,
                                                           std::stop_token stopToken) const {
    if (urls.empty()) throw Error::rejectedURL();
    std::exception_ptr lastError;
    for (const auto& url : urls) {
        CancellationError::checkCancellation(stopToken);
        try {
            if (!policy.isURLAllowed || !policy.isURLAllowed(url)) throw Error::rejectedURL();
            return loadValidated(url, policy, stopToken);
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
            lastError = std::current_exception();
        }
    }
    CancellationError::checkCancellation(stopToken);
    std::rethrow_exception(lastError);
}

void BoundedRemoteImageFetcher::validateDimensions(std::string_view bytes, const Policy& policy) {
    if (bytes.empty()) throw Error::notAnImage();
    auto image = openImage(bytes);
    if (!image) throw Error::notAnImage();
    const Dimensions d = readDimensions(image->image);
    checkDimensions(d, policy);
    auto thumbnail = makeThumbnail(bytes, d, 64);
    if (!thumbnail) throw Error::notAnImage();
    size_t size = 0;
    void* pixels = vips_image_write_to_memory(thumbnail->image, &size);
    if (pixels == nullptr) {
        vips_error_clear();
        throw Error::notAnImage();
    }
    g_free(pixels);
}

double BoundedRemoteImageFetcher::compressionQuality(int quality) {
    return quality >= 2 ? std::min(quality, 100) / 100.0 : 0.01;
}

std::string BoundedRemoteImageFetcher::downsampledJPEG(std::string_view bytes, int64_t maxWidth,
                                                       int64_t maxHeight, int quality, const Policy& policy) {
    if (maxWidth < 1 || maxHeight < 1 || std::max(maxWidth, maxHeight) > policy.maxPixelDimension)
        throw Error::thumbnailGenerationFailed();
    auto image = bytes.empty() ? nullptr : openImage(bytes);
    if (!image) throw Error::thumbnailGenerationFailed();
    const Dimensions d = readDimensions(image->image);
    checkDimensions(d, policy);

    const bool quarterTurn = d.orientation >= 5 && d.orientation <= 8;
    const double displayedWidth = static_cast<double>(quarterTurn ? d.height : d.width);
    const double displayedHeight = static_cast<double>(quarterTurn ? d.width : d.height);
    const double scale = std::min({static_cast<double>(maxWidth) / displayedWidth,
                                   static_cast<double>(maxHeight) / displayedHeight, 1.0});
    const int64_t edge = std::max<int64_t>(
        1, static_cast<int64_t>(std::floor(static_cast<double>(std::max(d.width, d.height)) * scale)));

    auto thumbnail = makeThumbnail(bytes, d, edge);
    if (!thumbnail) throw Error::thumbnailGenerationFailed();
    const int q = std::clamp(static_cast<int>(std::lround(compressionQuality(quality) * 100)), 1, 100);
    void* buffer = nullptr;
    size_t length = 0;
    if (vips_jpegsave_buffer(thumbnail->image, &buffer, &length, "Q", q, "strip", TRUE, nullptr) != 0 ||
        buffer == nullptr || length == 0) {
        vips_error_clear();
        g_free(buffer);
        throw Error::thumbnailGenerationFailed();
    }
    std::string out(static_cast<const char*>(buffer), length);
    g_free(buffer);
    return out;
}

bool BoundedRemoteImageFetcher::isJPEGData(std::string_view bytes, const Policy& policy) {
    if (sniffFormat(bytes) != ImageFormat::jpeg) return false;
    try {
        validateDimensions(bytes, policy);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace quillmoor
