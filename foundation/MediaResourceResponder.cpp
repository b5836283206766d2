#include "foundation/MediaResourceResponder.h"

#include <algorithm>
#include <charconv>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace quillmoor {

namespace {

std::string_view trimmed(std::string_view text) {
    auto isSpace = [](unsigned char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

std::string lowered(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return lower;
}

// A signed 64-bit decimal with an optional sign; none for any other character or an overflow.
std::optional<int64_t> parseInteger(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    int64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

// Every Unicode scalar of `text` is a letter, mark or digit of any script (general categories L, M
// and N), "-", "_" or, when `allowDot`, "."; invalid UTF-8 fails.
bool allScalarsAllowed(std::string_view text, bool allowDot) {
    if (text.empty()) return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t offset = 0;
    while (offset < length) {
        UChar32 scalar = 0;
        U8_NEXT(bytes, offset, length, scalar);
        if (scalar < 0) return false;
        if (scalar == '-' || scalar == '_' || (allowDot && scalar == '.')) continue;
        if ((U_GET_GC_MASK(scalar) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) == 0) return false;
    }
    return true;
}

MediaResourceRangeRequest unsatisfiable() {
    return {MediaResourceRangeRequest::Kind::unsatisfiable, {}};
}

}  // namespace

bool isSafeHTTPPathIdentifier(std::string_view text) {
    return allScalarsAllowed(text, false);
}

bool isSafeHTTPFileName(std::string_view text) {
    return !text.starts_with('.') && allScalarsAllowed(text, true);
}

std::optional<MediaResourcePath> parseMediaResourcePath(std::string_view path,
                                                        const std::vector<std::string>& prefix) {
    if (path.empty() || path.front() != '/') return std::nullopt;
    std::vector<std::string_view> pieces;
    std::string_view rest = path.substr(1);
    while (true) {
        const auto slash = rest.find('/');
        pieces.push_back(rest.substr(0, slash));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    if (std::any_of(pieces.begin(), pieces.end(), [](auto piece) { return piece.empty(); }))
        return std::nullopt;
    if (pieces.size() != prefix.size() + 3) return std::nullopt;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (pieces[i] != prefix[i]) return std::nullopt;
    }
    const auto n = prefix.size();
    if (!isSafeHTTPPathIdentifier(pieces[n]) || !isSafeHTTPPathIdentifier(pieces[n + 1]) ||
        !isSafeHTTPFileName(pieces[n + 2])) {
        return std::nullopt;
    }
    return MediaResourcePath{std::string(pieces[n]), std::string(pieces[n + 1]), std::string(pieces[n + 2])};
}

MediaResourceRangeRequest parseByteRange(const std::optional<std::string>& header, int64_t fileSize) {
    if (!header) return {};
    const auto value = trimmed(*header);
    if (value.empty()) return {};
    if (fileSize < 1) return unsatisfiable();
    if (!lowered(value).starts_with("bytes=")) return unsatisfiable();
    const auto set = value.substr(6);
    if (set.find(',') != std::string_view::npos) return unsatisfiable();
    const auto dash = set.find('-');
    if (dash == std::string_view::npos) return unsatisfiable();
    const auto first = trimmed(set.substr(0, dash));
    const auto last = trimmed(set.substr(dash + 1));
    if (!first.empty()) {
        const auto start = parseInteger(first);
        if (!start || *start < 0 || *start >= fileSize) return unsatisfiable();
        int64_t end = fileSize - 1;
        if (!last.empty()) {
            const auto parsed = parseInteger(last);
            if (!parsed || *parsed < *start) return unsatisfiable();
            end = std::min(*parsed, fileSize - 1);
        }
        return {MediaResourceRangeRequest::Kind::partial, {*start, end - *start + 1}};
    }
    if (last.empty()) return unsatisfiable();
    const auto count = parseInteger(last);
    if (!count || *count < 1) return unsatisfiable();
    const int64_t n = std::min(*count, fileSize);
    return {MediaResourceRangeRequest::Kind::partial, {fileSize - n, n}};
}

std::pair<MediaResourceHTTPResponseHead, std::optional<MediaResourceByteRange>> makeFileResponse(
    bool isHEAD, const std::optional<std::string>& rangeHeader, int64_t fileSize,
    const std::string& contentType, const std::string& cacheControl) {
    const int64_t size = std::max<int64_t>(0, fileSize);
    const auto request = parseByteRange(rangeHeader, fileSize);
    MediaResourceHTTPResponseHead head;
    switch (request.kind) {
        case MediaResourceRangeRequest::Kind::unsatisfiable:
            head = {416,
                    "Range Not Satisfiable",
                    {{"Accept-Ranges", "bytes"},
                     {"Content-Range", "bytes */" + std::to_string(size)},
                     {"Content-Length", "0"},
                     {"Connection", "keep-alive"}}};
            return {head, std::nullopt};
        case MediaResourceRangeRequest::Kind::whole:
            head = {200,
                    "OK",
                    {{"Content-Type", contentType},
                     {"Content-Length", std::to_string(size)},
                     {"Accept-Ranges", "bytes"},
                     {"Cache-Control", cacheControl},
                     {"Connection", "keep-alive"}}};
            if (isHEAD) return {head, std::nullopt};
            return {head, MediaResourceByteRange{0, size}};
        case MediaResourceRangeRequest::Kind::partial: {
            const auto& range = request.range;
            head = {206,
                    "Partial Content",
                    {{"Content-Type", contentType},
                     {"Content-Length", std::to_string(range.length)},
                     {"Accept-Ranges", "bytes"},
                     {"Content-Range", "bytes " + std::to_string(range.offset) + "-" +
                                           std::to_string(range.offset + range.length - 1) + "/" +
                                           std::to_string(fileSize)},
                     {"Cache-Control", cacheControl},
                     {"Connection", "keep-alive"}}};
            if (isHEAD) return {head, std::nullopt};
            return {head, range};
        }
    }
    return {head, std::nullopt};
}

std::pair<MediaResourceHTTPResponseHead, std::optional<std::string>> makeDataResponse(
    bool isHEAD, std::string data, const std::string& contentType) {
    MediaResourceHTTPResponseHead head{200,
                                       "OK",
                                       {{"Content-Type", contentType},
                                        {"Content-Length", std::to_string(data.size())},
                                        {"Accept-Ranges", "bytes"},
                                        {"Cache-Control", "no-cache"},
                                        {"Connection", "keep-alive"}}};
    if (isHEAD) return {head, std::nullopt};
    return {head, std::move(data)};
}

std::string serializedResponseHead(const MediaResourceHTTPResponseHead& head) {
    std::string text = "HTTP/1.1 " + std::to_string(head.statusCode) + " " + head.reasonPhrase + "\r\n";
    for (const auto& [name, value] : head.headers) text += name + ": " + value + "\r\n";
    return text + "\r\n";
}

std::optional<std::string> headerValue(std::string_view name,
                                       const std::vector<std::pair<std::string, std::string>>& headers) {
    const auto wanted = lowered(name);
    for (const auto& [key, value] : headers) {
        if (lowered(key) == wanted) return value;
    }
    return std::nullopt;
}

std::string mimeType(std::string_view resourceName) {
    if (const auto slash = resourceName.rfind('/'); slash != std::string_view::npos) {
        resourceName.remove_prefix(slash + 1);
    }
    const auto dot = resourceName.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    const auto extension = lowered(resourceName.substr(dot + 1));
    static const std::pair<const char*, const char*> table[] = {
        {"mp4", "video/mp4"},          {"m4v", "video/mp4"},
        {"mov", "video/quicktime"},    {"m3u8", "application/vnd.apple.mpegurl"},
        {"ts", "video/MP2T"},          {"m4s", "video/iso.segment"},
        {"mp4s", "video/iso.segment"}, {"vtt", "text/vtt"},
        {"webvtt", "text/vtt"},        {"aac", "audio/aac"},
        {"ac3", "audio/ac3"},          {"ec3", "audio/eac3"},
    };
    for (const auto& [key, type] : table) {
        if (extension == key) return type;
    }
    return "application/octet-stream";
}

std::string urlHostLiteral(std::string_view host) {
    host = trimmed(host);
    while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
    while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
    if (host.empty()) return "127.0.0.1";
    if (host.find(':') == std::string_view::npos) return std::string(host);
    std::string literal = "[";
    for (char c : host) literal += c == '%' ? std::string("%25") : std::string(1, c);
    return literal + "]";
}

}  // namespace quillmoor
