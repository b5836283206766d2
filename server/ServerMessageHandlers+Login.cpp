#include <chrono>

#include <boost/asio/post.hpp>

#include "foundation/DeviceModelNames.h"
#include "foundation/ServerConfiguration.h"
#include "foundation/SettingsManager.h"
#include "foundation/UUID.h"
#include "foundation/UserDefaults.h"
#include "networking/AuthenticationThrottler.h"
#include "networking/ClientSessionManager.h"
#include "networking/IdentifierPrefix.h"
#include "networking/NetworkingCoordinator.h"
#include "networking/ProfileSessionResolver.h"
#include "protocol/LoginResponseFields.h"
#include "server/DevicesManager.h"
#include "server/ServerMessageHandlers.h"
#include "store/DataStore.h"

namespace quillmoor {

namespace {

pb::LoginResponse refusal(const std::string& text) {
    pb::LoginResponse response;
    response.set_success(false);
    response.set_error_message(text);
    response.set_server_name("");
    return response;
}

std::optional<KnownDevice> knownDevice(const DevicesManager& devices, const std::string& id) {
    for (const KnownDevice& device : devices.devices()) {
        if (device.id == id) return device;
    }
    return std::nullopt;
}

}  // namespace

void ServerMessageHandlers::submitLogin(const MessageEnvelope& envelope, const std::string& clientID,
                                        const MessageRouter::Reply& reply) {
    // The attempts from one address are judged one after another, each after the delay the
    // failures before it earned; the wait is a timer, and the judging runs on the worker pool.
    const std::string connection = connectionAddress(clientID);
    const std::string resolved = resolvedAddress(clientID, connection);
    authThrottler_->submitAttempt(
        resolved,
        [weak = weak_from_this(), envelope, clientID, connection, resolved, reply] {
            const std::shared_ptr<ServerMessageHandlers> self = weak.lock();
            if (!self) return;
            // Judged under the addresses it was queued with, even if the client left meanwhile.
            MessageEnvelope answer =
                self->judgeLogin(envelope.loginRequest(), envelope, clientID, connection, resolved);
            const bool accepted = answer.loginResponse().success();
            reply(std::move(answer), nullptr);
            // 27. The update notice follows the answer: both are queued on the client's connection
            // in this order.
            if (accepted) self->sendServerUpdateNotificationIfNeeded(clientID);
        },
        workerPoolRunner());
}

MessageEnvelope ServerMessageHandlers::handleLoginRequest(const pb::LoginRequest& request,
                                                          const MessageEnvelope& envelope,
                                                          const std::string& clientID) {
    const std::string connection = connectionAddress(clientID);
    return judgeLogin(request, envelope, clientID, connection, resolvedAddress(clientID, connection));
}

MessageEnvelope ServerMessageHandlers::judgeLogin(const pb::LoginRequest& request,
                                                  const MessageEnvelope& envelope,
                                                  const std::string& clientID, const std::string& connection,
                                                  const std::string& resolved) {
    // 1. The server password as it is when the attempt is judged.
    const std::string serverPassword = settingsManager_->password.get();
    const bool passwordUnreadable = settingsManager_->passwordUnreadable.get();

    // 2-4. Addresses (given); the throttle delay of the resolved address has already passed.

    const std::string& deviceName = request.device_name();
    const std::string& deviceIdentifier = request.device_identifier();
    const std::string client = request.app_bundle_identifier().empty() && request.app_version().empty()
                                   ? std::string("pre-1.0 client")
                                   : request.app_bundle_identifier() + " " + request.app_version();
    logger_.info("Login attempt from " + connection + ": " + deviceName + " (" + request.device_model_identifier() +
                 ", " + client + ")");

    // A server without a usable password accepts nobody, not even an empty password.
    if (passwordUnreadable || serverPassword.empty()) {
        logger_.error("Login refused for device: " + deviceName + " from " + connection + " - " +
                      (passwordUnreadable ? "the stored server password cannot be read" : "no server password is set"));
        return makeResponseEnvelope(envelope, refusal(passwordUnreadable ? kPasswordUnreadable : kNoPasswordSet));
    }

    // 6-7. The password.
    if (!passwordsMatch(request.password(), serverPassword)) {
        authThrottler_->recordFailure(resolved);
        logger_.warning("Login failed for device: " + deviceName + " from " + connection + " - invalid password");
        return makeResponseEnvelope(envelope, refusal(kInvalidPassword));
    }

    // 8-9. Accepted: the session is authenticated from here on, without a profile yet.
    authThrottler_->recordSuccess(resolved);
    sessionManager_->createSession(clientID, deviceIdentifier, deviceName);

    // 10-11. The known-device record.
    KnownDevice candidate;
    candidate.id = deviceIdentifier;
    candidate.name = deviceName;
    candidate.identifier = deviceIdentifier;
    candidate.lastConnected = std::chrono::system_clock::now();
    candidate.deviceType = deviceModelDisplayName(request.device_model_identifier()).value_or("");
    const bool isNewDevice = devicesManager_->addDevice(
        candidate, connection == "unknown" ? std::nullopt : std::optional<std::string>(connection));

    // 12. An alias given with the invite.
    if (!request.invite_code().empty()) {
        if (std::optional<std::string> alias = devicesManager_->consumeAliasForInviteCode(request.invite_code())) {
            devicesManager_->updateDeviceAlias(deviceIdentifier, *alias);
            logger_.info("Applied pre-assigned alias '" + *alias + "' from invite code to device: " + deviceName);
        }
    }

    // 13. A device's first connection. The server events hub is not part of this build yet, so
    //     the event is only logged.
    const bool isRemote = connection.starts_with("127.");
    if (isNewDevice) {
        const std::optional<KnownDevice> stored = knownDevice(*devicesManager_, deviceIdentifier);
        const std::string title = stored && stored->alias && !stored->alias->empty() ? *stored->alias : deviceName;
        logger_.info("New device connected: " + title + " from " + resolved + " (" +
                     (isRemote ? "remote" : "local network") + ")");
    }

    // 14-15. The session's profile.
    const bool resolvedProfile = ProfileSessionResolver::resolveProfileForSession(
        clientID, deviceIdentifier, dataStore_.get(), *devicesManager_, *sessionManager_, logger_, &userDefaults());
    if (!resolvedProfile) {
        sessionManager_->removeSession(clientID);
        logger_.error("Login failed after authentication: could not resolve profile for device " +
                      identifierPrefix(deviceIdentifier));
        return makeResponseEnvelope(envelope, refusal(kProfileInitializationFailed));
    }

    // 16. The redeemed invite leaves the pending list.
    if (!request.invite_code().empty() && pendingInviteRemover_) pendingInviteRemover_(request.invite_code());

    // 17-23. What the answer carries.
    pb::LoginResponse response;
    response.set_success(true);
    response.set_error_message("");
    response.set_server_name(serverNameProvider_());

    std::optional<TailnetClientCredentials> credentials;
    std::optional<std::string> namespaceName;
    if (settingsManager_->remoteAccessEnabled.get()) {
        credentials = mintClientTailnetCredentials(deviceIdentifier, deviceName);
        std::optional<std::string> stored = tailnetNamespaceProvider_ ? tailnetNamespaceProvider_() : std::nullopt;
        namespaceName = credentials && credentials->namespaceName ? credentials->namespaceName : stored;
    }
    const std::optional<KnownDevice> stored = knownDevice(*devicesManager_, deviceIdentifier);
    const bool deviceIsAdmin = stored && stored->isAdmin;
    const ServerConfiguration configuration(std::nullopt, userDefaults());

    response.set_wss_port(configuration.port);
    response.set_plain_ws_port(configuration.plainWSEnabled ? configuration.plainPort : 0);
    response.set_hls_port(configuration.hlsEnabled ? configuration.hlsPort : 0);
    response.set_http_poll_port(configuration.httpEnabled ? configuration.httpPort : 0);
    response.set_user_role(std::string(LoginResponseFields::roleForDevice(deviceIsAdmin)));
    // The remote connectivity manager is not part of this build: no remote host name.
    if (credentials) {
        response.set_coordination_url(credentials->coordinationURL);
        response.set_tailnet_preauth_key(credentials->preAuthKey);
    }
    if (namespaceName && !namespaceName->empty()) response.set_tailnet_namespace(*namespaceName);
    response.set_server_id(settingsManager_->serverId.get());
    if (const auto welcome = settingsManager_->activeWelcomeMessage()) {
        LoginResponseFields::setWelcomeMessage(response, welcome->first, welcome->second);
    }
    // The native media service is not part of this build, so native playback is not offered.
    // The device-invite feature is announced only when its request handler is part of the build.
    const bool deviceInviteOffered =
        adminDeviceInviteFeatureEnabled_ && builtHandlers().contains(PayloadCase<pb::GenerateDeviceInviteRequest>::fieldNumber);
    LoginResponseFields::setCapabilities(response, serverStatusSnapshotProvider_ != nullptr, deviceInviteOffered,
                                         false);

    logger_.info("Login successful for device: " + deviceName);
    return makeResponseEnvelope(envelope, std::move(response));
}

// --- Remote-access credentials and update notices ------------------------------------------------

std::optional<ServerMessageHandlers::TailnetClientCredentials> ServerMessageHandlers::mintClientTailnetCredentials(
    const std::string& deviceIdentifier, const std::string& deviceName) {
    {
        std::lock_guard lock(clientTailnetCredentialsLock_);
        if (const auto found = clientTailnetCredentials_.find(deviceIdentifier);
            found != clientTailnetCredentials_.end()) {
            return found->second;
        }
    }
    const std::optional<std::string> userId = userIdProvider_ ? userIdProvider_() : std::nullopt;
    if (!userId || userId->empty()) return std::nullopt;
    const std::optional<std::string> identityToken = identityTokenProvider_ ? identityTokenProvider_() : std::nullopt;
    if (!identityToken || identityToken->empty()) return std::nullopt;
    try {
        if (!tailnetPreAuthKeyRequester_) throw std::runtime_error("The account service is not available");
        TailnetClientCredentials reply =
            tailnetPreAuthKeyRequester_(*userId, *identityToken, deviceIdentifier, deviceName);
        if (!reply.namespaceName || reply.namespaceName->empty()) {
            reply.namespaceName = tailnetNamespaceProvider_ ? tailnetNamespaceProvider_() : std::nullopt;
        }
        {
            std::lock_guard lock(clientTailnetCredentialsLock_);
            clientTailnetCredentials_.insert_or_assign(deviceIdentifier, reply);
        }
        logger_.info("Minted tailnet pre-auth key for client device: " + identifierPrefix(deviceIdentifier) +
                     ", namespace=" + reply.namespaceName.value_or("nil"));
        return reply;
    } catch (const std::exception& error) {
        logger_.error(std::string("Failed to mint tailnet pre-auth key for client: ") + error.what());
        return std::nullopt;
    }
}

void ServerMessageHandlers::sendServerUpdateNotificationIfNeeded(const std::string& clientID) {
    // The update check keeps its last status in the settings; without a stored status there is
    // nothing to announce.
    UserDefaults& defaults = userDefaults();
    if (!defaults.hasKey(kAppReviewUpdateAvailableKey) || !defaults.boolForKey(kAppReviewUpdateAvailableKey)) return;
    const std::optional<std::string> version = defaults.stringForKey(kAppReviewLatestProdVersionKey);
    if (!version || version->empty()) return;

    pb::ServerUpdateNotification notice;
    notice.set_title("Server Update Available");
    notice.set_message("Quillmoor Server " + *version + " is available. Update the server to get the latest features and fixes.");
    MessageEnvelope envelope;
    envelope.setRequestID(randomUUIDString());
    envelope.setMessageType(pb::MESSAGE_TYPE_CONTROL_RESPONSE);
    envelope.setIsEof(false);
    envelope.setServerUpdateNotification(std::move(notice));

    const std::shared_ptr<NetworkingCoordinator> coordinator = coordinator_.lock();
    if (!coordinator) return;
    // Written without waiting: the reply to a slow client must not hold a worker.
    coordinator->sendAsync(envelope, clientID, [logger = logger_, clientID](std::exception_ptr error) {
        if (!error) {
            logger.info("Sent server update notification to client " + identifierPrefix(clientID));
            return;
        }
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& failure) {
            logger.error(std::string("Failed to send server update notification: ") + failure.what());
        }
    });
}

}  // namespace quillmoor
