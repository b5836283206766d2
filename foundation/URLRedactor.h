#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmoor {

// Strips what may be secret from addresses before they reach a log line: user names,
// passwords, paths, queries and fragments. Both operations are pure and safe from any thread.
struct URLRedactor {
    static constexpr std::size_t kMaximumTextLength = 4096;  // user-perceived characters
    static constexpr std::string_view kMarker = "<redacted>";

    // One URL: scheme, "://", host (IPv6 literals in brackets), ":" and port when given, then
    // "/<redacted>" when the URL has a path. A URL without a host gives scheme + "://<redacted>"
    // ("?" stands in for a missing scheme).
    static std::string redactURL(std::string_view url);

    // Any text: a whole URL with a host goes through redactURL; otherwise every http, https,
    // rtsp and rtsps address inside the text is reduced to scheme, host and port plus
    // "/<redacted>", and user names and passwords are removed from addresses of every other
    // scheme. Texts longer than kMaximumTextLength characters are cut to that length plus "…"
    // first.
    static std::string redact(std::string_view text);
};

// One log line about a URL that never shows its secrets: the redacted URL, a 12-digit hash of the
// full text (so lines about one source can be told from lines about another), and the kind,
// extension and depth of its path and whether it has a query. An absent or empty text gives a
// fixed line with "resource_kind=unknown".
std::string redactedURLDescription(std::optional<std::string_view> url);

}  // namespace quillmoor
