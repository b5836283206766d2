#include "foundation/SettingsManager.h"

#include <chrono>

#include "foundation/CustomServerName.h"
#include "foundation/KeychainHelper.h"
#include "foundation/ServerConfiguration.h"
#include "foundation/Text.h"
#include "foundation/UUID.h"
#include "foundation/UserDefaults.h"
#include "foundation/WhitespaceTrimming.h"

namespace quillmoor {

namespace {

std::string boolText(bool value) {
    return value ? "true" : "false";
}

std::string welcomeTextForSaving(std::string_view text) {
    return text::prefixGraphemes(trimmingWhitespaceAndNewlines(text), SettingsManager::kWelcomeMessageMaxCharacters);
}

int64_t storedTimestamp(const UserDefaults& userDefaults, std::string_view key) {
    const auto value = userDefaults.objectForKey(key);
    if (!value || !value->is_number()) return 0;
    if (value->is_number_integer()) return value->get<int64_t>();
    const double number = value->get<double>();
    if (!(number == number)) return 0;
    if (number >= 9.2e18) return INT64_MAX;
    if (number <= -9.2e18) return INT64_MIN;
    return static_cast<int64_t>(number);
}

}  // namespace

SettingsManager::SettingsManager(UserDefaults& userDefaults)
    : SettingsManager(userDefaults, KeychainHelper::shared(), UserDefaults::standard()) {}

SettingsManager::SettingsManager(UserDefaults& userDefaults, KeychainHelper& keychain, UserDefaults& standardDefaults)
    : port(ServerConfiguration::kDefaultPort),
      plainWSEnabled(true),
      plainPort(ServerConfiguration::kDefaultPlainPort),
      hlsEnabled(true),
      hlsPort(ServerConfiguration::kDefaultHLSPort),
      httpEnabled(false),
      httpPort(ServerConfiguration::kDefaultHTTPPort),
      remoteAccessEnabled(true),
      userDefaults_(userDefaults),
      keychain_(keychain),
      standardDefaults_(standardDefaults) {
    using Configuration = ServerConfiguration;
    port.set(Configuration::readPort(userDefaults_, Configuration::kServerPortKey, Configuration::kDefaultPort));
    initialPort_ = port.get();
    plainWSEnabled.set(Configuration::readSwitchOnByDefault(userDefaults_, Configuration::kPlainWSEnabledKey));
    initialPlainWSEnabled_ = plainWSEnabled.get();
    plainPort.set(
        Configuration::readPort(userDefaults_, Configuration::kPlainWSPortKey, Configuration::kDefaultPlainPort));
    initialPlainPort_ = plainPort.get();
    hlsEnabled.set(Configuration::readSwitchOnByDefault(userDefaults_, Configuration::kHLSEnabledKey));
    initialHLSEnabled_ = hlsEnabled.get();
    hlsPort.set(Configuration::readPort(userDefaults_, Configuration::kHLSPortKey, Configuration::kDefaultHLSPort));
    initialHLSPort_ = hlsPort.get();
    httpEnabled.set(userDefaults_.boolForKey(Configuration::kHTTPPollEnabledKey));
    initialHTTPEnabled_ = httpEnabled.get();
    httpPort.set(
        Configuration::readPort(userDefaults_, Configuration::kHTTPPollPortKey, Configuration::kDefaultHTTPPort));
    initialHTTPPort_ = httpPort.get();
    remoteAccessEnabled.set(
        Configuration::readSwitchOnByDefault(userDefaults_, Configuration::kRemoteAccessEnabledKey));

    migrateMasterPasswordIfNeeded(userDefaults_, keychain_, logger_);

    try {
        password.set(keychain_.password(kPasswordService, kPasswordAccount).value_or(""));
    } catch (const KeychainError& error) {
        password.set("");
        passwordUnreadable.set(true);
        logger_.error(std::string("Master password is present in the Keychain but unreadable (") + error.what() +
                      "); re-enter it in Settings to restore client authentication");
    }

    initialCustomServerName_ = storedCustomServerName(standardDefaults_);
    customServerName.set(initialCustomServerName_);

    welcomeMessageText.set(userDefaults_.stringForKey(kWelcomeMessageTextKey).value_or(""));
    welcomeMessageTimestampMs.set(storedTimestamp(userDefaults_, kWelcomeMessageTimestampKey));

    const auto storedId = userDefaults_.stringForKey(kServerIdKey);
    if (storedId && !storedId->empty()) {
        serverId.set(*storedId);
    } else {
        const std::string generated = randomUUIDString();
        serverId.set(generated);
        userDefaults_.set(kServerIdKey, generated);
        logger_.info("Generated new server ID: " + generated);
    }

    watchPartyIntroBumperVirtualPath.set(userDefaults_.stringForKey(kIntroBumperKey).value_or(""));
    watchPartyOutroBumperVirtualPath.set(userDefaults_.stringForKey(kOutroBumperKey).value_or(""));
}

void SettingsManager::migrateMasterPasswordIfNeeded(UserDefaults& userDefaults, KeychainHelper& keychain,
                                                    const AppLogger& logger) {
    const auto legacy = userDefaults.stringForKey(kLegacyPasswordKey);
    if (!legacy) return;
    if (legacy->empty()) {
        userDefaults.removeObject(kLegacyPasswordKey);
        return;
    }
    std::optional<std::string> existing;
    try {
        existing = keychain.password(kPasswordService, kPasswordAccount);
    } catch (const KeychainError&) {
        // An unreadable store counts as holding no password here; the save below then reports
        // whether the store can be written at all.
    }
    if (existing && !existing->empty()) {
        userDefaults.removeObject(kLegacyPasswordKey);
        logger.info("Master password already in Keychain; cleared legacy UserDefaults entry");
        return;
    }
    try {
        keychain.savePassword(kPasswordService, kPasswordAccount, *legacy);
    } catch (const KeychainError& error) {
        logger.error(std::string("Failed to migrate master password to Keychain (") + error.what() +
                     "); leaving legacy UserDefaults entry in place to avoid data loss");
        return;
    }
    userDefaults.removeObject(kLegacyPasswordKey);
    logger.info("Migrated master password from UserDefaults to Keychain and cleared legacy entry");
}

std::optional<std::pair<std::string, int64_t>> SettingsManager::activeWelcomeMessage() const {
    std::string text;
    int64_t timestamp = 0;
    {
        std::lock_guard lock(welcomeMutex_);
        text = welcomeMessageText.get();
        timestamp = welcomeMessageTimestampMs.get();
    }
    text = welcomeTextForSaving(text);
    if (text.empty() || timestamp <= 0) return std::nullopt;
    return std::make_pair(std::move(text), timestamp);
}

// MARK: - Listener saves

void SettingsManager::storeListenerValue(std::string_view key, const nlohmann::json& value) {
    userDefaults_.set(key, value);
    if (&standardDefaults_ != &userDefaults_) standardDefaults_.set(key, value);
}

void SettingsManager::savePort() {
    const uint16_t value = port.get();
    if (value < ServerConfiguration::kLowestPort) {
        logger_.warning("Attempted to save invalid port: " + std::to_string(value));
        return;
    }
    storeListenerValue(ServerConfiguration::kServerPortKey, value);
    if (value != initialPort_) {
        portDidChange.set(true);
        logger_.info("Port changed from " + std::to_string(initialPort_) + " to " + std::to_string(value) +
                     ", restart required");
    }
    logger_.info("Saved port: " + std::to_string(value));
}

void SettingsManager::saveListenerSettings(Observable<bool>& enabled, bool initialEnabled,
                                           std::string_view enabledKey, Observable<uint16_t>& listenerPort,
                                           uint16_t initialListenerPort, std::string_view portKey,
                                           std::string_view invalidPortText, std::string_view changedText,
                                           std::string_view savedPrefix) {
    const bool isOn = enabled.get();
    const uint16_t value = listenerPort.get();
    storeListenerValue(enabledKey, isOn);
    if (isOn) {
        if (value < ServerConfiguration::kLowestPort) {
            logger_.warning(std::string(invalidPortText) + std::to_string(value));
            return;
        }
        storeListenerValue(portKey, value);
    }
    if (isOn != initialEnabled || value != initialListenerPort) {
        portDidChange.set(true);
        logger_.info(changedText);
    }
    logger_.info(std::string(savedPrefix) + boolText(isOn) + ", port=" + std::to_string(value));
}

void SettingsManager::savePlainWSSettings() {
    saveListenerSettings(plainWSEnabled, initialPlainWSEnabled_, ServerConfiguration::kPlainWSEnabledKey, plainPort,
                         initialPlainPort_, ServerConfiguration::kPlainWSPortKey,
                         "Attempted to save invalid plain WS port: ", "Plain WS settings changed, restart required",
                         "Saved plain WS settings: enabled=");
}

void SettingsManager::saveHLSSettings() {
    saveListenerSettings(hlsEnabled, initialHLSEnabled_, ServerConfiguration::kHLSEnabledKey, hlsPort,
                         initialHLSPort_, ServerConfiguration::kHLSPortKey, "Attempted to save invalid HLS port: ",
                         "HLS settings changed, restart required", "Saved HLS settings: enabled=");
}

void SettingsManager::saveHTTPSettings() {
    saveListenerSettings(httpEnabled, initialHTTPEnabled_, ServerConfiguration::kHTTPPollEnabledKey, httpPort,
                         initialHTTPPort_, ServerConfiguration::kHTTPPollPortKey,
                         "Attempted to save invalid HTTP port: ", "HTTP settings changed, restart required",
                         "Saved HTTP settings: enabled=");
}

void SettingsManager::saveRemoteAccessEnabled() {
    const bool isOn = remoteAccessEnabled.get();
    storeListenerValue(ServerConfiguration::kRemoteAccessEnabledKey, isOn);
    logger_.info("Saved remote access: enabled=" + boolText(isOn));
}

// MARK: - Password, name, welcome message

void SettingsManager::savePassword() {
    const std::string value = password.get();
    if (!value.empty()) {
        try {
            keychain_.savePassword(kPasswordService, kPasswordAccount, value);
        } catch (const KeychainError& error) {
            logger_.error(std::string("Failed to save master password to Keychain: ") + error.what());
            return;
        }
    } else {
        // One store here, so one deletion removes every copy; its failure is not reported.
        try {
            keychain_.deletePassword(kPasswordService, kPasswordAccount);
        } catch (const KeychainError&) {
        }
    }
    passwordUnreadable.set(false);
    logger_.info("Saved password (length: " + std::to_string(text::graphemeCount(value)) + ")");
}

void SettingsManager::saveCustomServerName() {
    storeCustomServerName(customServerName.get(), standardDefaults_);
    customServerName.set(storedCustomServerName(standardDefaults_));
    logger_.info("Saved custom server name (length: " + std::to_string(text::graphemeCount(customServerName.get())) +
                 ")");
}

void SettingsManager::saveWelcomeMessage() {
    const std::string text = welcomeTextForSaving(welcomeMessageText.get());
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const int64_t previous = welcomeMessageTimestampMs.get();
    // Strictly increasing, also within one millisecond or after the clock was set back; at the
    // largest value there is nothing greater, so it stays.
    int64_t timestamp = now;
    if (now <= previous) timestamp = previous == INT64_MAX ? previous : previous + 1;

    userDefaults_.set(kWelcomeMessageTextKey, text);
    userDefaults_.set(kWelcomeMessageTimestampKey, timestamp);
    {
        std::lock_guard lock(welcomeMutex_);
        welcomeMessageText.set(text);
        welcomeMessageTimestampMs.set(timestamp);
    }
    logger_.info("welcomeMessage saved (length: " + std::to_string(text::graphemeCount(text)) +
                 ", timestamp: " + std::to_string(timestamp) + ")");
}

}  // namespace quillmoor
