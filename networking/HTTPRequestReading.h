#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/MediaResourceResponder.h"

namespace quillmoor {

// Admission cap of one HTTP listener: at most `maxConnections` connections admitted and not yet
// ended. Safe from any thread.
class HTTPConnectionThrottle {
  public:
    static constexpr std::size_t kDefaultMaxConnections = 128;

    explicit HTTPConnectionThrottle(std::size_t maxConnections = kDefaultMaxConnections)
        : maxConnections_(maxConnections) {}

    // Takes a slot; false when every slot is taken.
    bool admit();
    // Frees a slot; never goes below zero.
    void release();
    std::size_t activeCount() const;

  private:
    const std::size_t maxConnections_;
    mutable std::mutex lock_;
    std::size_t activeCount_ = 0;
};

// The outcome of adding received bytes to a request head.
struct HTTPHeaderAccumulation {
    enum class Kind { complete, rejected, needsMoreData };
    Kind kind = Kind::needsMoreData;
    int statusCode = 0;
    std::string message;
};

// The largest request head (the bytes before the blank line) any listener here reads.
inline constexpr std::size_t kHTTPRequestHeadLimit = 16'384;

// Appends `bytes` to `accumulator` and looks for the blank line ending the head: complete when
// found with at most `limit` bytes before it; rejected (431) when found further on, or when more
// than `limit` bytes arrived without it; else more data is needed.
HTTPHeaderAccumulation accumulateRequestHeader(std::string_view bytes, std::string& accumulator,
                                               std::size_t limit);

// Where the head of `data` ends: the offset of its CR LF CR LF, or none.
std::optional<std::size_t> requestHeadEnd(std::string_view data);

// The reason phrase of a status code ("Unknown" for codes without one).
std::string httpStatusText(int statusCode);

// The request line and header lines of one request.
struct HTTPRequestHead {
    // False when the head is not UTF-8; nothing else is then filled.
    bool isUTF8 = true;
    // The request line split at blanks, empty pieces dropped.
    std::vector<std::string> requestLine;
    // Trimmed, lower-cased names; trimmed values; a later line replaces an earlier one.
    std::map<std::string, std::string> headers;
};

HTTPRequestHead parseHTTPRequestHead(std::string_view head);

// One request as the HTTP listener hands it on.
struct ParsedHTTPRequest {
    std::string method;
    std::string target;
    // `target` up to, not including, its first "?".
    std::string path;
    std::map<std::string, std::string> headers;
    std::string body;
    std::string clientIP;

    const std::string* header(const std::string& lowerCaseName) const {
        const auto found = headers.find(lowerCaseName);
        return found == headers.end() ? nullptr : &found->second;
    }
};

// The target up to its first "?".
std::string_view pathOfTarget(std::string_view target);

// A Content-Length value as a signed 64-bit decimal with an optional sign; 0 when missing,
// unparsable or out of range.
int64_t parseContentLength(const std::string* value);

// One complete response with the status line, Content-Type, Content-Length and Connection.
std::string formatHTTPResponse(int statusCode, std::string_view contentType, std::string_view body,
                               bool keepAlive);

// The text with ASCII capitals lowered (header names and scheme words).
std::string lowerCasedASCII(std::string text);

// Splits `path` at "/" dropping empty pieces.
std::vector<std::string> pathSegments(std::string_view path);

}  // namespace quillmoor
