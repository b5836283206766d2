// Profile requests: listing, reading the active profile, creating, renaming, deleting and choosing
// profiles, their pass codes, and the built-in avatars.

#include <boost/asio/post.hpp>

#include "foundation/Text.h"
#include "foundation/UUID.h"
#include "foundation/WhitespaceTrimming.h"
#include "networking/AuthenticationThrottler.h"
#include "networking/ClientSessionManager.h"
#include "networking/IdentifierPrefix.h"
#include "networking/NetworkingCoordinator.h"
#include "networking/ProfileSessionResolver.h"
#include "profiles/ProfileAvatarCatalog.h"
#include "profiles/ProfileIconPool.h"
#include "server/DevicesManager.h"
#include "server/ServerMessageHandlers.h"
#include "store/DataStore.h"

namespace quillmoor {

namespace {

constexpr const char* kLibraryDataNotAvailable = "Library data not available";
constexpr const char* kAdminPrivilegesRequired = "Admin privileges required";
constexpr const char* kProfileIDRequired = "Profile id is required";
constexpr const char* kProfileNameLength = "Profile name must be 1-100 characters";
constexpr const char* kUnableToChooseProfile = "Unable to choose profile";
constexpr const char* kProfilePasscodeKeyPrefix = "profile-passcode|";
constexpr const char* kUnknownAddress = "unknown";
constexpr const char* kAvatarContentType = "image/png";
constexpr std::size_t kProfileNameLimit = 100;
// Longest client-sent avatar id repeated in a log line, in characters.
constexpr std::size_t kLoggedIDLimit = 64;

template <class Response>
Response refusal(const std::string& message) {
    Response response;
    response.set_error_message(message);
    return response;
}

bool isValidProfileName(const std::string& trimmedName) {
    const std::size_t length = text::graphemeCount(trimmedName);
    return length >= 1 && length <= kProfileNameLimit;
}

}  // namespace

// --- Summaries -------------------------------------------------------------------------------------

pb::ProfileInfo ServerMessageHandlers::profileInfo(const Profile& profile) {
    pb::ProfileInfo info;
    info.set_id(profile.id);
    info.set_name(profile.name);
    info.set_icon_name(ProfileAvatarCatalog::resolvedAvatarID(profile.iconName, profile.id));
    info.set_created_at_unix(static_cast<int64_t>(profile.createdAt));
    info.set_updated_at_unix(static_cast<int64_t>(profile.updatedAt));
    info.set_is_password_protected(profile.isPasswordProtected);
    info.set_has_content_restrictions(profile.hasContentRestrictions);
    return info;
}

std::vector<pb::ProfileInfo> ServerMessageHandlers::profileInfos(const std::vector<Profile>& profiles) {
    std::vector<pb::ProfileInfo> infos;
    infos.reserve(profiles.size());
    for (const Profile& profile : profiles) {
        pb::ProfileInfo info = profileInfo(profile);
        info.set_content_policy_hash(profileContentPolicyHash(profile.id).value_or(""));
        infos.push_back(std::move(info));
    }
    return infos;
}

// --- List, active, create, update, delete ----------------------------------------------------------

MessageEnvelope ServerMessageHandlers::handleListProfilesRequest(const pb::ListProfilesRequest&,
                                                                 const MessageEnvelope& envelope,
                                                                 const std::string& clientID) {
    using Response = pb::ListProfilesResponse;
    const std::optional<ClientSession> session = sessionManager_->session(clientID);
    if (!session || !session->isAuthenticated) return makeResponseEnvelope(envelope, refusal<Response>(kAuthenticationRequired));
    if (!dataStore_) return makeResponseEnvelope(envelope, refusal<Response>(kLibraryDataNotAvailable));
    try {
        const std::vector<Profile> profiles = dataStore_->listProfiles();
        Response response;
        for (pb::ProfileInfo& info : profileInfos(profiles)) *response.add_profiles() = std::move(info);
        return makeResponseEnvelope(envelope, std::move(response));
    } catch (const std::exception& error) {
        logger_.error(std::string("List profiles failed: ") + error.what());
        return makeResponseEnvelope(envelope, refusal<Response>(std::string("Failed to list profiles: ") + error.what()));
    }
}

MessageEnvelope ServerMessageHandlers::handleGetActiveProfileRequest(const pb::GetActiveProfileRequest&,
                                                                     const MessageEnvelope& envelope,
                                                                     const std::string& clientID) {
    using Response = pb::GetActiveProfileResponse;
    const std::optional<ClientSession> session = sessionManager_->session(clientID);
    if (!session || !session->isAuthenticated) return makeResponseEnvelope(envelope, refusal<Response>(kAuthenticationRequired));
    if (!dataStore_) return makeResponseEnvelope(envelope, refusal<Response>(kLibraryDataNotAvailable));
    if (!session->profileId) return makeResponseEnvelope(envelope, refusal<Response>(kNoProfileSelected));
    try {
        const std::optional<Profile> profile = dataStore_->getProfile(*session->profileId);
        if (!profile) {
            return makeResponseEnvelope(envelope, refusal<Response>("Profile not found: " + *session->profileId));
        }
        Response response;
        *response.mutable_profile() = profileInfo(*profile);
        response.mutable_profile()->set_content_policy_hash(profileContentPolicyHash(profile->id).value_or(""));
        return makeResponseEnvelope(envelope, std::move(response));
    } catch (const std::exception& error) {
        logger_.error(std::string("Get active profile failed: ") + error.what());
        return makeResponseEnvelope(envelope,
                                    refusal<Response>(std::string("Failed to fetch active profile: ") + error.what()));
    }
}

MessageEnvelope ServerMessageHandlers::handleCreateProfileRequest(const pb::CreateProfileRequest& request,
                                                                  const MessageEnvelope& envelope,
                                                                  const std::string& clientID) {
    using Response = pb::CreateProfileResponse;
    const std::optional<ClientSession> session = sessionManager_->session(clientID);
    if (!session || !session->isAuthenticated) return makeResponseEnvelope(envelope, refusal<Response>(kAuthenticationRequired));
    if (!dataStore_) return makeResponseEnvelope(envelope, refusal<Response>(kLibraryDataNotAvailable));
    if (!isAdminDevice(session->deviceIdentifier)) {
        return makeResponseEnvelope(envelope, refusal<Response>(kAdminPrivilegesRequired));
    }
    const std::string name = trimmingWhitespaceAndNewlines(request.name());
    if (!isValidProfileName(name)) return makeResponseEnvelope(envelope, refusal<Response>(kProfileNameLength));
    const std::string id = randomUUIDString();
    const std::string avatar = ProfileAvatarCatalog::resolvedAvatarID(request.icon_name(), id);
    try {
        const Profile profile = dataStore_->createProfile(id, name, avatar);
        Response response;
        *response.mutable_profile() = profileInfo(profile);
        response.mutable_profile()->set_content_policy_hash(profileContentPolicyHash(profile.id).value_or(""));
        return makeResponseEnvelope(envelope, std::move(response));
    } catch (const std::exception& error) {
        logger_.error(std::string("Create profile failed: ") + error.what());
        return makeResponseEnvelope(envelope,
                                    refusal<Response>(std::string("Failed to create profile: ") + error.what()));
    }
}

MessageEnvelope ServerMessageHandlers::handleUpdateProfileRequest(const pb::UpdateProfileRequest& request,
                                                                  const MessageEnvelope& envelope,
                                                                  const std::string& clientID) {
    using Response = pb::UpdateProfileResponse;
    const std::optional<ClientSession> session = sessionManager_->session(clientID);
    if (!session || !session->isAuthenticated) return makeResponseEnvelope(envelope, refusal<Response>(kAuthenticationRequired));
    if (!dataStore_) return makeResponseEnvelope(envelope, refusal<Response>(kLibraryDataNotAvailable));
    const std::string id = trimmingWhitespaceAndNewlines(request.id());
    if (id.empty()) return makeResponseEnvelope(envelope, refusal<Response>(kProfileIDRequired));
    // An administrator may rename any profile; anyone else only the one active in their session.
    if (!isAdminDevice(session->deviceIdentifier)) {
        if (!session->profileId || session->profileId->empty()) {
            return makeResponseEnvelope(envelope, refusal<Response>(kNoProfileSelected));
        }
        if (*session->profileId != id) return makeResponseEnvelope(envelope, refusal<Response>(kAdministratorRequired));
    }
    const std::string name = trimmingWhitespaceAndNewlines(request.name());
    if (!isValidProfileName(name)) return makeResponseEnvelope(envelope, refusal<Response>(kProfileNameLength));
    try {
        const std::string requestedAvatar = trimmingWhitespaceAndNewlines(request.icon_name());
        std::string avatar;
        if (!requestedAvatar.empty()) {
            avatar = ProfileAvatarCatalog::resolvedAvatarID(requestedAvatar, id);
        } else {
            // No new avatar: the stored one stays.
            const std::optional<Profile> stored = dataStore_->getProfile(id);
            avatar = ProfileAvatarCatalog::resolvedAvatarID(
                stored ? std::optional<std::string>(stored->iconName) : std::nullopt, id);
        }
        const Profile profile = dataStore_->updateProfile(id, name, avatar);
        Response response;
        *response.mutable_profile() = profileInfo(profile);
        response.mutable_profile()->set_content_policy_hash(profileContentPolicyHash(profile.id).value_or(""));
        return makeResponseEnvelope(envelope, std::move(response));
    } catch (const std::exception& error) {
        logger_.error(std::string("Update profile failed: ") + error.what());
        return makeResponseEnvelope(envelope,
                                    refusal<Response>(std::string("Failed to update profile: ") + error.what()));
    }
}

MessageEnvelope ServerMessageHandlers::handleDeleteProfileRequest(const pb::DeleteProfileRequest& request,
                                                                  const MessageEnvelope& envelope,
                                                                  const std::string& clientID) {
    using Response = pb::DeleteProfileResponse;
    const std::optional<ClientSession> session = sessionManager_->session(clientID);
    if (!session || !session->isAuthenticated) return makeResponseEnvelope(envelope, refusal<Response>(kAuthenticationRequired));
    if (!dataStore_) return makeResponseEnvelope(envelope, refusal<Response>(kLibraryDataNotAvailable));
    if (!isAdminDevice(session->deviceIdentifier)) {
        return makeResponseEnvelope(envelope, refusal<Response>(kAdminPrivilegesRequired));
    }
    // The id is used exactly as received.
    const std::string& id = request.id();
    if (id.empty()) return makeResponseEnvelope(envelope, refusal<Response>(kProfileIDRequired));
    try {
        dataStore_->deleteProfile(id);
    } catch (const std::exception& error) {
        logger_.error(std::string("Delete profile failed: ") + error.what());
        return makeResponseEnvelope(envelope,
                                    refusal<Response>(std::string("Failed to delete profile: ") + error.what()));
    }

    if (devicesManager_) {
        for (const KnownDevice& device : devicesManager_->devices()) {
            if (device.defaultProfileId == id) devicesManager_->updateDeviceDefaultProfile(device.id, std::nullopt);
        }
        devicesManager_->clearRememberedProfileUnlocks(id);
    }

    // Every signed-in client that had the profile active gets a profile again the way it would at
    // sign-in, one after another, or is signed out when that fails.
    std::size_t affected = 0;
    std::vector<std::string> failed;
    for (const AuthenticatedSessionSnapshot& snapshot : sessionManager_->authenticatedSessionSnapshots()) {
        if (snapshot.session.profileId != id) continue;
        ++affected;
        const bool resolved =
            devicesManager_ && ProfileSessionResolver::resolveProfileForSession(
                                   snapshot.clientID, snapshot.session.deviceIdentifier, dataStore_.get(),
                                   *devicesManager_, *sessionManager_, logger_, &userDefaults());
        if (!resolved) {
            sessionManager_->removeSession(snapshot.clientID);
            failed.push_back(snapshot.clientID);
        }
    }
    if (!failed.empty()) {
        std::string ids;
        for (const std::string& client : failed) {
            if (!ids.empty()) ids += ',';
            ids += identifierPrefix(client);
        }
        logger_.warning("Profile delete rebound " + std::to_string(affected - failed.size()) + "/" +
                        std::to_string(affected) + " active session(s); removed failed sessions: " + ids);
    }
    return makeResponseEnvelope(envelope, Response());
}

// --- Choosing a profile ----------------------------------------------------------------------------

std::string ServerMessageHandlers::profilePasscodeThrottleKey(const std::string& clientID,
                                                              const std::string& profileID) const {
    std::optional<std::string> address;
    if (const std::shared_ptr<NetworkingCoordinator> coordinator = coordinator_.lock()) {
        address = coordinator->clientIPAddress(clientID);
    }
    return std::string(kProfilePasscodeKeyPrefix) + address.value_or(kUnknownAddress) + "|" + profileID;
}

bool ServerMessageHandlers::persistDefaultProfile(const std::string& deviceIdentifier, const std::string& profileID) {
    if (!devicesManager_) return false;
    const auto find = [&]() -> std::optional<KnownDevice> {
        for (const KnownDevice& device : devicesManager_->devices()) {
            if (device.id == deviceIdentifier) return device;
        }
        return std::nullopt;
    };
    if (!find()) return false;
    devicesManager_->updateDeviceDefaultProfile(deviceIdentifier, profileID);
    const std::optional<KnownDevice> device = find();
    return device && device->defaultProfileId == profileID;
}

bool ServerMessageHandlers::setRememberedProfileUnlock(const std::string& deviceIdentifier,
                                                       const std::string& profileID, bool isRemembered) {
    const auto find = [&]() -> std::optional<KnownDevice> {
        if (!devicesManager_) return std::nullopt;
        for (const KnownDevice& device : devicesManager_->devices()) {
            if (device.id == deviceIdentifier) return device;
        }
        return std::nullopt;
    };
    // Without the device a removal counts as done and an addition as failed.
    if (!find()) return !isRemembered;
    devicesManager_->updateDeviceRememberedProfileUnlock(deviceIdentifier, profileID, isRemembered);
    const std::optional<KnownDevice> device = find();
    if (!device) return false;
    const auto& unlocks = device->rememberedProfileUnlockIds;
    const bool listed = std::find(unlocks.begin(), unlocks.end(), profileID) != unlocks.end();
    return listed == isRemembered;
}

void ServerMessageHandlers::handleChooseProfileRequest(const pb::ChooseProfileRequest& request,
                                                       const MessageEnvelope& envelope, const std::string& clientID,
                                                       const MessageRouter::Reply& reply) {
    using Response = pb::ChooseProfileResponse;
    const auto answer = [&](const std::string& message) {
        reply(makeResponseEnvelope(envelope, refusal<Response>(message)), nullptr);
    };
    const std::optional<ClientSession> session = sessionManager_->session(clientID);
    if (!session || !session->isAuthenticated) return answer(kAuthenticationRequired);
    if (!dataStore_) return answer(kLibraryDataNotAvailable);
    const std::string id = trimmingWhitespaceAndNewlines(request.id());
    if (id.empty()) return answer(kProfileIDRequired);
    std::optional<Profile> profile;
    try {
        profile = dataStore_->getProfile(id);
    } catch (const std::exception& error) {
        logger_.error(std::string("Choose profile lookup failed: ") + error.what());
        return answer(std::string("Failed to look up profile: ") + error.what());
    }
    if (!profile) return answer("Profile not found");
    if (!profile->isPasswordProtected) {
        return reply(finishChoosingProfile(request, envelope, clientID, *session, *profile), nullptr);
    }

    // The attempts for one address and profile are judged one after another, each after the delay
    // the failures before it earned, so parallel guesses pay the same as guesses made in turn. The
    // pass-code check runs on the worker pool.
    const std::string key = profilePasscodeThrottleKey(clientID, profile->id);
    AuthenticationThrottler::Runner runner;
    if (coordinator_.lock()) {
        runner = [weak = coordinator_](std::function<void()> attempt) {
            if (const std::shared_ptr<NetworkingCoordinator> coordinator = weak.lock()) {
                boost::asio::post(coordinator->workerExecutor(), std::move(attempt));
            } else {
                attempt();
            }
        };
    }
    authThrottler_->submitAttempt(
        key,
        [weak = weak_from_this(), request, envelope, clientID, session = *session, profile = *profile, key, reply] {
            const std::shared_ptr<ServerMessageHandlers> self = weak.lock();
            if (!self) return;
            bool verified = false;
            try {
                verified = self->dataStore_->verifyPasscode(profile.id, request.password());
            } catch (const std::exception& error) {
                self->logger_.error("Profile passcode verification failed for profile " + profile.id + ": " +
                                    error.what());
                reply(makeResponseEnvelope(envelope, refusal<Response>(kUnableToChooseProfile)), nullptr);
                return;
            }
            if (!verified) {
                self->authThrottler_->recordFailure(key);
                reply(makeResponseEnvelope(envelope, refusal<Response>(kUnableToChooseProfile)), nullptr);
                return;
            }
            self->authThrottler_->recordSuccess(key);
            reply(self->finishChoosingProfile(request, envelope, clientID, session, profile), nullptr);
        },
        std::move(runner));
}

MessageEnvelope ServerMessageHandlers::finishChoosingProfile(const pb::ChooseProfileRequest& request,
                                                             const MessageEnvelope& envelope,
                                                             const std::string& clientID, const ClientSession& session,
                                                             const Profile& profile) {
    using Response = pb::ChooseProfileResponse;
    const bool remember = !request.has_remember_on_device() || request.remember_on_device();
    if (remember) {
        if (!persistDefaultProfile(session.deviceIdentifier, profile.id)) {
            return makeResponseEnvelope(envelope, refusal<Response>("Failed to persist default profile for device"));
        }
        if (profile.isPasswordProtected &&
            !setRememberedProfileUnlock(session.deviceIdentifier, profile.id, true)) {
            return makeResponseEnvelope(envelope,
                                        refusal<Response>("Failed to remember profile unlock for device"));
        }
    } else if (profile.isPasswordProtected) {
        setRememberedProfileUnlock(session.deviceIdentifier, profile.id, false);
    }
    sessionManager_->setProfileID(profile.id, clientID);
    Response response;
    *response.mutable_profile() = profileInfo(profile);
    response.mutable_profile()->set_content_policy_hash(profileContentPolicyHash(profile.id).value_or(""));
    return makeResponseEnvelope(envelope, std::move(response));
}

// --- Pass codes ------------------------------------------------------------------------------------

namespace {

// The administrator preamble of the pass-code and access-policy requests: the refusal text, or
// none with the trimmed profile id in `profileID`.
template <class Handlers>
std::optional<std::string> administratorPreamble(const Handlers& handlers, const std::optional<ClientSession>& session,
                                                 bool hasStore, const std::string& requestedID,
                                                 std::string& profileID) {
    if (!session || !session->isAuthenticated) return Handlers::kAuthenticationRequired;
    if (!hasStore) return kLibraryDataNotAvailable;
    if (!handlers.isAdminDevice(session->deviceIdentifier)) return Handlers::kAdministratorRequired;
    profileID = trimmingWhitespaceAndNewlines(requestedID);
    if (profileID.empty()) return kProfileIDRequired;
    return std::nullopt;
}

}  // namespace

MessageEnvelope ServerMessageHandlers::handleSetProfilePasswordRequest(const pb::SetProfilePasswordRequest& request,
                                                                       const MessageEnvelope& envelope,
                                                                       const std::string& clientID) {
    using Response = pb::SetProfilePasswordResponse;
    std::string profileID;
    if (const auto refused = administratorPreamble(*this, sessionManager_->session(clientID), dataStore_ != nullptr,
                                                   request.profile_id(), profileID)) {
        return makeResponseEnvelope(envelope, refusal<Response>(*refused));
    }
    try {
        // The pass code is used as sent; the store refuses only an empty one.
        dataStore_->setPasscode(profileID, request.new_password());
    } catch (const std::exception& error) {
        logger_.error(std::string("Set profile password failed: ") + error.what());
        return makeResponseEnvelope(envelope,
                                    refusal<Response>(std::string("Failed to set profile password: ") + error.what()));
    }
    if (devicesManager_) devicesManager_->clearRememberedProfileUnlocks(profileID);
    return makeResponseEnvelope(envelope, Response());
}

MessageEnvelope ServerMessageHandlers::handleClearProfilePasswordRequest(
    const pb::ClearProfilePasswordRequest& request, const MessageEnvelope& envelope, const std::string& clientID) {
    using Response = pb::ClearProfilePasswordResponse;
    std::string profileID;
    if (const auto refused = administratorPreamble(*this, sessionManager_->session(clientID), dataStore_ != nullptr,
                                                   request.profile_id(), profileID)) {
        return makeResponseEnvelope(envelope, refusal<Response>(*refused));
    }
    try {
        dataStore_->clearPasscode(profileID);
    } catch (const std::exception& error) {
        logger_.error(std::string("Clear profile password failed: ") + error.what());
        return makeResponseEnvelope(
            envelope, refusal<Response>(std::string("Failed to clear profile password: ") + error.what()));
    }
    if (devicesManager_) devicesManager_->clearRememberedProfileUnlocks(profileID);
    return makeResponseEnvelope(envelope, Response());
}

// --- Avatars -----------------------------------------------------------------------------------------

MessageEnvelope ServerMessageHandlers::handleGetProfileAvatarsRequest(const pb::GetProfileAvatarsRequest&,
                                                                      const MessageEnvelope& envelope,
                                                                      const std::string& clientID) {
    using Response = pb::GetProfileAvatarsResponse;
    const std::optional<ClientSession> session = sessionManager_->session(clientID);
    if (!session || !session->isAuthenticated) return makeResponseEnvelope(envelope, refusal<Response>(kAuthenticationRequired));
    Response response;
    for (const ProfileAvatarCatalog::Avatar& avatar : ProfileAvatarCatalog::availableAvatars()) {
        pb::ProfileAvatarInfo* info = response.add_avatars();
        info->set_id(avatar.id);
        info->set_display_name(avatar.displayName);
    }
    return makeResponseEnvelope(envelope, std::move(response));
}

MessageEnvelope ServerMessageHandlers::handleGetProfileAvatarImageRequest(const pb::GetProfileAvatarImageRequest& request,
                                                                          const MessageEnvelope& envelope,
                                                                          const std::string& clientID) {
    using Response = pb::GetProfileAvatarImageResponse;
    const std::optional<ClientSession> session = sessionManager_->session(clientID);
    if (!session || !session->isAuthenticated) return makeResponseEnvelope(envelope, refusal<Response>(kAuthenticationRequired));
    const std::string id = trimmingWhitespaceAndNewlines(request.id());
    if (id.empty()) return makeResponseEnvelope(envelope, refusal<Response>("Avatar id is required"));
    std::optional<std::string> bytes = ProfileIconPool::imageData(id, "ws-client=" + clientID);
    if (!bytes) {
        // The id comes from the client: the warning repeats it cut short.
        logger_.warning("QM_AVATAR_DIAG getProfileAvatarImage failed: id=" + text::prefixGraphemes(id, kLoggedIDLimit) +
                        ", client=" + identifierPrefix(clientID) +
                        ", available=" + std::to_string(ProfileAvatarCatalog::availableAvatars().size()));
        return makeResponseEnvelope(envelope, refusal<Response>("Avatar not found: " + id));
    }
    Response response;
    response.set_image_data(std::move(*bytes));
    response.set_content_type(kAvatarContentType);
    return makeResponseEnvelope(envelope, std::move(response));
}

}  // namespace quillmoor
