#include "foundation/URLRedactor.h"

#include <cstdlib>
#include <optional>

#include "foundation/Digest.h"
#include "foundation/Regex.h"
#include "foundation/Text.h"
#include "foundation/URLComponents.h"

namespace quillmoor {
namespace {

// The parts of a URL that survive redaction, split per RFC 3986 without any resolution.
struct SplitURL {
    std::string scheme;
    std::optional<std::string> host;  // without IPv6 brackets
    std::optional<long> port;
    bool hasPath = false;
};

bool isSchemeCharacter(char c, bool first) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) return letter;
    return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The scheme of `url` (empty when it has none); `rest` receives what follows its ":".
std::string schemeOf(std::string_view url, std::string_view* rest) {
    std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    for (std::size_t i = 0; i < colon; ++i) {
        if (!isSchemeCharacter(url[i], i == 0)) return {};
    }
    if (rest) *rest = url.substr(colon + 1);
    return std::string(url.substr(0, colon));
}

// nullopt when the text is not a URL: no scheme, white space or control characters, or an
// authority whose port is not a number.
std::optional<SplitURL> split(std::string_view url) {
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7F) return std::nullopt;
    }
    SplitURL parts;
    std::string_view rest;
    parts.scheme = schemeOf(url, &rest);
    if (parts.scheme.empty()) return std::nullopt;

    std::string_view path = rest;
    if (rest.substr(0, 2) == "//") {
        std::string_view afterSlashes = rest.substr(2);
        std::size_t authorityEnd = afterSlashes.find_first_of("/?#");
        std::string_view authority = afterSlashes.substr(0, authorityEnd);
        path =
            authorityEnd == std::string_view::npos ? std::string_view() : afterSlashes.substr(authorityEnd);
        if (std::size_t at = authority.rfind('@'); at != std::string_view::npos)
            authority = authority.substr(at + 1);
        std::string_view host = authority;
        std::string_view port;
        if (!authority.empty() && authority.front() == '[') {
            std::size_t close = authority.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            host = authority.substr(1, close - 1);
            std::string_view after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after.front() != ':') return std::nullopt;
                port = after.substr(1);
            }
        } else if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
        }
        if (!port.empty()) {
            if (port.size() > 9) return std::nullopt;
            long value = 0;
            for (char c : port) {
                if (c < '0' || c > '9') return std::nullopt;
                value = value * 10 + (c - '0');
            }
            parts.port = value;
        }
        parts.host = std::string(host);
    }
    // The path ends at the query or the fragment.
    parts.hasPath = !path.substr(0, path.find_first_of("?#")).empty();
    return parts;
}

const Regex& addressExpression() {
    // Scheme with "://", optional user information up to "@", the host with its port, and an
    // optional tail from "/", "?" or "#" to the next white space.
    static const Regex expression = [] {
        try {
            return Regex(R"(((?:https?|rtsps?)://)(?:[^\s/?#]*@)?([^/?#@\s]+)(?:[/?#]\S*)?)",
                         Regex::caseInsensitive);
        } catch (const RegexError&) {
            std::abort();  // a fixed pattern: failing to compile is a programming error
        }
    }();
    return expression;
}

const Regex& userInformationExpression() {
    // User name and password after the "://" of an address of any scheme. The scheme must start
    // where a word starts, which keeps the search linear in long runs of letters.
    static const Regex expression = [] {
        try {
            return Regex(R"((?<![A-Za-z0-9+.\-])([A-Za-z][A-Za-z0-9+.\-]*+://)[^\s/?#]*@)");
        } catch (const RegexError&) {
            std::abort();
        }
    }();
    return expression;
}

}  // namespace

std::string URLRedactor::redactURL(std::string_view url) {
    std::optional<SplitURL> parts = split(url);
    if (parts && parts->host && !parts->host->empty()) {
        std::string out = parts->scheme.empty() ? std::string("?") : parts->scheme;
        out += "://";
        const std::string& host = *parts->host;
        if (host.find(':') != std::string::npos && host.front() != '[') {
            out += "[" + host + "]";
        } else {
            out += host;
        }
        if (parts->port) out += ":" + std::to_string(*parts->port);
        if (parts->hasPath) out += "/" + std::string(kMarker);
        return out;
    }
    std::string scheme = schemeOf(url, nullptr);
    return (scheme.empty() ? std::string("?") : scheme) + "://" + std::string(kMarker);
}

std::string URLRedactor::redact(std::string_view text) {
    std::string input;
    // Every character has at least one byte, so a short text needs no count.
    if (text.size() > kMaximumTextLength && text::graphemeCount(text) > kMaximumTextLength) {
        input = text::prefixGraphemes(text, kMaximumTextLength) + "\xE2\x80\xA6";  // "…"
    } else {
        input = std::string(text);
    }
    if (!input.empty()) {
        std::optional<SplitURL> parts = split(input);
        if (parts && parts->host && !parts->host->empty()) return redactURL(input);
    }
    std::string redacted = addressExpression().replaceAll(input, "$1$2/" + std::string(kMarker));
    return userInformationExpression().replaceAll(redacted, "$1");
}

std::string redactedURLDescription(std::optional<std::string_view> url) {
    if (!url || url->empty()) {
        return "url=<nil> url_hash=none resource_kind=unknown path_ext=none path_depth=0 has_query=false";
    }
    std::string path;
    bool hasQuery = false;
    if (auto components = URLComponents::parse(*url)) {
        path = components->path;
        hasQuery = components->query && !components->query->empty();
    }

    std::string_view lastComponent = path;
    while (!lastComponent.empty() && lastComponent.back() == '/') lastComponent.remove_suffix(1);
    if (auto slash = lastComponent.rfind('/'); slash != std::string_view::npos) {
        lastComponent.remove_prefix(slash + 1);
    }
    std::string extension = "none";
    if (auto dot = lastComponent.rfind('.');
        dot != std::string_view::npos && dot + 1 < lastComponent.size()) {
        extension = text::lowercase(lastComponent.substr(dot + 1));
    }

    int depth = 0;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) ++depth;
        start = end + 1;
    }

    static constexpr std::string_view kSegmentExtensions[] = {"ts",  "m4s", "mp4", "aac",
                                                              "ac3", "ec3", "mp3", "vtt"};
    std::string kind = "resource";
    if (extension == "m3u8") {
        kind = "playlist";
    } else {
        for (auto segment : kSegmentExtensions) {
            if (extension == segment) kind = "segment";
        }
    }

    return "url=" + URLRedactor::redact(*url) + " url_hash=" + shortSHA256Hex(*url, 12) +
           " resource_kind=" + kind + " path_ext=" + extension + " path_depth=" + std::to_string(depth) +
           " has_query=" + (hasQuery ? "true" : "false");
}

}  // namespace quillmoor
