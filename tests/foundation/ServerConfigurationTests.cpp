#include "foundation/ServerConfiguration.h"

#include <gtest/gtest.h>

#include "foundation/UserDefaults.h"
#include "support/TestDirectories.h"

namespace quillmoor {
namespace {

class ServerConfigurationTests : public ::testing::Test {
protected:
    test::TemporaryFolder folder;
    UserDefaults defaults{folder.path() / "settings.json"};
};

TEST_F(ServerConfigurationTests, DefaultsWithNothingStored) {
    testing::internal::CaptureStderr();
    const ServerConfiguration configuration(std::nullopt, defaults);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // absent keys are no mistake
    EXPECT_EQ(configuration.port, 18080);
    EXPECT_TRUE(configuration.plainWSEnabled);
    EXPECT_EQ(configuration.plainPort, 18081);
    EXPECT_TRUE(configuration.hlsEnabled);
    EXPECT_EQ(configuration.hlsPort, 18082);
    EXPECT_FALSE(configuration.httpEnabled);
    EXPECT_EQ(configuration.httpPort, 18083);
    EXPECT_TRUE(configuration.remoteAccessEnabled);
}

TEST_F(ServerConfigurationTests, StoredPortsOutsideTheRangeFallBackToTheirDefaults) {
    struct Case {
        nlohmann::json stored;
        uint16_t expected;
    };
    for (const Case& c : {Case{1023, 18080}, Case{1024, 1024}, Case{0, 18080}, Case{-5, 18080}, Case{80, 18080},
                          Case{65535, 65535}, Case{65536, 18080}, Case{70000, 18080}, Case{"19000", 19000},
                          Case{19001.9, 19001}}) {
        defaults.set(ServerConfiguration::kServerPortKey, c.stored);
        defaults.set(ServerConfiguration::kPlainWSPortKey, c.stored);
        defaults.set(ServerConfiguration::kHLSPortKey, c.stored);
        defaults.set(ServerConfiguration::kHTTPPollPortKey, c.stored);
        testing::internal::CaptureStderr();
        const ServerConfiguration configuration(std::nullopt, defaults);
        const std::string log = testing::internal::GetCapturedStderr();
        const bool fallsBack = c.expected == 18080;
        // Every fallback of a stored value says so; a usable port says nothing.
        EXPECT_EQ(log.find("is not a port from 1024 to 65535; using the default 18081") != std::string::npos,
                  fallsBack)
            << c.stored << log;
        EXPECT_EQ(log.find("value " + c.stored.dump() + " is not a port") != std::string::npos, fallsBack)
            << log;
        EXPECT_EQ(configuration.port, c.expected) << c.stored;
        EXPECT_EQ(configuration.plainPort, fallsBack ? 18081 : c.expected) << c.stored;
        EXPECT_EQ(configuration.hlsPort, fallsBack ? 18082 : c.expected) << c.stored;
        EXPECT_EQ(configuration.httpPort, fallsBack ? 18083 : c.expected) << c.stored;
    }
}

TEST_F(ServerConfigurationTests, AGivenPortIsUsedUnchecked) {
    defaults.set(ServerConfiguration::kServerPortKey, 80);
    EXPECT_EQ(ServerConfiguration(std::nullopt, defaults).port, 18080);
    EXPECT_EQ(ServerConfiguration(uint16_t{80}, defaults).port, 80);
}

TEST_F(ServerConfigurationTests, Switches) {
    defaults.set(ServerConfiguration::kHLSEnabledKey, false);
    defaults.set(ServerConfiguration::kPlainWSEnabledKey, 0);
    defaults.set(ServerConfiguration::kRemoteAccessEnabledKey, "NO");
    defaults.set(ServerConfiguration::kHTTPPollEnabledKey, true);
    ServerConfiguration configuration(std::nullopt, defaults);
    EXPECT_FALSE(configuration.hlsEnabled);
    EXPECT_FALSE(configuration.plainWSEnabled);
    EXPECT_FALSE(configuration.remoteAccessEnabled);
    EXPECT_TRUE(configuration.httpEnabled);

    defaults.removeObject(ServerConfiguration::kHLSEnabledKey);
    EXPECT_TRUE(ServerConfiguration(std::nullopt, defaults).hlsEnabled);
}

TEST_F(ServerConfigurationTests, TheDefaultConstructorReadsTheStandardSettings) {
    auto& standard = UserDefaults::standard();
    standard.set(ServerConfiguration::kServerPortKey, 20000);
    EXPECT_EQ(ServerConfiguration().port, 20000);
    standard.removeObject(ServerConfiguration::kServerPortKey);
    EXPECT_EQ(ServerConfiguration().port, 18080);
}

}  // namespace
}  // namespace quillmoor
