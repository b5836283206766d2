#pragma once

// Serving media resources over HTTP the same way in every service: "/prefix.../<session>/<token>/
// <name>" paths, single byte ranges, the response heads of a whole file, a range, an
// unsatisfiable range or an in-memory body, content types by extension and URL host literals.
// Stateless; nothing here throws or logs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmoor {

struct MediaResourceByteRange {
    int64_t offset = 0;
    int64_t length = 0;
    bool operator==(const MediaResourceByteRange&) const = default;
};

struct MediaResourceHTTPResponseHead {
    int statusCode = 200;
    std::string reasonPhrase;
    std::vector<std::pair<std::string, std::string>> headers;
    bool operator==(const MediaResourceHTTPResponseHead&) const = default;
};

struct MediaResourceRangeRequest {
    enum class Kind { whole, partial, unsatisfiable };
    Kind kind = Kind::whole;
    MediaResourceByteRange range;  // partial only
    bool operator==(const MediaResourceRangeRequest&) const = default;
};

struct MediaResourcePath {
    std::string sessionID;
    std::string token;
    std::string resourceName;
    bool operator==(const MediaResourcePath&) const = default;
};

// A path segment that is not empty and holds only letters, marks and digits of any script, "-" and "_".
bool isSafeHTTPPathIdentifier(std::string_view text);
// The same, also allowing "." though not as the first character.
bool isSafeHTTPFileName(std::string_view text);

std::optional<MediaResourcePath> parseMediaResourcePath(std::string_view path,
                                                        const std::vector<std::string>& prefix);
MediaResourceRangeRequest parseByteRange(const std::optional<std::string>& header, int64_t fileSize);
std::pair<MediaResourceHTTPResponseHead, std::optional<MediaResourceByteRange>> makeFileResponse(
    bool isHEAD, const std::optional<std::string>& rangeHeader, int64_t fileSize,
    const std::string& contentType, const std::string& cacheControl);
std::pair<MediaResourceHTTPResponseHead, std::optional<std::string>> makeDataResponse(
    bool isHEAD, std::string data, const std::string& contentType);
std::string serializedResponseHead(const MediaResourceHTTPResponseHead& head);
std::optional<std::string> headerValue(std::string_view name,
                                       const std::vector<std::pair<std::string, std::string>>& headers);
std::string mimeType(std::string_view resourceName);
std::string urlHostLiteral(std::string_view host);

}  // namespace quillmoor
