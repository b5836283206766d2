// Profile requests: listing, reading the active profile, creating, renaming, deleting and choosing
// profiles, their pass codes, and the built-in avatars.

#include <algorithm>
#include <chrono>
#include <variant>

#include "foundation/Text.h"
#include "foundation/UUID.h"
#include "foundation/WhitespaceTrimming.h"
#include "library/LocationIdentifier.h"
#include "library/LocationsManager.h"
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

// The first refusal of a request that needs a signed-in client and the store.
std::optional<std::string> signedInRefusal(const std::optional<ClientSession>& session, bool hasStore) {
    if (!session || !session->isAuthenticated) return ServerMessageHandlers::kAuthenticationRequired;
    if (!hasStore) return kLibraryDataNotAvailable;
    return std::nullopt;
}

// A store failure: logged at error level and answered with the operation's text.
template <class Response>
Response storeFailure(const AppLogger& logger, const std::string& logged, const std::string& answered,
                      const std::exception& error) {
    logger.error(logged + error.what());
    return refusal<Response>(answered + error.what());
}

// The answer that carries one profile with its policy hash.
template <class Response>
Response profileAnswer(ServerMessageHandlers& handlers, const Profile& profile) {
    Response response;
    *response.mutable_profile() = ServerMessageHandlers::profileInfo(profile);
    response.mutable_profile()->set_content_policy_hash(
        handlers.profileContentPolicyHash(profile.id).value_or(""));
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
    if (const auto refused = signedInRefusal(session, dataStore_ != nullptr)) {
        return makeResponseEnvelope(envelope, refusal<Response>(*refused));
    }
    try {
        const std::vector<Profile> profiles = dataStore_->listProfiles();
        Response response;
        for (pb::ProfileInfo& info : profileInfos(profiles)) *response.add_profiles() = std::move(info);
        return makeResponseEnvelope(envelope, std::move(response));
    } catch (const std::exception& error) {
        return makeResponseEnvelope(
            envelope,
            storeFailure<Response>(logger_, "List profiles failed: ", "Failed to list profiles: ", error));
    }
}

MessageEnvelope ServerMessageHandlers::handleGetActiveProfileRequest(const pb::GetActiveProfileRequest&,
                                                                     const MessageEnvelope& envelope,
                                                                     const std::string& clientID) {
    using Response = pb::GetActiveProfileResponse;
    const std::optional<ClientSession> session = sessionManager_->session(clientID);
    if (const auto refused = signedInRefusal(session, dataStore_ != nullptr)) {
        return makeResponseEnvelope(envelope, refusal<Response>(*refused));
    }
    if (!session->profileId) return makeResponseEnvelope(envelope, refusal<Response>(kNoProfileSelected));
    try {
        const std::optional<Profile> profile = dataStore_->getProfile(*session->profileId);
        if (!profile) {
            return makeResponseEnvelope(envelope,
                                        refusal<Response>("Profile not found: " + *session->profileId));
        }
        return makeResponseEnvelope(envelope, profileAnswer<Response>(*this, *profile));
    } catch (const std::exception& error) {
        return makeResponseEnvelope(
            envelope, storeFailure<Response>(
                          logger_, "Get active profile failed: ", "Failed to fetch active profile: ", error));
    }
}

MessageEnvelope ServerMessageHandlers::handleCreateProfileRequest(const pb::CreateProfileRequest& request,
                                                                  const MessageEnvelope& envelope,
                                                                  const std::string& clientID) {
    using Response = pb::CreateProfileResponse;
    const std::optional<ClientSession> session = sessionManager_->session(clientID);
    if (const auto refused = signedInRefusal(session, dataStore_ != nullptr)) {
        return makeResponseEnvelope(envelope, refusal<Response>(*refused));
    }
    if (!isAdminDevice(session->deviceIdentifier)) {
        return makeResponseEnvelope(envelope, refusal<Response>(kAdminPrivilegesRequired));
    }
    const std::string name = trimmingWhitespaceAndNewlines(request.name());
    if (!isValidProfileName(name))
        return makeResponseEnvelope(envelope, refusal<Response>(kProfileNameLength));
    const std::string id = randomUUIDString();
    const std::string avatar = ProfileAvatarCatalog::resolvedAvatarID(request.icon_name(), id);
    try {
        const Profile profile = dataStore_->createProfile(id, name, avatar);
        return makeResponseEnvelope(envelope, profileAnswer<Response>(*this, profile));
    } catch (const std::exception& error) {
        return makeResponseEnvelope(
            envelope,
            storeFailure<Response>(logger_, "Create profile failed: ", "Failed to create profile: ", error));
    }
}

