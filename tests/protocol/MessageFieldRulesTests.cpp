// Derived values of the login, device, camera, IPTV and reference fields.
#include "protocol/CameraInfoFields.h"
#include "protocol/ContentReferencePaths.h"
#include "protocol/DeviceNaming.h"
#include "protocol/IPTVMessageRules.h"
#include "protocol/Int32Clamping.h"
#include "protocol/LoginResponseFields.h"
#include "protocol/UnixMilliseconds.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

namespace quillmoor {
namespace {

TEST(LoginResponseFields, CapabilitiesComeInFixedOrderEachOnce)
{
    pb::LoginResponse response;
    response.add_capabilities("stale");
    LoginResponseFields::setCapabilities(response, true, true, true);
    ASSERT_EQ(response.capabilities_size(), 3);
    EXPECT_EQ(response.capabilities(0), "admin_server_status");
    EXPECT_EQ(response.capabilities(1), "admin_device_invite");
    EXPECT_EQ(response.capabilities(2), "native_playback_v1");

    LoginResponseFields::setCapabilities(response, false, true, false);
    ASSERT_EQ(response.capabilities_size(), 1);
    EXPECT_EQ(response.capabilities(0), "admin_device_invite");

    EXPECT_EQ(LoginResponseFields::roleForDevice(true), "admin");
    EXPECT_EQ(LoginResponseFields::roleForDevice(false), "user");
}

TEST(LoginResponseFields, WelcomeMessageIsTrimmedCutAndFilledWithItsTime)
{
    pb::LoginResponse response;
    LoginResponseFields::setWelcomeMessage(response, "  Hello \n", 1234);
    EXPECT_EQ(response.welcome_message_text(), "Hello");
    EXPECT_EQ(response.welcome_message_timestamp_ms(), 1234);

    // 1001 characters, one of them a two-code-point character, are cut to the first 1000.
    std::string longText = "e\xCC\x81";
    longText += std::string(1000, 'x');
    LoginResponseFields::setWelcomeMessage(response, longText, 1);
    EXPECT_EQ(response.welcome_message_text(), "e\xCC\x81" + std::string(999, 'x'));

    for (const auto& [text, time] : {std::pair<const char*, int64_t>{"   ", 1234}, {"Hello", 0}, {"Hello", -5}}) {
        LoginResponseFields::setWelcomeMessage(response, text, time);
        EXPECT_EQ(response.welcome_message_text(), "") << text << " " << time;
        EXPECT_EQ(response.welcome_message_timestamp_ms(), 0) << text << " " << time;
    }
}

TEST(UnixMilliseconds, RoundsHalvesAwayFromZero)
{
    EXPECT_EQ(UnixMilliseconds::fromSeconds(1.0005), 1001);
    EXPECT_EQ(UnixMilliseconds::fromSeconds(-0.0015), -2);
    EXPECT_EQ(UnixMilliseconds::fromSeconds(1700000000.1234), 1700000000123);
    EXPECT_EQ(UnixMilliseconds::fromSeconds(std::nan("")), 0);
    EXPECT_EQ(UnixMilliseconds::fromSeconds(1e300), std::numeric_limits<int64_t>::max());

    using std::chrono::system_clock;
    using std::chrono::microseconds;
    EXPECT_EQ(UnixMilliseconds::fromTimePoint(system_clock::time_point(microseconds(2500))), 3);
    EXPECT_EQ(UnixMilliseconds::fromTimePoint(system_clock::time_point(microseconds(-2500))), -3);
    EXPECT_EQ(UnixMilliseconds::fromTimePoint(system_clock::time_point(microseconds(2499))), 2);
}

TEST(DeviceNaming, AliasWinsWhenSetAndInviteAliasIsTrimmed)
{
    EXPECT_EQ(DeviceNaming::displayName("Den TV", "AppleTV"), "Den TV");
    EXPECT_EQ(DeviceNaming::displayName("", "AppleTV"), "AppleTV");
    EXPECT_EQ(DeviceNaming::inviteAlias("  Kitchen iPad\n"), "Kitchen iPad");
    EXPECT_FALSE(DeviceNaming::inviteAlias(" \t\n").has_value());
    EXPECT_EQ(DeviceNaming::unknownDeviceIconName, "laptopcomputer");
}

TEST(ContentReferencePaths, PrefixAndDecimalIdentifier)
{
    EXPECT_EQ(ContentReferencePaths::camera(12), "camera:12");
    EXPECT_EQ(ContentReferencePaths::camera(int64_t{1} << 40), "camera:1099511627776");
    EXPECT_EQ(ContentReferencePaths::radioStation(7), "radio:7");
    EXPECT_EQ(ContentReferencePaths::iptvLogo(42), "iptv-logo:42");
    EXPECT_EQ(ContentReferencePaths::coverArt(5), "coverart:5");
    EXPECT_EQ(ContentReferencePaths::youtubeEpisode(9), "youtube:9");
    EXPECT_EQ(ContentReferencePaths::podcastEpisode(-3), "podcast:-3");
}

TEST(CameraInfoFields, RecordedReasonIsNeverSentAndNumbersAreClamped)
{
    EXPECT_EQ(CameraInfoFields::unavailableReason("RTSP 401 from 10.0.0.5"), "Camera stream is unavailable");
    EXPECT_EQ(CameraInfoFields::unavailableReason(" \n"), "");
    EXPECT_EQ(CameraInfoFields::unavailableReason(""), "");
    EXPECT_EQ(clampToInt32(int64_t{1} << 40), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(clampToInt32(-(int64_t{1} << 40)), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(clampToInt32(1920), 1920);
}

TEST(IPTVMessageRules, ProviderKindsAndChannelPaging)
{
    EXPECT_EQ(IPTVMessageRules::providerType("m3u"), pb::IPTV_PROVIDER_TYPE_M3U);
    EXPECT_EQ(IPTVMessageRules::providerType("xtream"), pb::IPTV_PROVIDER_TYPE_XTREAM);
    EXPECT_EQ(IPTVMessageRules::providerType("M3U"), pb::IPTV_PROVIDER_TYPE_UNSPECIFIED);
    EXPECT_EQ(IPTVMessageRules::providerType(""), pb::IPTV_PROVIDER_TYPE_UNSPECIFIED);
    EXPECT_EQ(IPTVMessageRules::providerId("  abc \n"), "abc");

    const struct {
        int32_t category, offset, limit;
        std::optional<int32_t> expectedCategory;
        int32_t expectedOffset, expectedLimit;
    } cases[] = {
        {0, 0, 0, std::nullopt, 0, 500},
        {-1, -4, 501, std::nullopt, 0, 500},
        {3, 20, 50, 3, 20, 50},
        {1, 0, 500, 1, 0, 500},
    };
    for (const auto& c : cases) {
        pb::GetIPTVChannelsRequest request;
        request.set_category_id(c.category);
        request.set_offset(c.offset);
        request.set_limit(c.limit);
        const auto page = IPTVMessageRules::channelPage(request);
        EXPECT_EQ(page.categoryId, c.expectedCategory) << c.category;
        EXPECT_EQ(page.offset, c.expectedOffset) << c.offset;
        EXPECT_EQ(page.limit, c.expectedLimit) << c.limit;
    }
    EXPECT_FALSE(IPTVMessageRules::validChannelId(0));
    EXPECT_TRUE(IPTVMessageRules::validChannelId(1));
}

}  // namespace
}  // namespace quillmoor
