#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "foundation/AppLogger.h"
#include "foundation/Observable.h"

namespace quillmoor {

class KeychainHelper;
class UserDefaults;

// The server settings the owner edits in the settings pane: listener ports and switches, remote
// access, the server password (kept in the secrets store), the server name and the welcome
// message, plus values the server only reads (its identifier, the watch-party bumper paths).
// Everything is loaded once at construction; the save operations write the current in-memory
// values back. Listener changes take effect at the next start, which `portDidChange` flags.
// Every property is read and written whole, so readers on other threads never see a half-written
// value.
class SettingsManager {
public:
    static constexpr std::string_view kPasswordService = "com.obrik.Quillmoor.ServerSecrets";
    static constexpr std::string_view kPasswordAccount = "masterPassword";
    static constexpr std::string_view kLegacyPasswordKey = "com.obrik.Quillmoor.masterPassword";
    static constexpr std::string_view kWelcomeMessageTextKey = "com.obrik.Quillmoor.welcomeMessageText";
    static constexpr std::string_view kWelcomeMessageTimestampKey = "com.obrik.Quillmoor.welcomeMessageTimestampMs";
    static constexpr std::string_view kServerIdKey = "com.obrik.Quillmoor.serverId";
    static constexpr std::string_view kIntroBumperKey = "com.obrik.Quillmoor.watchPartyIntroBumperVirtualPath";
    static constexpr std::string_view kOutroBumperKey = "com.obrik.Quillmoor.watchPartyOutroBumperVirtualPath";
    static constexpr size_t kWelcomeMessageMaxCharacters = 1000;

    // `userDefaults` is the manager's own store; listener values are also written to
    // `standardDefaults` (the store the listener configuration reads), and the server name lives
    // there. Never fails; problems are logged.
    explicit SettingsManager(UserDefaults& userDefaults);
    SettingsManager(UserDefaults& userDefaults, KeychainHelper& keychain, UserDefaults& standardDefaults);

    SettingsManager(const SettingsManager&) = delete;
    SettingsManager& operator=(const SettingsManager&) = delete;

    Observable<uint16_t> port;
    Observable<bool> plainWSEnabled;
    Observable<uint16_t> plainPort;
    Observable<bool> hlsEnabled;
    Observable<uint16_t> hlsPort;
    Observable<bool> httpEnabled;
    Observable<uint16_t> httpPort;
    Observable<bool> remoteAccessEnabled;
    Observable<std::string> password;
    Observable<std::string> customServerName;
    Observable<std::string> welcomeMessageText;
    Observable<int64_t> welcomeMessageTimestampMs;
    Observable<std::string> serverId;
    Observable<std::string> watchPartyIntroBumperVirtualPath;
    Observable<std::string> watchPartyOutroBumperVirtualPath;
    // Set and cleared only by the settings pane.
    Observable<std::optional<std::string>> portValidationError;
    Observable<std::optional<std::string>> plainPortValidationError;
    Observable<std::optional<std::string>> hlsPortValidationError;
    Observable<std::optional<std::string>> httpPortValidationError;
    // True when a password is stored but could not be read at start: `password` is then empty,
    // yet the server must not take that for "no password". Cleared by a successful savePassword().
    Observable<bool> passwordUnreadable{false};
    // Restart required; the manager only ever raises it.
    Observable<bool> portDidChange{false};

    // The server name read at construction.
    const std::string& initialCustomServerName() const { return initialCustomServerName_; }

    // The trimmed welcome text (at most 1,000 characters) with its timestamp, when the text is
    // not empty and the timestamp is greater than 0.
    std::optional<std::pair<std::string, int64_t>> activeWelcomeMessage() const;

    void savePort();
    void savePlainWSSettings();
    void saveHLSSettings();
    void saveHTTPSettings();
    void savePassword();
    void saveCustomServerName();
    void saveWelcomeMessage();
    void saveRemoteAccessEnabled();

    // Moves a password left under the legacy settings key into the secrets store.
    static void migrateMasterPasswordIfNeeded(UserDefaults& userDefaults, KeychainHelper& keychain,
                                              const AppLogger& logger);

private:
    void storeListenerValue(std::string_view key, const nlohmann::json& value);
    void saveListenerSettings(Observable<bool>& enabled, bool initialEnabled, std::string_view enabledKey,
                              Observable<uint16_t>& listenerPort, uint16_t initialListenerPort,
                              std::string_view portKey, std::string_view invalidPortText,
                              std::string_view changedText, std::string_view savedPrefix);

    UserDefaults& userDefaults_;
    KeychainHelper& keychain_;
    UserDefaults& standardDefaults_;
    uint16_t initialPort_ = 0;
    bool initialPlainWSEnabled_ = false;
    uint16_t initialPlainPort_ = 0;
    bool initialHLSEnabled_ = false;
    uint16_t initialHLSPort_ = 0;
    bool initialHTTPEnabled_ = false;
    uint16_t initialHTTPPort_ = 0;
    std::string initialCustomServerName_;
    // Keeps the welcome text and its timestamp together for readers of the pair.
    mutable std::recursive_mutex welcomeMutex_;
    AppLogger logger_{"SettingsManager"};
};

}  // namespace quillmoor