MessageEnvelope ServerMessageHandlers::handleUpdateProfileRequest(const pb::UpdateProfileRequest& request,
                                                                  const MessageEnvelope& envelope,
                                                                  const std::string& clientID) {
    using Response = pb::UpdateProfileResponse;
    const std::optional<ClientSession> session = sessionManager_->session(clientID);
    if (const auto refused = signedInRefusal(session, dataStore_ != nullptr)) {
        return makeResponseEnvelope(envelope, refusal<Response>(*refused));
    }
    const std::string id = trimmingWhitespaceAndNewlines(request.id());
    if (id.empty()) return makeResponseEnvelope(envelope, refusal<Response>(kProfileIDRequired));
    // An administrator may rename any profile; anyone else only the one active in their session.
    if (!isAdminDevice(session->deviceIdentifier)) {
        if (!session->profileId || session->profileId->empty()) {
            return makeResponseEnvelope(envelope, refusal<Response>(kNoProfileSelected));
        }
        if (*session->profileId != id)
            return makeResponseEnvelope(envelope, refusal<Response>(kAdministratorRequired));
    }
    const std::string name = trimmingWhitespaceAndNewlines(request.name());
    if (!isValidProfileName(name))
        return makeResponseEnvelope(envelope, refusal<Response>(kProfileNameLength));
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
        return makeResponseEnvelope(envelope, profileAnswer<Response>(*this, profile));
    } catch (const std::exception& error) {
        return makeResponseEnvelope(
            envelope,
            storeFailure<Response>(logger_, "Update profile failed: ", "Failed to update profile: ", error));
    }
}

