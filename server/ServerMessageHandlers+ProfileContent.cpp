#include <exception>
#include <functional>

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

ServerMessageHandlers::ProfileContentAccessResult ServerMessageHandlers::authorizeProfileContent(
    const std::string& clientID, const ProfileContentReference& reference,
    ProfileContentAuthorizationIntent intent, const std::string& context) const {
    const std::optional<ClientSession> session = signedInSession(clientID);
    if (!session || !profileContentAuthorizer_) return {};
    const ActiveProfile active = activeProfileIDForProfileContent(session, clientID, context);
    if (active.failure) return {active.failure, std::nullopt};
    const std::string& profileID = *active.profileID;
    const std::string client = clientID.substr(0, 8);
    try {
        const ProfileContentPolicySnapshot snapshot =
            profileContentAuthorizer_->policyResolver().snapshot(profileID);
        if (snapshot.restricts() &&
            !profileContentAuthorizer_->isAllowed(reference, *snapshot.policy, snapshot, intent)) {
            logger_.info("Profile content request denied: context=" + context + " client=" + client +
                         " profile=" + profileID);
            return {ProfileContentAccessFailure::blocked, std::nullopt};
        }
    } catch (const std::exception& error) {
        logger_.warning("Profile content authorization failed closed: context=" + context +
                        " client=" + client + " profile=" + profileID + " error=" + error.what());
        return {ProfileContentAccessFailure::blocked, std::nullopt};
    }
    return {std::nullopt, ProfileContentSessionMetadata{profileID, reference, intent}};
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

namespace quillmoor {

namespace {

// Runs `stop` for every running session of the profile that `mustStop` refuses.
std::vector<std::string> stopRefusedSessions(
    const std::function<std::vector<ProfileContentSessionRecord>()>& sessions,
    const std::function<void(const std::string&)>& stop, const std::string& profileID,
    const std::function<bool(const ProfileContentSessionMetadata&)>& mustStop) {
    std::vector<std::string> stopped;
    if (!sessions || !stop) return stopped;
    for (const ProfileContentSessionRecord& record : sessions()) {
        if (record.metadata.profileID != profileID || !mustStop(record.metadata)) continue;
        stop(record.sessionID);
        stopped.push_back(record.sessionID);
    }
    return stopped;
}

}  // namespace

bool ServerMessageHandlers::shouldStopProfileContentSession(const ProfileContentSessionMetadata& metadata,
                                                            const std::string& context) const {
    return !isProfileContentAllowed(metadata.profileID, metadata.reference, metadata.intent, context);
}

std::vector<std::string> ServerMessageHandlers::stopDisallowedPlaybackSessions(const std::string& profileID) {
    return stopRefusedSessions(profileContentPlaybackSessions_, playbackSessionStopper_, profileID,
                               [this](const ProfileContentSessionMetadata& metadata) {
                                   return shouldStopProfileContentSession(metadata, "policy_change.playback");
                               });
}

std::vector<std::string> ServerMessageHandlers::stopDisallowedSourceFileStreams(
    const std::string& profileID) {
    return stopRefusedSessions(profileContentSourceFileStreams_, sourceFileStreamStopper_, profileID,
                               [this](const ProfileContentSessionMetadata& metadata) {
                                   return shouldStopProfileContentSession(metadata,
                                                                          "policy_change.source_file");
                               });
}

ServerMessageHandlers::ProfilePolicyInvalidationSummary
ServerMessageHandlers::invalidateProfilePolicyDependentState(const std::string& profileID) {
    ProfilePolicyInvalidationSummary summary;
    const std::string profile = trimmingWhitespaceAndNewlines(profileID);
    if (profile.empty()) return summary;
    if (profileContentAuthorizer_) {
        ProfileContentPolicyResolver& resolver = profileContentAuthorizer_->policyResolver();
        resolver.invalidate(profile);
        try {
            summary.policyHash = resolver.snapshot(profile).hash;
        } catch (const std::exception& error) {
            logger_.warning("Failed to resolve fresh profile policy hash after invalidation: profile=" +
                            profile + " error=" + error.what());
        }
    }
    // No recommendation engine is part of this build, so there are no preference sessions to drop.
    summary.playbackStopped = stopDisallowedPlaybackSessions(profile);
    summary.sourceStreamsStopped = stopDisallowedSourceFileStreams(profile);
    logger_.info("Profile policy invalidated dependent state: profile=" + profile +
                 " policyHash=" + summary.policyHash.value_or("nil") +
                 " playbackStopped=" + std::to_string(summary.playbackStopped.size()) +
                 " sourceStreamsStopped=" + std::to_string(summary.sourceStreamsStopped.size()) +
                 " recommendationsInvalidated=" + std::to_string(summary.recommendationsInvalidated.size()));
    return summary;
}

}  // namespace quillmoor
