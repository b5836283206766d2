#include <charconv>
#include <regex>

#include "foundation/WhitespaceTrimming.h"
#include "profiles/ProfileContentAuthorizationStore.h"
#include "profiles/ProfileContentAuthorizer.h"

namespace quillmoor {

namespace {

constexpr std::string_view kPhotoLibrary = "__photos__";

// A decimal identifier above 0: an optional sign and digits only, within 64 bits.
std::optional<int64_t> positiveIdentifier(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end || value <= 0) return std::nullopt;
    return value;
}

}  // namespace

std::optional<ProfileContentVirtualPathKind> ProfileContentAuthorizer::classifyVirtualPath(
    std::string_view path) {
    using Kind = ProfileContentVirtualPathKind::Kind;
    if (path == kPhotoLibrary || path.starts_with("__photos__/")) {
        return ProfileContentVirtualPathKind{Kind::photoLibrary, 0, std::string(path)};
    }
    struct Prefix {
        std::string_view text;
        Kind kind;
        enum { number, trimmed, nonEmpty } form;
    };
    static constexpr Prefix kPrefixes[] = {
        {"trailer:", Kind::trailer, Prefix::number},
        {"youtube:", Kind::youtubeEpisode, Prefix::number},
        {"youtube-subscription-poster:", Kind::youtubeSubscriptionPoster, Prefix::trimmed},
        {"podcast:", Kind::podcastEpisode, Prefix::number},
        {"podcast-subscription-poster:", Kind::podcastSubscriptionPoster, Prefix::trimmed},
        {"iptv:", Kind::iptvChannel, Prefix::nonEmpty},
        {"radio:", Kind::radioStation, Prefix::nonEmpty},
        {"camera:", Kind::camera, Prefix::nonEmpty},
        {"iptv-logo:", Kind::iptvLogo, Prefix::trimmed},
        {"coverart:", Kind::coverArt, Prefix::number},
    };
    for (const Prefix& prefix : kPrefixes) {
        if (!path.starts_with(prefix.text)) continue;
        const std::string_view rest = path.substr(prefix.text.size());
        if (prefix.form == Prefix::number) {
            const std::optional<int64_t> identifier = positiveIdentifier(rest);
            if (!identifier) return std::nullopt;
            return ProfileContentVirtualPathKind{prefix.kind, *identifier, {}};
        }
        std::string trimmed = trimmingWhitespaceAndNewlines(rest);
        if (prefix.form == Prefix::nonEmpty && trimmed.empty()) return std::nullopt;
        return ProfileContentVirtualPathKind{prefix.kind, 0, std::move(trimmed)};
    }
    return std::nullopt;
}

bool ProfileContentAuthorizer::isVirtualPathAllowed(const std::string& path,
                                                    const StoredProfileAccessPolicy& policy,
                                                    const ProfileContentPolicySnapshot& snapshot,
                                                    Intent intent) const {
    using Kind = ProfileContentVirtualPathKind::Kind;
    if (const std::optional<ProfileContentVirtualPathKind> kind = classifyVirtualPath(path)) {
        switch (kind->kind) {
            case Kind::trailer:
                return isMovieAllowed(kind->number, policy, snapshot, intent);
            case Kind::youtubeEpisode:
                return policy.allowYouTube && isYouTubeEpisodePathAllowed(kind->number, policy);
            case Kind::youtubeSubscriptionPoster:
                return policy.allowYouTube;
            case Kind::podcastEpisode:
                return policy.allowPodcasts && isPodcastEpisodePathAllowed(kind->number, policy);
            case Kind::podcastSubscriptionPoster:
                return policy.allowPodcasts;
            case Kind::iptvChannel:
            case Kind::iptvLogo:
                return policy.allowIPTV;
            case Kind::radioStation:
                return policy.allowRadio;
            case Kind::camera:
                return policy.allowCameras;
            case Kind::photoLibrary:
                return policy.allowPhotos;
            case Kind::coverArt:
                return policy.allowMusic;
        }
        return false;
    }
    // A Blu-ray folder and each of its titles get the verdict of the folder.
    std::string libraryPath = path;
    if (libraryPath.ends_with("#bdmv")) {
        libraryPath.resize(libraryPath.size() - 5);
    } else {
        static const std::regex kTitleSuffix("#bdmv:title[0-9]+$");
        std::smatch match;
        if (std::regex_search(libraryPath, match, kTitleSuffix))
            libraryPath.resize(static_cast<std::size_t>(match.position(0)));
    }
    if (!parseVirtualPath_) return false;
    const std::optional<FileKey> location = parseVirtualPath_(libraryPath);
    if (!location) return false;
    return isFileAllowed(location->locationId, location->path, policy, snapshot, intent);
}

bool ProfileContentAuthorizer::isEpisodePathAllowed(int64_t episodeID,
                                                    const StoredProfileAccessPolicy& policy,
                                                    bool (*isKind)(const Episode&)) const {
    const std::optional<Episode> episode = store_->getEpisode(episodeID);
    if (!episode || !isKind(*episode)) return false;
    const std::optional<Show> show = store_->getShow(episode->showId);
    return show && isTVRatingAllowed(show->rating, policy);
}

bool ProfileContentAuthorizer::isYouTubeEpisodePathAllowed(int64_t episodeID,
                                                           const StoredProfileAccessPolicy& policy) const {
    return isEpisodePathAllowed(episodeID, policy, &isYouTubeEpisode);
}

bool ProfileContentAuthorizer::isPodcastEpisodePathAllowed(int64_t episodeID,
                                                           const StoredProfileAccessPolicy& policy) const {
    return isEpisodePathAllowed(episodeID, policy, &isPodcastEpisode);
}

}  // namespace quillmoor
