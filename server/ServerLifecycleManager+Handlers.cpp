#include "foundation/UserDefaults.h"
#include "library/LocationsManager.h"
#include "media/DecodePipeline.h"
#include "media/GStreamerInitializer.h"
#include "media/SharedDecodingSessionManager.h"
#include "media/TranscodingSessionManager.h"
#include "networking/HLSHTTPServer.h"
#include "networking/NetworkingCoordinator.h"
#include "profiles/ProfilesManager.h"
#include "server/HTTPServer.h"
#include "server/MainActor.h"
#include "server/NativeMediaHTTPService.h"
#include "server/NativeRemuxV2Engine.h"
#include "server/ServerDisplayName.h"
#include "server/ServerLifecycleManager.h"
#include "server/ServerMessageHandlers.h"
#include "server/ServerStatusSnapshotProvider.h"
#include "server/VirtualPathMapper.h"
#include "server/WebMediaResourceRegistry.h"
#include "store/DataStore.h"

namespace quillmoor {

namespace {

constexpr const char* kTailnetNamespaceKey = "com.obrik.Quillmoor.tailnetNamespace";

}  // namespace

void ServerLifecycleManager::registerMessageHandlers() {
    // The transcoding session manager of the media sessions joins here as the first step (with,
    // when the scrub-thumbnail cache manager exists, its playback-activity hook that resumes the
    // cache run with the reason "playback-idle").

    // The path mapper, unless the database step built it.
    auto mapper = virtualPathMapper.get();
    if (!mapper && locationsManager_) {
        mapper = std::make_shared<VirtualPathMapper>(locationsManager_);
        mainActor_->run([&] { virtualPathMapper.set(mapper); });
    }

    // The status snapshot provider (the store stays absent when the database did not open).
    const auto store = dataStore.get();
    auto provider =
        std::make_shared<ServerStatusSnapshotProvider>(coordinator_, sessionManager_, mapper, store);
    mainActor_->run([&] { serverStatusSnapshotProvider.set(provider); });

    // The playback session URL cache (900 s TTL, 600 s near-expiry margin, 256 entries) joins
    // here with the media sessions.

    // The request handler object. Services not part of this build (channels, metadata providers,
    // scanner, cleaner, artwork, network devices, IPTV, cameras, invites and the
    // account) are absent from it; it answers their requests as unsupported.
    std::weak_ptr<ServerLifecycleManager> weakSelf = weak_from_this();
    ServerMessageHandlers::Dependencies dependencies;
    dependencies.coordinator = coordinator_;
    dependencies.sessionManager = sessionManager_;
    dependencies.settingsManager = settingsManager_;
    dependencies.devicesManager = devicesManager_;
    dependencies.dataStore = store;
    dependencies.serverStatusSnapshotProvider = provider;
    dependencies.pathMapper = mapper;
    dependencies.locationsManager = libraryLocations_;
    dependencies.userDefaults = &userDefaults_;
    dependencies.adminDeviceInviteFeatureEnabled = true;
    UserDefaults* settings = &userDefaults_;
    dependencies.tailnetNamespaceProvider = [settings] {
        return settings->stringForKey(kTailnetNamespaceKey);
    };
    dependencies.serverInstanceIdProvider = [weakSelf]() -> std::string {
        const auto self = weakSelf.lock();
        return self ? self->serverInstanceId() : std::string();
    };
    dependencies.fileAccessProviderFactory = fileAccessProviderFactory.get();
    dependencies.photosManager = photosManager_;
    dependencies.providerManager = providerManager_;
    // The indexed remux engine, over the process's cue index cache.
    dependencies.nativeRemuxV2Starter = makeNativeRemuxV2Starter(NativeRemuxV2IndexCache::shared());
    if (const std::shared_ptr<LocationsManager> locations = libraryLocations_) {
        std::weak_ptr<LocationsManager> weakLocations = locations;
        dependencies.localLocationAccessRefresher = [weakLocations](std::string_view locationUUID) {
            const auto current = weakLocations.lock();
            return current ? current->refreshLocalLocationAccess(locationUUID) : std::nullopt;
        };
    }
    // Playback: the sessions of every client and the decodes shared within a playback context.
    GStreamerInitializer::shared().initialize();
    auto transcodingSessions = TranscodingSessionManager::create();
    dependencies.transcodingSessionManager = transcodingSessions;
    dependencies.sharedDecodingSessionManager = std::make_shared<SharedDecodingSessionManager>(
        [](const std::shared_ptr<DecodePipeline>& pipeline) { pipeline->stop(); });
    if (!nativeMediaService_) nativeMediaService_ = NativeMediaHTTPService::create();
    dependencies.nativeMediaService = nativeMediaService_;
    // A native session the service expired ends its accounting too (which runs its clean-up).
    nativeMediaService_->setOnSessionExpired(
        [weakSessions = std::weak_ptr<TranscodingSessionManager>(transcodingSessions)](
            const NativePlaybackSession& session) {
            if (const auto sessions = weakSessions.lock()) sessions->removeSession(session.sessionID);
        });
    // Browser playbacks: served by the HTTP server, started and reported on by the handlers.
    dependencies.webMediaRegistry = WebMediaResourceRegistry::create();
    dependencies.playbackSessionStopper = [transcodingSessions](const std::string& sessionID) {
        transcodingSessions->removeSession(sessionID);
    };
    auto handlers = ServerMessageHandlers::create(std::move(dependencies));
    std::weak_ptr<ServerMessageHandlers> weakPlaybackHandlers = handlers;
    transcodingSessions->setOnSessionRemoved([weakPlaybackHandlers](const std::string& sessionID) {
        if (const auto current = weakPlaybackHandlers.lock()) current->playbackSessionRemoved(sessionID);
    });

    // A policy changed in the server's window clears what the old policy decided. The hook holds
    // the handlers weakly.
    if (const std::shared_ptr<ProfilesManager> profiles = profilesManager.get()) {
        std::weak_ptr<ServerMessageHandlers> weakHandlers = handlers;
        mainActor_->run([&] {
            profiles->setAccessPolicyChangeHandler([weakHandlers](const std::string& profileID) {
                if (const auto current = weakHandlers.lock())
                    current->invalidateProfilePolicyDependentState(profileID);
            });
        });
    }

    // Its watch-party manager, the watch-party change hook and the IPTV and camera managers' store
    // and session references join here with their services.

    handlers->registerAll();
    mainActor_->run([&] { serverMessageHandlers.set(handlers); });

    // Persisted watch parties are recovered here once the watch-party manager joins.

    // What the coordinator's listeners need: the session registry (clean-up after a client that
    // left) and the handler object's own inbound rate limiter. The transcoding session manager,
    // the source-file stream registry and the HTTP long-poll dependencies (the handler object's
    // login throttler, the devices manager, the pending-invite remover) are handed over here once
    // their services exist.
    coordinator_->setClientSessionManager(sessionManager_);
    coordinator_->setClientPlaybackStopper([transcodingSessions](const std::string& clientID) {
        transcodingSessions->stopSessionsForClient(clientID);
    });
    coordinator_->setInboundRateLimiter(handlers->inboundLimiter());
    addHTTPListeners(handlers, store);
}

void ServerLifecycleManager::addHTTPListeners(const std::shared_ptr<ServerMessageHandlers>& handlers,
                                              const std::shared_ptr<DataStore>& store) {
    if (httpListenersAdded_) return;
    httpListenersAdded_ = true;
    // The HLS file server and the long-poll server start with the WebSocket server, each when its
    // switch is on. The long-poll sign-in shares the handler object's throttler.
    coordinator_->addListener(std::make_shared<HLSHTTPServer>());
    HTTPServer::Dependencies http;
    http.tlsProvider = &coordinator_->tlsProvider();
    http.authThrottler = handlers->authThrottler();
    http.sessionManager = sessionManager_;
    http.devicesManager = devicesManager_;
    http.settingsManager = settingsManager_;
    http.messageRouter = &coordinator_->router();
    http.dataStore = store;
    http.serverName = [] { return currentServerName(); };
    http.userDefaults = &userDefaults_;
    http.webMediaRegistry = handlers->webMediaRegistry();
    std::weak_ptr<NetworkingCoordinator> weakCoordinator = coordinator_;
    http.clientDidDisconnect = [weakCoordinator](const std::string& clientID) {
        if (const auto coordinator = weakCoordinator.lock()) coordinator->pollClientDidDisconnect(clientID);
    };
    auto server = HTTPServer::create(std::move(http));
    coordinator_->setPollTransport(server);
    coordinator_->addListener(server);
    // The native media HTTP service starts with every attempt and stays up across them.
    coordinator_->addListener(nativeMediaService_);
}

}  // namespace quillmoor
