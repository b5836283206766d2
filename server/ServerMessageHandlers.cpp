#include "server/ServerMessageHandlers.h"

#include "media/GStreamerMetadataExtractor.h"
#include "server/PlaybackStartRegistry.h"
#include "server/PlaybackStreamBarriers.h"

#include "foundation/UserDefaults.h"
#include "media/GStreamerMetadataExtractor.h"
#include "media/GStreamerThumbnailGenerator.h"
#include "media/ThumbnailGenerationSerializer.h"
#include "networking/AuthenticationThrottler.h"
#include "networking/PerClientRateLimiter.h"
#include "server/DevicesManager.h"
#include "server/BrowseDirectoryVisibilityCache.h"
#include "server/ServerDisplayName.h"
#include "server/VirtualPathMapper.h"
#include "profiles/ProfileContentAuthorizationStore.h"
#include "profiles/ProfileContentAuthorizer.h"
#include "store/DataStore.h"

namespace quillmoor {

namespace {

// The per-client inbound limit of control requests.
constexpr double kInboundRefillRate = 100;
constexpr double kInboundBurstCapacity = 200;
constexpr double kInboundExpirationInterval = 300;

bool equalIgnoringASCIICase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The authorizer over the handlers' store: SMB and Dropbox locations compare paths without regard
// to letter case, and virtual paths are parsed by the path mapper.
std::shared_ptr<ProfileContentAuthorizer> makeProfileContentAuthorizer(
    std::shared_ptr<ProfileContentAuthorizer> given, const std::shared_ptr<DataStore>& store,
    const std::shared_ptr<VirtualPathMapper>& pathMapper) {
    if (given || !store) return given;
    std::weak_ptr<VirtualPathMapper> mapper = pathMapper;
    auto isCaseInsensitive = [mapper](const std::string& locationID) {
        const std::shared_ptr<VirtualPathMapper> paths = mapper.lock();
        if (!paths) return false;
        for (const VirtualNameEntry& entry : paths->virtualNameEntries()) {
            if (!equalIgnoringASCIICase(entry.locationUUID, locationID)) continue;
            return entry.identifier.kind == VirtualPathLocation::Kind::smb ||
                   entry.identifier.kind == VirtualPathLocation::Kind::dropbox;
        }
        return false;
    };
    auto parse = [mapper](const std::string& virtualPath) -> std::optional<FileKey> {
        const std::shared_ptr<VirtualPathMapper> paths = mapper.lock();
        if (!paths) return std::nullopt;
        std::optional<LocationMatch> match = paths->parseVirtualPath(virtualPath);
        if (!match) return std::nullopt;
        return FileKey{std::move(match->locationUUID), std::move(match->relativePath)};
    };
    return std::make_shared<ProfileContentAuthorizer>(std::make_shared<DataStoreProfileContentAuthorizationStore>(store),
                                                      nullptr, std::move(isCaseInsensitive), std::move(parse));
}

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
      profileContentAuthorizer_(
          makeProfileContentAuthorizer(std::move(dependencies.profileContentAuthorizer), dataStore_, pathMapper_)),
      locationsManager_(std::move(dependencies.locationsManager)),
      fileAccessProviderFactory_(std::move(dependencies.fileAccessProviderFactory)),
      photosManager_(std::move(dependencies.photosManager)),
      localLocationAccessRefresher_(std::move(dependencies.localLocationAccessRefresher)),
      profileContentPlaybackSessions_(std::move(dependencies.profileContentPlaybackSessions)),
      playbackSessionStopper_(std::move(dependencies.playbackSessionStopper)),
      profileContentSourceFileStreams_(std::move(dependencies.profileContentSourceFileStreams)),
      sourceFileStreamStopper_(std::move(dependencies.sourceFileStreamStopper)),
      albumArtworkBackfillRequester_(std::move(dependencies.albumArtworkBackfillRequester)),
      thumbnailGenerator_(dependencies.thumbnailGenerator ? std::move(dependencies.thumbnailGenerator)
                                                          : std::make_shared<GStreamerThumbnailGenerator>()),
      thumbnailSerializer_(dependencies.thumbnailSerializer ? *dependencies.thumbnailSerializer
                                                            : ThumbnailGenerationSerializer::shared()),
      metadataExtractor_(dependencies.metadataExtractor ? std::move(dependencies.metadataExtractor)
                                                        : std::make_shared<GStreamerMetadataExtractor>()),
      providerManager_(std::move(dependencies.providerManager)),
      browseDirectoryVisibilityCache_(std::make_shared<BrowseDirectoryVisibilityCache>()),
      transcodingSessionManager_(std::move(dependencies.transcodingSessionManager)),
      sharedDecodingSessionManager_(std::move(dependencies.sharedDecodingSessionManager)),
      playbackStartRegistry_(std::make_shared<PlaybackStartRegistry>()),
      playbackStreamStartBarriers_(std::make_shared<PlaybackStreamStartBarrierRegistry>()),
      streamSessionState_(std::make_shared<StreamSessionStateStore>()),
      nativeMediaService_(std::move(dependencies.nativeMediaService)),
      nativeRemuxV2Starter_(std::move(dependencies.nativeRemuxV2Starter)),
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
