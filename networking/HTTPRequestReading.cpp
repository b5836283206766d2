#include "networking/HTTPRequestReading.h"

#include <charconv>
#include <limits>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "foundation/DecimalText.h"
#include "foundation/WhitespaceTrimming.h"

namespace quillmoor {

bool HTTPConnectionThrottle::admit() {
    std::lock_guard lock(lock_);
    if (activeCount_ >= maxConnections_) return false;
    ++activeCount_;
    return true;
}

void HTTPConnectionThrottle::release() {
    std::lock_guard lock(lock_);
    if (activeCount_ > 0) --activeCount_;
}

std::size_t HTTPConnectionThrottle::activeCount() const {
    std::lock_guard lock(lock_);
    return activeCount_;
}

std::optional<std::size_t> requestHeadEnd(std::string_view data) {
    const std::size_t found = data.find("\r\n\r\n");
    if (found == std::string_view::npos) return std::nullopt;
    return found;
}

HTTPHeaderAccumulation accumulateRequestHeader(std::string_view bytes, std::string& accumulator,
                                               std::size_t limit) {
    accumulator.append(bytes);
    const HTTPHeaderAccumulation tooLarge{HTTPHeaderAccumulation::Kind::rejected, 431, httpStatusText(431)};
    const std::optional<std::size_t> end = requestHeadEnd(accumulator);
    if (!end) {
        if (accumulator.size() > limit) return tooLarge;
        return {};
    }
    if (*end > limit) return tooLarge;
    return {HTTPHeaderAccumulation::Kind::complete, 0, {}};
}

std::string httpStatusText(int statusCode) {
    switch (statusCode) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 413:
            return "Payload Too Large";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Unknown";
    }
}

namespace {

bool isValidUTF8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t offset = 0;
    while (offset < length) {
        UChar32 scalar = 0;
        U8_NEXT(bytes, offset, length, scalar);
        if (scalar < 0) return false;
    }
    return true;
}

}  // namespace

std::string lowerCasedASCII(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::vector<std::string> pathSegments(std::string_view path) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        if (end > start) pieces.emplace_back(path.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return pieces;
}

HTTPRequestHead parseHTTPRequestHead(std::string_view head) {
    HTTPRequestHead parsed;
    if (!isValidUTF8(head)) {
        parsed.isUTF8 = false;
        return parsed;
    }
    std::size_t lineStart = 0;
    bool first = true;
    while (lineStart <= head.size()) {
        const std::size_t lineEnd = head.find("\r\n", lineStart);
        const std::string_view line = head.substr(
            lineStart, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - lineStart);
        if (first) {
            first = false;
            std::size_t start = 0;
            while (start < line.size()) {
                const std::size_t blank = line.find(' ', start);
                const std::size_t end = blank == std::string_view::npos ? line.size() : blank;
                if (end > start) parsed.requestLine.emplace_back(line.substr(start, end - start));
                start = end + 1;
            }
        } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
            parsed.headers.insert_or_assign(
                lowerCasedASCII(trimmingWhitespaceAndNewlines(line.substr(0, colon))),
                trimmingWhitespaceAndNewlines(line.substr(colon + 1)));
        }
        if (lineEnd == std::string_view::npos) break;
        lineStart = lineEnd + 2;
    }
    return parsed;
}

std::string_view pathOfTarget(std::string_view target) {
    return target.substr(0, target.find('?'));
}

int64_t parseContentLength(const std::string* value) {
    if (!value) return 0;
    std::string_view text = *value;
    if (text.starts_with('+')) text.remove_prefix(1);
    int64_t result = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
    return result;
}

std::string formatHTTPResponse(int statusCode, std::string_view contentType, std::string_view body,
                               bool keepAlive) {
    std::string response = "HTTP/1.1 ";
    appendDecimal(response, statusCode);
    response += " " + httpStatusText(statusCode) + "\r\nContent-Type: ";
    response += contentType;
    response += "\r\nContent-Length: ";
    appendDecimal(response, body.size());
    response += keepAlive ? "\r\nConnection: keep-alive\r\n\r\n" : "\r\nConnection: close\r\n\r\n";
    response += body;
    return response;
}

}  // namespace quillmoor
