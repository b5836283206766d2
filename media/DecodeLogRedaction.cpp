#include "media/DecodeLogRedaction.h"

#include <optional>

#include "foundation/Regex.h"
#include "foundation/Text.h"

namespace quillmoor {

namespace {

struct URLParts {
    std::string scheme;
    std::string host;
    std::optional<std::string> port;
    std::string path;
    bool hasQuery = false;
    bool hasFragment = false;
};

std::optional<URLParts> parseURL(std::string_view url) {
    const size_t separator = url.find("://");
    if (separator == std::string_view::npos || separator == 0) return std::nullopt;
    URLParts parts;
    parts.scheme = text::lowercase(url.substr(0, separator));
    std::string_view rest = url.substr(separator + 3);
    if (rest.empty()) return std::nullopt;
    if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
        parts.hasFragment = true;
        rest = rest.substr(0, hash);
    }
    if (const size_t query = rest.find('?'); query != std::string_view::npos) {
        parts.hasQuery = true;
        rest = rest.substr(0, query);
    }
    const size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    if (slash != std::string_view::npos) parts.path = std::string(rest.substr(slash));
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority = authority.substr(at + 1);
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        parts.host = std::string(authority.substr(0, close + 1));
        authority = authority.substr(close + 1);
        if (!authority.empty()) {
            if (authority.front() != ':') return std::nullopt;
            parts.port = std::string(authority.substr(1));
        }
    } else if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        parts.host = std::string(authority.substr(0, colon));
        parts.port = std::string(authority.substr(colon + 1));
    } else {
        parts.host = std::string(authority);
    }
    if (parts.port) {
        if (parts.port->empty()) {
            parts.port.reset();
        } else {
            for (char c : *parts.port)
                if (c < '0' || c > '9') return std::nullopt;
        }
    }
    if (parts.host.empty() && parts.path.empty() && !parts.hasQuery && !parts.hasFragment)
        return std::nullopt;
    return parts;
}

}  // namespace

std::string redactStreamURL(std::string_view url) {
    std::string tail;
    while (!url.empty() && std::string_view(".,;:!?)}").find(url.back()) != std::string_view::npos) {
        tail.insert(tail.begin(), url.back());
        url.remove_suffix(1);
    }
    const auto parts = url.empty() ? std::nullopt : parseURL(url);
    if (!parts || (parts->scheme != "http" && parts->scheme != "https" && parts->scheme != "rtsp" &&
                   parts->scheme != "rtsps"))
        return "<redacted-http-url>" + tail;
    std::string host = parts->host.empty() ? "?" : parts->host;
    if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
    std::string result = parts->scheme + "://" + host;
    if (parts->port) result += ":" + *parts->port;
    if (parts->path == "/")
        result += "/";
    else if (!parts->path.empty())
        result += "/<redacted-path>";
    if (parts->hasQuery) result += "?<redacted-query>";
    if (parts->hasFragment) result += "#<redacted-fragment>";
    return result + tail;
}

std::string redactForLog(std::string_view input) {
    std::string text(input);
    if (text.find("user-id=") != std::string::npos || text.find("user-pw=") != std::string::npos) {
        static const Regex credentials(R"re((user-(?:id|pw)=)"(?:[^"\\]|\\.)*")re");
        text = credentials.replaceAll(text, "$1\"<redacted>\"");
    }
    const std::string lowered = text::lowercase(text);
    bool hasURL = false;
    for (const char* prefix : {"http://", "https://", "rtsp://", "rtsps://"})
        hasURL = hasURL || lowered.find(prefix) != std::string::npos;
    if (!hasURL) return text;
    static const Regex urls(R"re((?:https?|rtsps?)://[^\s"'<>\\]+)re", Regex::caseInsensitive);
    const auto matches = urls.allMatches(text);
    for (auto match = matches.rbegin(); match != matches.rend(); ++match)
        text.replace(match->offset(), match->length(), redactStreamURL(match->text()));
    return text;
}

}  // namespace quillmoor
