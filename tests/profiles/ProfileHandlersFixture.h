#pragma once

#include <functional>
#include <memory>

#include "foundation/KeychainHelper.h"
#include "foundation/SettingsManager.h"
#include "foundation/UserDefaults.h"
#include "networking/ClientSessionManager.h"
#include "profiles/ProfileContentFixture.h"
#include "server/DevicesManager.h"
#include "server/ServerMessageHandlers.h"

namespace quillmoor::test {

// The request handlers over the small catalogue of ProfileContentFixture, with their own settings,
// sessions and devices.
class ProfileHandlersFixture : public ProfileContentFixture {
  public:
    // Without the store the handlers have no authorizer either: nothing is filtered. `more` sets
    // further collaborators.
    std::shared_ptr<ServerMessageHandlers> makeHandlers(
        bool withStore = true, const std::function<void(ServerMessageHandlers::Dependencies&)>& more = {}) {
        ServerMessageHandlers::Dependencies dependencies;
        dependencies.sessionManager = sessions;
        dependencies.settingsManager = settings;
        dependencies.devicesManager = devices;
        dependencies.userDefaults = &defaults;
        if (withStore) {
            dependencies.dataStore = store;
            dependencies.profileContentAuthorizer = makeAuthorizer();
        }
        if (more) more(dependencies);
        return ServerMessageHandlers::create(std::move(dependencies));
    }

    UserDefaults defaults{folder.path() / "settings.json"};
    KeychainHelper keychain{folder.path() / "secrets"};
    std::shared_ptr<ClientSessionManager> sessions = std::make_shared<ClientSessionManager>();
    std::shared_ptr<SettingsManager> settings =
        std::make_shared<SettingsManager>(defaults, keychain, defaults);
    std::shared_ptr<DevicesManager> devices = std::make_shared<DevicesManager>(defaults);
};

}  // namespace quillmoor::test
