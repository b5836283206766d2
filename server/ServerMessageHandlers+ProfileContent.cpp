#include <exception>

#include "foundation/WhitespaceTrimming.h"
#include "networking/ClientSessionManager.h"
#include "profiles/ProfileContentAuthorizer.h"
#include "profiles/ProfileContentPolicyResolver.h"
#include "server/ServerMessageHandlers.h"

namespace quillmoor {

namespace {

constexpr const char* kPhotosSentinel = "__photos__";
constexpr const char* kCameraSentinel = "camera:__profile_check__";
constexpr const char* kIPTVSentinel = "iptv:__profile_check__";

}  // namespace

std::optional<ClientSession> ServerMessageHandlers::signedInSession(const std::string& clientID) const {
    std::optional<ClientSession> session =
        sessionManager_ ? sessionManager_->session(clientID) : std::nullopt;
    if (!session || !session->isAuthenticated) return std::nullopt;
    return session;
}

ServerMessageHandlers::ActiveProfile ServerMessageHandlers::activeProfileIDForProfileContent(
    const std::optional<ClientSession>& session, const std::string& clientID,
    const std::string& context) const {
    if (!session || !session->isAuthenticated) return {};
    const std::string profileID =
        session->profileId ? trimmingWhitespaceAndNewlines(*session->profileId) : "";
    if (profileID.empty()) {
        logger_.warning("Profile content request without active profile: context=" + context +
                        " client=" + clientID.substr(0, 8));
        return {std::nullopt, ProfileContentAccessFailure::noActiveProfile};
    }
    return {profileID, std::nullopt};
}

ServerMessageHandlers::ActiveProfile ServerMessageHandlers::activeProfileIDForProfileContent(
    const std::string& clientID, const std::string& context) const {
    return activeProfileIDForProfileContent(
        sessionManager_ ? sessionManager_->session(clientID) : std::nullopt, clientID, context);
}

const char* ServerMessageHandlers::profileContentFailureText(ProfileContentAccessFailure failure) {
    return failure == ProfileContentAccessFailure::blocked ? kNotAvailableForProfile : kNoProfileSelected;
}

bool ServerMessageHandlers::isProfileContentAllowed(const std::string& profileID,
                                                    const ProfileContentReference& reference,
                                                    ProfileContentAuthorizationIntent intent,
                                                    const std::string& context) const {
    if (!profileContentAuthorizer_) return true;
    try {
        const ProfileContentPolicySnapshot snapshot =
            profileContentAuthorizer_->policyResolver().snapshot(profileID);
        if (!snapshot.restricts()) return true;
        if (profileContentAuthorizer_->isAllowed(reference, *snapshot.policy, snapshot, intent)) return true;
        logger_.debug("Profile content filtered: context=" + context + " profile=" + profileID);
        return false;
    } catch (const std::exception& error) {
        logger_.warning("Profile content filtering failed closed: context=" + context + " " +
                        "profile=" + profileID + " error=" + error.what());
        return false;
    }
}

bool ServerMessageHandlers::isPhotosContentAllowed(const std::string& profileID,
                                                   const std::string& context) const {
    return isProfileContentAllowed(profileID, ProfileContentReference::virtualPath(kPhotosSentinel),
                                   ProfileContentAuthorizationIntent::view, context);
}

bool ServerMessageHandlers::isCameraContentAllowed(const std::string& profileID,
                                                   const std::string& context) const {
    return isProfileContentAllowed(profileID, ProfileContentReference::virtualPath(kCameraSentinel),
                                   ProfileContentAuthorizationIntent::view, context);
}

bool ServerMessageHandlers::isIPTVContentAllowed(const std::string& profileID,
                                                 const std::string& context) const {
    return isProfileContentAllowed(profileID, ProfileContentReference::virtualPath(kIPTVSentinel),
                                   ProfileContentAuthorizationIntent::view, context);
}

bool ServerMessageHandlers::isProgramItemVisible(const ChannelMediaId& mediaId, const std::string& filePath,
                                                 const std::string& profileID,
                                                 const std::string& context) const {
    std::optional<ProfileContentReference> reference;
    switch (mediaId.type) {
        case ChannelMediaId::MediaType::movie:
            if (mediaId.mediaId > 0) {
                reference = ProfileContentReference::movieID(mediaId.mediaId);
            } else if (std::string path = trimmingWhitespaceAndNewlines(filePath); !path.empty()) {
                reference = ProfileContentReference::virtualPath(std::move(path));
            }
            break;
        case ChannelMediaId::MediaType::episode:
            reference = ProfileContentReference::episodeID(mediaId.mediaId);
            break;
        case ChannelMediaId::MediaType::song:
            reference = ProfileContentReference::songID(mediaId.mediaId);
            break;
    }
    if (!reference) return false;
    return isProfileContentAllowed(profileID, *reference, ProfileContentAuthorizationIntent::view, context);
}

}  // namespace quillmoor
