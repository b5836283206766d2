#include "foundation/SettingsManager.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "foundation/CustomServerName.h"
#include "foundation/KeychainHelper.h"
#include "foundation/ServerConfiguration.h"
#include "foundation/UserDefaults.h"
#include "support/LogCapture.h"
#include "support/TestDirectories.h"

namespace quillmoor {
namespace {

constexpr std::string_view kService = "com.obrik.Quillmoor.ServerSecrets";
constexpr std::string_view kAccount = "masterPassword";
constexpr std::string_view kLegacyKey = "com.obrik.Quillmoor.masterPassword";

using test::LogCapture;

class SettingsManagerTests : public ::testing::Test {
protected:
    test::TemporaryFolder folder;
    UserDefaults defaults{folder.path() / "settings.json"};
    UserDefaults standard{folder.path() / "standard.json"};
    std::filesystem::path secretsDirectory = folder.path() / "secrets";
    KeychainHelper keychain{secretsDirectory};

    std::unique_ptr<SettingsManager> make() { return std::make_unique<SettingsManager>(defaults, keychain, standard); }
};

TEST_F(SettingsManagerTests, DefaultsWithNothingStoredAndAServerIdThatIsKept) {
    LogCapture log;
    auto settings = make();
    const std::string lines = log.finish();
    EXPECT_EQ(settings->port.get(), 18080);
    EXPECT_TRUE(settings->plainWSEnabled.get());
    EXPECT_EQ(settings->plainPort.get(), 18081);
    EXPECT_TRUE(settings->hlsEnabled.get());
    EXPECT_EQ(settings->hlsPort.get(), 18082);
    EXPECT_FALSE(settings->httpEnabled.get());
    EXPECT_EQ(settings->httpPort.get(), 18083);
    EXPECT_TRUE(settings->remoteAccessEnabled.get());
    EXPECT_EQ(settings->password.get(), "");
    EXPECT_EQ(settings->customServerName.get(), "");
    EXPECT_EQ(settings->activeWelcomeMessage(), std::nullopt);
    EXPECT_FALSE(settings->portDidChange.get());
    EXPECT_FALSE(settings->passwordUnreadable.get());

    const std::string id = settings->serverId.get();
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << id;
    EXPECT_EQ(defaults.stringForKey(SettingsManager::kServerIdKey), id);
    EXPECT_NE(lines.find("Generated new server ID: " + id), std::string::npos) << lines;

    UserDefaults reloaded(folder.path() / "settings.json");
    EXPECT_EQ(SettingsManager(reloaded, keychain, standard).serverId.get(), id);

    defaults.set(SettingsManager::kServerIdKey, "");
    EXPECT_NE(make()->serverId.get(), "");
    EXPECT_NE(defaults.stringForKey(SettingsManager::kServerIdKey), "");
}

TEST_F(SettingsManagerTests, StoredValuesAreLoaded) {
    defaults.set(ServerConfiguration::kServerPortKey, 1024);
    defaults.set(ServerConfiguration::kPlainWSPortKey, 1023);
    defaults.set(ServerConfiguration::kHLSPortKey, -5);
    defaults.set(ServerConfiguration::kHTTPPollPortKey, 0);
    defaults.set(ServerConfiguration::kHLSEnabledKey, false);
    defaults.set(ServerConfiguration::kHTTPPollEnabledKey, true);
    defaults.set(SettingsManager::kWelcomeMessageTextKey, "Hi");
    defaults.set(SettingsManager::kWelcomeMessageTimestampKey, 0);
    defaults.set(SettingsManager::kIntroBumperKey, "/Clips/intro.mp4");
    standard.set(kCustomServerNameKey, " Den ");
    keychain.savePassword(kService, kAccount, "pw");

    auto settings = make();
    EXPECT_EQ(settings->port.get(), 1024);
    EXPECT_EQ(settings->plainPort.get(), 18081);
    EXPECT_EQ(settings->hlsPort.get(), 18082);
    EXPECT_EQ(settings->httpPort.get(), 18083);
    EXPECT_FALSE(settings->hlsEnabled.get());
    EXPECT_TRUE(settings->httpEnabled.get());
    EXPECT_EQ(settings->password.get(), "pw");
    EXPECT_EQ(settings->customServerName.get(), "Den");
    EXPECT_EQ(settings->initialCustomServerName(), "Den");
    EXPECT_EQ(settings->watchPartyIntroBumperVirtualPath.get(), "/Clips/intro.mp4");
    EXPECT_EQ(settings->watchPartyOutroBumperVirtualPath.get(), "");
    // A timestamp of 0 gives no active message.
    EXPECT_EQ(settings->activeWelcomeMessage(), std::nullopt);
}

TEST_F(SettingsManagerTests, SavePortChecksTheLowerBoundAndRaisesTheRestartFlag) {
    auto settings = make();
    {
        LogCapture log;
        settings->port.set(1023);
        settings->savePort();
        const std::string lines = log.finish();
        EXPECT_NE(lines.find("Attempted to save invalid port: 1023"), std::string::npos) << lines;
        EXPECT_EQ(lines.find("Saved port"), std::string::npos);
    }
    EXPECT_FALSE(defaults.hasKey(ServerConfiguration::kServerPortKey));
    EXPECT_FALSE(settings->portDidChange.get());
    {
        LogCapture log;
        settings->port.set(18080);
        settings->savePort();
        const std::string lines = log.finish();
        EXPECT_NE(lines.find("Saved port: 18080"), std::string::npos);
        EXPECT_EQ(lines.find("restart required"), std::string::npos);
        EXPECT_FALSE(settings->portDidChange.get());
    }
    int notifications = 0;
    auto subscription = settings->portDidChange.subscribe([&](const bool&) { ++notifications; });
    {
        LogCapture log;
        settings->port.set(19000);
        settings->savePort();
        const std::string lines = log.finish();
        const auto changed = lines.find("Port changed from 18080 to 19000, restart required");
        const auto saved = lines.find("Saved port: 19000");
        EXPECT_NE(changed, std::string::npos) << lines;
        EXPECT_NE(saved, std::string::npos);
        EXPECT_LT(changed, saved);
    }
    EXPECT_TRUE(settings->portDidChange.get());
    EXPECT_EQ(notifications, 1);
    // Written to the manager's store and to the store the listeners read.
    EXPECT_EQ(defaults.integerForKey(ServerConfiguration::kServerPortKey), 19000);
    EXPECT_EQ(ServerConfiguration(std::nullopt, standard).port, 19000);
}

TEST_F(SettingsManagerTests, ListenerSettingsSaves) {
    auto settings = make();
    {
        // Switched on with a port below 1024: the switch is stored, the port is not.
        LogCapture log;
        settings->plainPort.set(80);
        settings->savePlainWSSettings();
        const std::string lines = log.finish();
        EXPECT_NE(lines.find("Attempted to save invalid plain WS port: 80"), std::string::npos) << lines;
        EXPECT_EQ(lines.find("Saved plain WS"), std::string::npos);
        EXPECT_TRUE(defaults.boolForKey(ServerConfiguration::kPlainWSEnabledKey));
        EXPECT_FALSE(defaults.hasKey(ServerConfiguration::kPlainWSPortKey));
        EXPECT_FALSE(settings->portDidChange.get());
    }
    {
        // Switched off: the port is neither tested nor stored, but the edit counts as a change.
        LogCapture log;
        settings->plainWSEnabled.set(false);
        settings->savePlainWSSettings();
        const std::string lines = log.finish();
        EXPECT_NE(lines.find("Plain WS settings changed, restart required"), std::string::npos) << lines;
        EXPECT_NE(lines.find("Saved plain WS settings: enabled=false, port=80"), std::string::npos);
        EXPECT_FALSE(defaults.boolForKey(ServerConfiguration::kPlainWSEnabledKey));
        EXPECT_FALSE(ServerConfiguration(std::nullopt, standard).plainWSEnabled);
        EXPECT_FALSE(defaults.hasKey(ServerConfiguration::kPlainWSPortKey));
        EXPECT_TRUE(settings->portDidChange.get());
    }
    {
        LogCapture log;
        settings->httpEnabled.set(true);
        settings->httpPort.set(18090);
        settings->saveHTTPSettings();
        settings->saveHLSSettings();
        settings->remoteAccessEnabled.set(false);
        settings->saveRemoteAccessEnabled();
        const std::string lines = log.finish();
        EXPECT_NE(lines.find("HTTP settings changed, restart required"), std::string::npos) << lines;
        EXPECT_NE(lines.find("Saved HTTP settings: enabled=true, port=18090"), std::string::npos);
        EXPECT_EQ(lines.find("HLS settings changed"), std::string::npos);
        EXPECT_NE(lines.find("Saved HLS settings: enabled=true, port=18082"), std::string::npos);
        EXPECT_NE(lines.find("Saved remote access: enabled=false"), std::string::npos);
    }
    const ServerConfiguration configuration(std::nullopt, standard);
    EXPECT_TRUE(configuration.httpEnabled);
    EXPECT_EQ(configuration.httpPort, 18090);
    EXPECT_FALSE(configuration.remoteAccessEnabled);

    // The next start reads the saved values.
    auto restarted = make();
    EXPECT_FALSE(restarted->plainWSEnabled.get());
    EXPECT_EQ(restarted->httpPort.get(), 18090);
    EXPECT_FALSE(restarted->remoteAccessEnabled.get());
    EXPECT_FALSE(restarted->portDidChange.get());
}

TEST_F(SettingsManagerTests, WelcomeMessage) {
    auto settings = make();
    settings->welcomeMessageText.set("  Hello there \n");
    settings->saveWelcomeMessage();
    const int64_t first = settings->welcomeMessageTimestampMs.get();
    EXPECT_EQ(settings->welcomeMessageText.get(), "Hello there");
    EXPECT_EQ(defaults.stringForKey(SettingsManager::kWelcomeMessageTextKey), "Hello there");
    EXPECT_EQ(defaults.integerForKey(SettingsManager::kWelcomeMessageTimestampKey), first);
    EXPECT_EQ(settings->activeWelcomeMessage(), std::make_optional(std::make_pair(std::string("Hello there"), first)));

    // Successive saves get strictly increasing timestamps, also against a clock set back.
    settings->saveWelcomeMessage();
    EXPECT_GT(settings->welcomeMessageTimestampMs.get(), first);
    settings->welcomeMessageTimestampMs.set(INT64_C(4'000'000'000'000));
    settings->saveWelcomeMessage();
    EXPECT_EQ(settings->welcomeMessageTimestampMs.get(), INT64_C(4'000'000'000'001));

    // 1,500 characters (each "é" as e + combining accent is one character) keep their first 1,000.
    std::string longText;
    for (int i = 0; i < 1500; ++i) longText += "e\xCC\x81";
    settings->welcomeMessageText.set(longText);
    {
        LogCapture log;
        settings->saveWelcomeMessage();
        EXPECT_NE(log.finish().find("welcomeMessage saved (length: 1000, timestamp: "), std::string::npos);
    }
    EXPECT_EQ(settings->welcomeMessageText.get(), longText.substr(0, 3000));

    settings->welcomeMessageText.set(" \n ");
    settings->saveWelcomeMessage();
    EXPECT_EQ(defaults.stringForKey(SettingsManager::kWelcomeMessageTextKey), "");
    EXPECT_EQ(settings->activeWelcomeMessage(), std::nullopt);
}

TEST_F(SettingsManagerTests, PasswordSaveAndRemoval) {
    auto settings = make();
    {
        LogCapture log;
        settings->password.set("correct horse");
        settings->savePassword();
        const std::string lines = log.finish();
        EXPECT_NE(lines.find("Saved password (length: 13)"), std::string::npos) << lines;
        EXPECT_EQ(lines.find("correct horse"), std::string::npos);
    }
    EXPECT_EQ(keychain.password(kService, kAccount), "correct horse");
    EXPECT_EQ(make()->password.get(), "correct horse");
    {
        LogCapture log;
        settings->password.set("");
        settings->savePassword();
        EXPECT_NE(log.finish().find("Saved password (length: 0)"), std::string::npos);
    }
    EXPECT_EQ(keychain.password(kService, kAccount), std::nullopt);
}

TEST_F(SettingsManagerTests, UnreadableStoredPasswordIsReportedAndLeftEmpty) {
    keychain.savePassword(kService, kAccount, "pw");
    std::filesystem::resize_file(secretsDirectory / "secrets.json", 5);
    LogCapture log;
    auto settings = make();
    const std::string lines = log.finish();
    EXPECT_EQ(settings->password.get(), "");
    EXPECT_TRUE(settings->passwordUnreadable.get());
    EXPECT_NE(lines.find("Master password is present in the Keychain but unreadable ("), std::string::npos) << lines;
    EXPECT_NE(lines.find("); re-enter it in Settings to restore client authentication"), std::string::npos);

    // Entering the password again restores it.
    settings->password.set("new pw");
    settings->savePassword();
    EXPECT_FALSE(settings->passwordUnreadable.get());
    EXPECT_EQ(make()->password.get(), "new pw");
}

TEST_F(SettingsManagerTests, LegacyPasswordMigration) {
    {
        // Moved into the secrets store.
        defaults.set(kLegacyKey, "old-secret");
        LogCapture log;
        auto settings = make();
        EXPECT_NE(log.finish().find("Migrated master password from UserDefaults to Keychain and cleared legacy entry"),
                  std::string::npos);
        EXPECT_EQ(settings->password.get(), "old-secret");
        EXPECT_EQ(keychain.password(kService, kAccount), "old-secret");
        EXPECT_FALSE(defaults.hasKey(kLegacyKey));
    }
    {
        // The stored password wins over a legacy one.
        defaults.set(kLegacyKey, "stale");
        LogCapture log;
        auto settings = make();
        EXPECT_NE(log.finish().find("Master password already in Keychain; cleared legacy UserDefaults entry"),
                  std::string::npos);
        EXPECT_EQ(settings->password.get(), "old-secret");
        EXPECT_FALSE(defaults.hasKey(kLegacyKey));
    }
    {
        // An empty legacy value is removed silently.
        defaults.set(kLegacyKey, "");
        LogCapture log;
        make();
        EXPECT_EQ(log.finish().find("master password"), std::string::npos);
        EXPECT_FALSE(defaults.hasKey(kLegacyKey));
    }
}

TEST_F(SettingsManagerTests, FailedMigrationKeepsTheLegacyPasswordForTheNextStart) {
    // A file where the secrets folder should be: the store can be neither read nor written.
    std::ofstream(secretsDirectory) << "not a folder";
    defaults.set(kLegacyKey, "legacy");
    {
        LogCapture log;
        auto settings = make();
        const std::string lines = log.finish();
        EXPECT_NE(lines.find("Failed to migrate master password to Keychain ("), std::string::npos) << lines;
        EXPECT_NE(lines.find("); leaving legacy UserDefaults entry in place to avoid data loss"), std::string::npos);
        EXPECT_EQ(lines.find("legacy\n"), std::string::npos);
    }
    EXPECT_EQ(defaults.stringForKey(kLegacyKey), "legacy");

    std::filesystem::remove(secretsDirectory);
    auto settings = make();
    EXPECT_EQ(settings->password.get(), "legacy");
    EXPECT_FALSE(defaults.hasKey(kLegacyKey));
}

TEST_F(SettingsManagerTests, CustomServerNameIsSavedTrimmed) {
    auto settings = make();
    settings->customServerName.set("  Living Room  ");
    settings->saveCustomServerName();
    EXPECT_EQ(settings->customServerName.get(), "Living Room");
    EXPECT_EQ(standard.stringForKey(kCustomServerNameKey), "Living Room");
    EXPECT_EQ(settings->initialCustomServerName(), "");

    settings->customServerName.set("   ");
    settings->saveCustomServerName();
    EXPECT_EQ(settings->customServerName.get(), "");
    EXPECT_FALSE(standard.hasKey(kCustomServerNameKey));
}

}  // namespace
}  // namespace quillmoor
