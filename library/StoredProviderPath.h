#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmoor {

// The text under which every store remembers a file on a remote location: a scheme prefix, the
// location's UUID (upper case when printed, either case when parsed), "/", and the remainder (an
// object key or a path relative to the location root). Any other text is an absolute local path.
//
// Parsing: the prefix is compared exactly; the rest is split at its first "/" only; the part before
// must be a UUID; the remainder is taken verbatim (no decoding, trimming or component checks).
struct StoredProviderPath {
    enum class Scheme { s3, smb, dropbox, webdav };

    Scheme scheme = Scheme::s3;
    // Canonical upper-case UUID text.
    std::string locationID;
    std::string remainder;

    static std::string_view prefix(Scheme scheme);
    // nullopt when the text does not begin with the scheme's prefix or its location part is not a UUID.
    static std::optional<StoredProviderPath> parse(Scheme scheme, std::string_view text);
    // The scheme whose prefix begins the text, if any.
    static std::optional<Scheme> schemeOf(std::string_view text);

    std::string urlString() const;

    bool operator==(const StoredProviderPath&) const = default;
};

// The four stored path records; their remainder is the object key (S3) or the relative path.
template <StoredProviderPath::Scheme S>
struct SchemeStoredPath {
    std::string locationID;
    std::string remainder;

    static std::optional<SchemeStoredPath> parse(std::string_view text) {
        auto parsed = StoredProviderPath::parse(S, text);
        if (!parsed) return std::nullopt;
        return SchemeStoredPath{std::move(parsed->locationID), std::move(parsed->remainder)};
    }
    std::string urlString() const { return StoredProviderPath{S, locationID, remainder}.urlString(); }

    bool operator==(const SchemeStoredPath&) const = default;
};

using S3Path = SchemeStoredPath<StoredProviderPath::Scheme::s3>;
using SMBPath = SchemeStoredPath<StoredProviderPath::Scheme::smb>;
using DropboxPath = SchemeStoredPath<StoredProviderPath::Scheme::dropbox>;
using WebDAVPath = SchemeStoredPath<StoredProviderPath::Scheme::webdav>;

}  // namespace quillmoor
