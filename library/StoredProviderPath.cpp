#include "library/StoredProviderPath.h"

#include "library/LocationUUID.h"

namespace quillmoor {

std::string_view StoredProviderPath::prefix(Scheme scheme) {
    switch (scheme) {
        case Scheme::s3:
            return "s3://";
        case Scheme::smb:
            return "smb://";
        case Scheme::dropbox:
            return "dropbox://";
        case Scheme::webdav:
            return "webdav://";
    }
    return {};
}

std::optional<StoredProviderPath> StoredProviderPath::parse(Scheme scheme, std::string_view text) {
    const std::string_view schemePrefix = prefix(scheme);
    if (!text.starts_with(schemePrefix)) return std::nullopt;
    std::string_view rest = text.substr(schemePrefix.size());
    const size_t slash = rest.find('/');
    const std::string_view locationPart = slash == std::string_view::npos ? rest : rest.substr(0, slash);
    const std::string_view remainder =
        slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    auto uuid = canonicalUUIDString(locationPart);
    if (!uuid) return std::nullopt;
    return StoredProviderPath{scheme, std::move(*uuid), std::string(remainder)};
}

std::optional<StoredProviderPath::Scheme> StoredProviderPath::schemeOf(std::string_view text) {
    for (Scheme scheme : {Scheme::s3, Scheme::smb, Scheme::dropbox, Scheme::webdav}) {
        if (text.starts_with(prefix(scheme))) return scheme;
    }
    return std::nullopt;
}

std::string StoredProviderPath::urlString() const {
    std::string text(prefix(scheme));
    text += locationID;
    text += '/';
    text += remainder;
    return text;
}

}  // namespace quillmoor
