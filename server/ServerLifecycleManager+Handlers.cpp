#include "networking/NetworkingCoordinator.h"
#include "server/MainActor.h"
#include "server/ServerLifecycleManager.h"
#include "server/ServerStatusSnapshotProvider.h"
#include "server/VirtualPathMapper.h"

namespace quillmoor {

void ServerLifecycleManager::registerMessageHandlers() {
    // 1. The transcoding session manager of the media sessions joins here (with, when the
    //    scrub-thumbnail cache manager exists, its playback-activity hook that resumes the cache
    //    run with the reason "playback-idle").

    // 2. The path mapper, unless the database step built it.
    auto mapper = virtualPathMapper.get();
    if (!mapper && locationsManager_) {
        mapper = std::make_shared<VirtualPathMapper>(locationsManager_);
        mainActor_->run([&] { virtualPathMapper.set(mapper); });
    }

    // 3. The status snapshot provider (the store stays absent when the database did not open).
    auto provider = std::make_shared<ServerStatusSnapshotProvider>(coordinator_, sessionManager_, mapper, dataStore.get());
    mainActor_->run([&] { serverStatusSnapshotProvider.set(provider); });

    // 4. The request handler object (ServerMessageHandlers) joins here, in this order: the
    //    playback session URL cache (900 s TTL, 600 s near-expiry margin, 256 entries); the
    //    handler object built over the coordinator (weakly), the session registry, the settings,
    //    the path mapper, the status provider (as ServerStatusSnapshotProviding), the optional
    //    services and the provider callbacks (serverInstanceId() serves its server instance id);
    //    its watch-party manager; the profiles manager's access-policy hook and the watch-party
    //    change hook; the IPTV and camera managers' store and session references; registerAll(),
    //    which registers its control-request dispatcher with the coordinator; then it is stored in
    //    its slot and recoverPersistedWatchParties() runs.

    // 5. What the coordinator's listeners need. The session registry lets the coordinator clean up
    //    after a client that left. The transcoding session manager, the source-file stream
    //    registry, the handler object's inbound rate limiter and the HTTP long-poll dependencies
    //    (the handler object's login throttler, the devices manager, the pending-invite remover)
    //    are handed over here once they exist.
    coordinator_->setClientSessionManager(sessionManager_);
}

}  // namespace quillmoor
