#include "foundation/URLComponents.h"

#include <curl/curl.h>

#include <memory>

namespace quillmoor {
namespace {

struct URLHandleDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using URLHandle = std::unique_ptr<CURLU, URLHandleDeleter>;

std::optional<std::string> getPart(CURLU* handle, CURLUPart part, unsigned flags = 0) {
    char* value = nullptr;
    if (curl_url_get(handle, part, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
}

constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME;

}  // namespace

std::optional<URLComponents> URLComponents::parse(std::string_view url) {
    URLHandle handle(curl_url());
    if (!handle) return std::nullopt;
    const std::string text(url);
    if (text.find('\0') != std::string::npos) return std::nullopt;
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), kParseFlags) != CURLUE_OK)
        return std::nullopt;
    URLComponents parts;
    auto scheme = getPart(handle.get(), CURLUPART_SCHEME);
    if (!scheme) return std::nullopt;
    parts.scheme = *scheme;
    parts.user = getPart(handle.get(), CURLUPART_USER);
    parts.password = getPart(handle.get(), CURLUPART_PASSWORD);
    parts.host = getPart(handle.get(), CURLUPART_HOST).value_or("");
    if (auto port = getPart(handle.get(), CURLUPART_PORT)) {
        try {
            parts.port = std::stoi(*port);
        } catch (...) {
            return std::nullopt;
        }
    }
    parts.path = getPart(handle.get(), CURLUPART_PATH).value_or("/");
    parts.query = getPart(handle.get(), CURLUPART_QUERY);
    parts.fragment = getPart(handle.get(), CURLUPART_FRAGMENT);
    return parts;
}

std::optional<std::string> URLComponents::resolve(std::string_view base, std::string_view reference) {
    URLHandle handle(curl_url());
    if (!handle) return std::nullopt;
    const std::string baseText(base), referenceText(reference);
    if (baseText.find('\0') != std::string::npos || referenceText.find('\0') != std::string::npos)
        return std::nullopt;
    if (curl_url_set(handle.get(), CURLUPART_URL, baseText.c_str(), kParseFlags) != CURLUE_OK)
        return std::nullopt;
    if (curl_url_set(handle.get(), CURLUPART_URL, referenceText.c_str(), kParseFlags) != CURLUE_OK)
        return std::nullopt;
    return getPart(handle.get(), CURLUPART_URL);
}

}  // namespace quillmoor