MessageEnvelope ServerMessageHandlers::handleDeleteProfileRequest(const pb::DeleteProfileRequest& request,
                                                                  const MessageEnvelope& envelope,
                                                                  const std::string& clientID) {
    using Response = pb::DeleteProfileResponse;
    const std::optional<ClientSession> session = sessionManager_->session(clientID);
    if (const auto refused = signedInRefusal(session, dataStore_ != nullptr)) {
        return makeResponseEnvelope(envelope, refusal<Response>(*refused));
    }
    if (!isAdminDevice(session->deviceIdentifier)) {
        return makeResponseEnvelope(envelope, refusal<Response>(kAdminPrivilegesRequired));
    }
    // The id is used exactly as received.
    const std::string& id = request.id();
    if (id.empty()) return makeResponseEnvelope(envelope, refusal<Response>(kProfileIDRequired));
    try {
        dataStore_->deleteProfile(id);
    } catch (const std::exception& error) {
        return makeResponseEnvelope(
            envelope,
            storeFailure<Response>(logger_, "Delete profile failed: ", "Failed to delete profile: ", error));
    }

    if (devicesManager_) {
        for (const KnownDevice& device : devicesManager_->devices()) {
            if (device.defaultProfileId == id)
                devicesManager_->updateDeviceDefaultProfile(device.id, std::nullopt);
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

bool ServerMessageHandlers::persistDefaultProfile(const std::string& deviceIdentifier,
                                                  const std::string& profileID) {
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
                                                       const MessageEnvelope& envelope,
                                                       const std::string& clientID,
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
    authThrottler_->submitAttempt(
        key,
        [weak = weak_from_this(), request, envelope, clientID, session = *session, profile = *profile, key,
         reply] {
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
        workerPoolRunner());
}

MessageEnvelope ServerMessageHandlers::finishChoosingProfile(const pb::ChooseProfileRequest& request,
                                                             const MessageEnvelope& envelope,
                                                             const std::string& clientID,
                                                             const ClientSession& session,
                                                             const Profile& profile) {
    using Response = pb::ChooseProfileResponse;
    const bool remember = !request.has_remember_on_device() || request.remember_on_device();
    if (remember) {
        if (!persistDefaultProfile(session.deviceIdentifier, profile.id)) {
            return makeResponseEnvelope(envelope,
                                        refusal<Response>("Failed to persist default profile for device"));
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
    return makeResponseEnvelope(envelope, profileAnswer<Response>(*this, profile));
}

// --- Pass codes ------------------------------------------------------------------------------------

namespace {

// The administrator preamble of the pass-code and access-policy requests: the refusal text, or
// none with the trimmed profile id in `profileID`.
template <class Handlers>
std::optional<std::string> administratorPreamble(const Handlers& handlers,
                                                 const std::optional<ClientSession>& session, bool hasStore,
                                                 const std::string& requestedID, std::string& profileID) {
    if (!session || !session->isAuthenticated) return Handlers::kAuthenticationRequired;
    if (!hasStore) return kLibraryDataNotAvailable;
    if (!handlers.isAdminDevice(session->deviceIdentifier)) return Handlers::kAdministratorRequired;
    profileID = trimmingWhitespaceAndNewlines(requestedID);
    if (profileID.empty()) return kProfileIDRequired;
    return std::nullopt;
}

}  // namespace

MessageEnvelope ServerMessageHandlers::handleSetProfilePasswordRequest(
    const pb::SetProfilePasswordRequest& request, const MessageEnvelope& envelope,
    const std::string& clientID) {
    using Response = pb::SetProfilePasswordResponse;
    std::string profileID;
    if (const auto refused = administratorPreamble(*this, sessionManager_->session(clientID),
                                                   dataStore_ != nullptr, request.profile_id(), profileID)) {
        return makeResponseEnvelope(envelope, refusal<Response>(*refused));
    }
    try {
        // The pass code is used as sent; the store refuses only an empty one.
        dataStore_->setPasscode(profileID, request.new_password());
    } catch (const std::exception& error) {
        return makeResponseEnvelope(envelope,
                                    storeFailure<Response>(logger_, "Set profile password failed: ",
                                                           "Failed to set profile password: ", error));
    }
    if (devicesManager_) devicesManager_->clearRememberedProfileUnlocks(profileID);
    return makeResponseEnvelope(envelope, Response());
}

MessageEnvelope ServerMessageHandlers::handleClearProfilePasswordRequest(
    const pb::ClearProfilePasswordRequest& request, const MessageEnvelope& envelope,
    const std::string& clientID) {
    using Response = pb::ClearProfilePasswordResponse;
    std::string profileID;
    if (const auto refused = administratorPreamble(*this, sessionManager_->session(clientID),
                                                   dataStore_ != nullptr, request.profile_id(), profileID)) {
        return makeResponseEnvelope(envelope, refusal<Response>(*refused));
    }
    try {
        dataStore_->clearPasscode(profileID);
    } catch (const std::exception& error) {
        return makeResponseEnvelope(envelope,
                                    storeFailure<Response>(logger_, "Clear profile password failed: ",
                                                           "Failed to clear profile password: ", error));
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
    if (!session || !session->isAuthenticated)
        return makeResponseEnvelope(envelope, refusal<Response>(kAuthenticationRequired));
    Response response;
    for (const ProfileAvatarCatalog::Avatar& avatar : ProfileAvatarCatalog::availableAvatars()) {
        pb::ProfileAvatarInfo* info = response.add_avatars();
        info->set_id(avatar.id);
        info->set_display_name(avatar.displayName);
    }
    return makeResponseEnvelope(envelope, std::move(response));
}

MessageEnvelope ServerMessageHandlers::handleGetProfileAvatarImageRequest(
    const pb::GetProfileAvatarImageRequest& request, const MessageEnvelope& envelope,
    const std::string& clientID) {
    using Response = pb::GetProfileAvatarImageResponse;
    const std::optional<ClientSession> session = sessionManager_->session(clientID);
    if (!session || !session->isAuthenticated)
        return makeResponseEnvelope(envelope, refusal<Response>(kAuthenticationRequired));
    const std::string id = trimmingWhitespaceAndNewlines(request.id());
    if (id.empty()) return makeResponseEnvelope(envelope, refusal<Response>("Avatar id is required"));
    std::optional<std::string> bytes = ProfileIconPool::imageData(id, "ws-client=" + clientID);
    if (!bytes) {
        // The id comes from the client: the warning repeats it cut short.
        logger_.warning("QM_AVATAR_DIAG getProfileAvatarImage failed: id=" +
                        text::prefixGraphemes(id, kLoggedIDLimit) + ", client=" + identifierPrefix(clientID) +
                        ", available=" + std::to_string(ProfileAvatarCatalog::availableAvatars().size()));
        return makeResponseEnvelope(envelope, refusal<Response>("Avatar not found: " + id));
    }
    Response response;
    response.set_image_data(std::move(*bytes));
    response.set_content_type(kAvatarContentType);
    return makeResponseEnvelope(envelope, std::move(response));
}

}  // namespace quillmoor

// --- Access policies ---------------------------------------------------------------------------------

namespace quillmoor {

namespace {

double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The policy of a profile without a stored one: nothing restricted, every switch on.
StoredProfileAccessPolicy defaultAccessPolicy(const std::string& profileID) {
    StoredProfileAccessPolicy policy;
    policy.profileID = profileID;
    policy.createdAt = policy.updatedAt = nowSeconds();
    return policy;
}

}  // namespace

std::optional<ProfileFolderRuleMode> ServerMessageHandlers::parseProfileFolderRuleMode(
    std::string_view text) {
    const std::string mode = trimmingWhitespaceAndNewlines(text);
    if (mode.empty()) return ProfileFolderRuleMode::defaultAllow;
    return profileFolderRuleModeFromRawValue(mode);
}

std::optional<std::vector<StoredProfileFolderRule>> ServerMessageHandlers::storedProfileFolderRules(
    const google::protobuf::RepeatedPtrField<pb::ProfileFolderRule>& rules, const std::string& profileID) {
    std::vector<StoredProfileFolderRule> stored;
    const double now = nowSeconds();
    for (const pb::ProfileFolderRule& rule : rules) {
        const std::optional<ProfileFolderRuleEffect> effect =
            profileFolderRuleEffectFromRawValue(trimmingWhitespaceAndNewlines(rule.effect()));
        if (!effect) return std::nullopt;
        std::string locationID = trimmingWhitespaceAndNewlines(rule.location_id());
        if (locationID.empty()) return std::nullopt;
        // The store normalises the path and gives the rule its own identifier.
        stored.push_back(StoredProfileFolderRule{randomUUIDString(), profileID, std::move(locationID),
                                                 rule.relative_path(), *effect, now, now});
    }
    return stored;
}

pb::ProfileAccessPolicy ServerMessageHandlers::makeProfileAccessPolicyMessage(
    const StoredProfileAccessPolicy& policy, const std::vector<StoredProfileFolderRule>& rules) {
    pb::ProfileAccessPolicy message;
    message.set_restrictions_enabled(policy.restrictionsEnabled);
    message.set_folder_rule_mode(std::string(rawValue(policy.folderRuleMode)));
    for (const std::string& rating : policy.allowedMovieRatings) message.add_allowed_movie_ratings(rating);
    for (const std::string& rating : policy.allowedTVRatings) message.add_allowed_tv_ratings(rating);
    message.set_allow_unrated_movies(policy.allowUnratedMovies);
    message.set_allow_unrated_tv(policy.allowUnratedTV);
    message.set_allow_unknown_video(policy.allowUnknownVideo);
    message.set_allow_music(policy.allowMusic);
    message.set_allow_photos(policy.allowPhotos);
    message.set_allow_iptv(policy.allowIPTV);
    message.set_allow_youtube(policy.allowYouTube);
    message.set_allow_source_file_copy(policy.allowSourceFileCopy);
    message.set_allow_podcasts(policy.allowPodcasts);
    message.set_allow_radio(policy.allowRadio);
    message.set_allow_cameras(policy.allowCameras);
    for (const StoredProfileFolderRule& rule : rules) {
        pb::ProfileFolderRule* wire = message.add_folder_rules();
        wire->set_id(rule.id);
        wire->set_location_id(rule.locationID);
        wire->set_relative_path(rule.relativePath);
        wire->set_display_path(rule.relativePath);
        wire->set_effect(std::string(rawValue(rule.effect)));
    }
    return message;
}

std::string ServerMessageHandlers::profileFolderLocationSubtitle(const LocationIdentifier& location) {
    return std::visit(
        [&](const auto& payload) -> std::string {
            using Payload = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<Payload, S3LocationConfig>) {
                return payload.bucketName + " - " + payload.endpointURL;
            } else if constexpr (std::is_same_v<Payload, SMBLocationConfig>) {
                return payload.shareName + " - " + payload.serverHost;
            } else if constexpr (std::is_same_v<Payload, DropboxLocationConfig>) {
                return payload.rootSummary();
            } else if constexpr (std::is_same_v<Payload, WebDAVLocationConfig>) {
                return payload.serverSummary();
            } else {
                return location.folderPath();
            }
        },
        location.payload());
}

MessageEnvelope ServerMessageHandlers::handleGetProfileAccessPolicyRequest(
    const pb::GetProfileAccessPolicyRequest& request, const MessageEnvelope& envelope,
    const std::string& clientID) {
    using Response = pb::GetProfileAccessPolicyResponse;
    std::string profileID;
    if (const auto refused = administratorPreamble(*this, sessionManager_->session(clientID),
                                                   dataStore_ != nullptr, request.profile_id(), profileID)) {
        return makeResponseEnvelope(envelope, refusal<Response>(*refused));
    }
    Response response;
    try {
        if (!dataStore_->getProfile(profileID))
            return makeResponseEnvelope(envelope, refusal<Response>("Profile not found"));
        const StoredProfileAccessPolicy policy =
            dataStore_->getAccessPolicy(profileID).value_or(defaultAccessPolicy(profileID));
        *response.mutable_policy() =
            makeProfileAccessPolicyMessage(policy, dataStore_->listFolderRules(profileID));
    } catch (const std::exception& error) {
        return makeResponseEnvelope(envelope,
                                    storeFailure<Response>(logger_, "Get profile access policy failed: ",
                                                           "Failed to fetch profile access policy: ", error));
    }
    // Every configured location, reachable or not, by name in file-browser order.
    std::vector<pb::ProfileFolderLocation> locations;
    if (locationsManager_) {
        for (const LocationIdentifier& location : locationsManager_->allLocations()) {
            pb::ProfileFolderLocation entry;
            entry.set_id(location.isLocal() ? locationsManager_->locationUUID(location.folderPath())
                                            : location.remoteID());
            entry.set_display_name(locationsManager_->displayName(location));
            entry.set_subtitle(profileFolderLocationSubtitle(location));
            locations.push_back(std::move(entry));
        }
    }
    std::stable_sort(locations.begin(), locations.end(),
                     [](const pb::ProfileFolderLocation& a, const pb::ProfileFolderLocation& b) {
                         return text::compareNumeric(a.display_name(), b.display_name()) < 0;
                     });
    for (pb::ProfileFolderLocation& location : locations)
        *response.add_available_locations() = std::move(location);
    return makeResponseEnvelope(envelope, std::move(response));
}

MessageEnvelope ServerMessageHandlers::handleUpdateProfileAccessPolicyRequest(
    const pb::UpdateProfileAccessPolicyRequest& request, const MessageEnvelope& envelope,
    const std::string& clientID) {
    using Response = pb::UpdateProfileAccessPolicyResponse;
    std::string profileID;
    if (const auto refused = administratorPreamble(*this, sessionManager_->session(clientID),
                                                   dataStore_ != nullptr, request.profile_id(), profileID)) {
        return makeResponseEnvelope(envelope, refusal<Response>(*refused));
    }
    // No policy in the request: every field at its default.
    const pb::ProfileAccessPolicy& wire = request.policy();
    const std::optional<ProfileFolderRuleMode> mode = parseProfileFolderRuleMode(wire.folder_rule_mode());
    if (!mode) return makeResponseEnvelope(envelope, refusal<Response>("Invalid folder rule mode"));
    const std::optional<std::vector<StoredProfileFolderRule>> rules =
        storedProfileFolderRules(wire.folder_rules(), profileID);
    if (!rules) return makeResponseEnvelope(envelope, refusal<Response>("Invalid folder rule"));

    ProfileAccessPolicyReplacement replaced;
    try {
        if (!dataStore_->getProfile(profileID))
            return makeResponseEnvelope(envelope, refusal<Response>("Profile not found"));
        const StoredProfileAccessPolicy existing =
            dataStore_->getAccessPolicy(profileID).value_or(defaultAccessPolicy(profileID));
        StoredProfileAccessPolicy policy;
        policy.profileID = profileID;
        policy.restrictionsEnabled = wire.restrictions_enabled();
        policy.folderRuleMode = *mode;
        policy.allowedMovieRatings.assign(wire.allowed_movie_ratings().begin(),
                                          wire.allowed_movie_ratings().end());
        policy.allowedTVRatings.assign(wire.allowed_tv_ratings().begin(), wire.allowed_tv_ratings().end());
        policy.allowUnratedMovies = wire.allow_unrated_movies();
        policy.allowUnratedTV = wire.allow_unrated_tv();
        policy.allowUnknownVideo = wire.allow_unknown_video();
        policy.allowMusic = wire.allow_music();
        policy.allowPhotos = wire.allow_photos();
        policy.allowIPTV = wire.allow_iptv();
        policy.allowYouTube = wire.allow_youtube();
        policy.allowSourceFileCopy = wire.allow_source_file_copy();
        // The three later switches keep their stored value when the client does not send them.
        policy.allowPodcasts = wire.has_allow_podcasts() ? wire.allow_podcasts() : existing.allowPodcasts;
        policy.allowRadio = wire.has_allow_radio() ? wire.allow_radio() : existing.allowRadio;
        policy.allowCameras = wire.has_allow_cameras() ? wire.allow_cameras() : existing.allowCameras;
        policy.createdAt = policy.updatedAt = nowSeconds();
        replaced = dataStore_->replaceAccessPolicy(policy, *rules);
    } catch (const std::exception& error) {
        return makeResponseEnvelope(
            envelope, storeFailure<Response>(logger_, "Update profile access policy failed: ",
                                             "Failed to update profile access policy: ", error));
    }
    // Everything decided under the old policy goes: the cached snapshot, and the sessions the new
    // policy no longer allows.
    // Everything decided under the old policy goes: the cached snapshot, and the sessions the new
    // policy no longer allows.
    const ProfilePolicyInvalidationSummary summary = invalidateProfilePolicyDependentState(profileID);
    logger_.info("Updated profile access policy and invalidated dependent state: profile=" + profileID +
                 " playbackStopped=" + std::to_string(summary.playbackStopped.size()) +
                 " sourceStreamsStopped=" + std::to_string(summary.sourceStreamsStopped.size()) +
                 " recommendationsInvalidated=" + std::to_string(summary.recommendationsInvalidated.size()));
    Response response;
    *response.mutable_policy() = makeProfileAccessPolicyMessage(replaced.policy, replaced.folderRules);
    return makeResponseEnvelope(envelope, std::move(response));
}

}  // namespace quillmoor
