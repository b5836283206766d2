#include "server/ServerMessageHandlers.h"

#include "foundation/UserDefaults.h"
#include "networking/AuthenticationThrottler.h"
#include "networking/PerClientRateLimiter.h"
#include "server/DevicesManager.h"
#include "server/ServerDisplayName.h"

namespace quillmoor {

namespace {

// The per-client inbound limit of control requests.
constexpr double kInboundRefillRate = 100;
constexpr double kInboundBurstCapacity = 200;
constexpr double kInboundExpirationInterval = 300;

}  // namespace

std::shared_ptr<ServerMessageHandlers> ServerMessageHandlers::create(Dependencies dependencies) {
    return std::shared_ptr<ServerMessageHandlers>(new ServerMessageHandlers(std::move(dependencies)));
}

ServerMessageHandlers::ServerMessageHandlers(Dependencies dependencies)
    : coordinator_(std::move(dependencies.coordinator)),
      sessionManager_(std::move(dependencies.sessionManager)),
      settingsManager_(std::move(dependencies.settingsManager)),
      devicesManager_(std::move(dependencies.devicesManager)),
      dataStore_(std::move(dependencies.dataStore)),
      serverStatusSnapshotProvider_(std::move(dependencies.serverStatusSnapshotProvider)),
      pathMapper_(std::move(dependencies.pathMapper)),
      userDefaults_(dependencies.userDefaults),
      adminDeviceInviteFeatureEnabled_(dependencies.adminDeviceInviteFeatureEnabled),
      pendingInviteRemover_(std::move(dependencies.pendingInviteRemover)),
      userIdProvider_(std::move(dependencies.userIdProvider)),
      identityTokenProvider_(std::move(dependencies.identityTokenProvider)),
      tailnetNamespaceProvider_(std::move(dependencies.tailnetNamespaceProvider)),
      serverInstanceIdProvider_(std::move(dependencies.serverInstanceIdProvider)),
      tailnetPreAuthKeyRequester_(std::move(dependencies.tailnetPreAuthKeyRequester)),
      serverNameProvider_(dependencies.serverNameProvider
                              ? std::move(dependencies.serverNameProvider)
                              : std::function<std::string()>([defaults = dependencies.userDefaults] {
                                    return defaults ? currentServerName(*defaults) : currentServerName();
                                })),
      authThrottler_(std::make_shared<AuthenticationThrottler>()),
      inboundLimiter_(std::make_shared<PerClientRateLimiter>(
          kInboundRefillRate, kInboundBurstCapacity, kInboundExpirationInterval,
          dependencies.requestLimitClock ? std::move(dependencies.requestLimitClock)
                                         : PerClientRateLimiter::Now(PerClientRateLimiter::Clock::now))) {}

UserDefaults& ServerMessageHandlers::userDefaults() const {
    return userDefaults_ ? *userDefaults_ : UserDefaults::standard();
}

bool ServerMessageHandlers::markWatchStatsRecorded(const std::string& sessionID) {
    std::lock_guard lock(watchStatsRecordedSessionsLock_);
    if (watchStatsRecordedSessions_.size() > 4096) {
        const auto cutoff = std::chrono::system_clock::now() -
                            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                std::chrono::duration<double>(kWatchStatsRecordedSessionTTL));
        std::erase_if(watchStatsRecordedSessions_, [&](const auto& entry) { return entry.second < cutoff; });
    }
    return watchStatsRecordedSessions_.try_emplace(sessionID, std::chrono::system_clock::now()).second;
}

}  // namespace quillmoor
