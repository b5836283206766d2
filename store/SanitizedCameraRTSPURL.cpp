#include "store/SanitizedCameraRTSPURL.h"

#include "foundation/URLComponents.h"
#include "foundation/Text.h"
#include "store/SQLiteDataStore.h"

namespace quillmoor {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoding; the text as written when a sequence is malformed or the result is no UTF-8.
std::string percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::string(text);
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::string(text);
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    if (!text::isValidUTF8(out)) return std::string(text);
    return out;
}

std::optional<std::string> nonEmpty(std::optional<std::string> value) {
    if (value && value->empty()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<SanitizedCameraRTSPURL> SanitizedCameraRTSPURL::fromString(std::string_view input) {
    const std::string text = text::trimWhitespaceAndLineBreaks(input);
    if (text.empty()) return std::nullopt;
    auto parts = URLComponents::parse(text);
    if (!parts) return std::nullopt;
    if (parts->scheme != "rtsp" && parts->scheme != "rtsps") return std::nullopt;
    if (parts->host.empty()) return std::nullopt;

    // Rebuild from the written text so that port, path, query and fragment stay byte for byte:
    // the scheme in lower case, the user information between "//" and the last "@" of the
    // authority taken out.
    const size_t schemeEnd = text.find("://");
    if (schemeEnd == std::string::npos) return std::nullopt;
    const size_t authorityStart = schemeEnd + 3;
    size_t authorityEnd = text.find_first_of("/?#", authorityStart);
    if (authorityEnd == std::string::npos) authorityEnd = text.size();
    const std::string_view authority = std::string_view(text).substr(authorityStart, authorityEnd - authorityStart);
    const size_t at = authority.rfind('@');

    SanitizedCameraRTSPURL result;
    std::string hostAndPort(authority);
    if (at != std::string_view::npos) {
        const std::string_view userInfo = authority.substr(0, at);
        hostAndPort = std::string(authority.substr(at + 1));
        const size_t colon = userInfo.find(':');
        if (colon == std::string_view::npos) {
            result.embeddedUsername = nonEmpty(percentDecoded(userInfo));
        } else {
            result.embeddedUsername = nonEmpty(percentDecoded(userInfo.substr(0, colon)));
            result.embeddedPassword = nonEmpty(percentDecoded(userInfo.substr(colon + 1)));
        }
    }
    if (hostAndPort.empty()) return std::nullopt;
    result.url = parts->scheme + "://" + hostAndPort + text.substr(authorityEnd);
    // The rebuilt address must itself be a valid stream address with a host and no credentials.
    auto check = URLComponents::parse(result.url);
    if (!check || check->host.empty() || check->user || check->password) return std::nullopt;
    return result;
}

}  // namespace quillmoor
