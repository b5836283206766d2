#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmoor {

// The parts of an absolute URL (RFC 3986), as libcurl's URL parser reads them. Parts are kept in
// their URL-encoded form; `host` keeps the brackets of an IPv6 literal, without its zone.
struct URLComponents {
    std::string scheme;  // lower-case
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::string host;         // empty when the URL has none
    std::optional<int> port;  // only when the URL names one
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // Parses an absolute URL of any scheme; nullopt when it is not one.
    static std::optional<URLComponents> parse(std::string_view url);

    // Resolves `reference` (absolute or relative, as in a Location header) against the absolute
    // URL `base`; nullopt when either cannot be read.
    static std::optional<std::string> resolve(std::string_view base, std::string_view reference);
};

}  // namespace quillmoor
