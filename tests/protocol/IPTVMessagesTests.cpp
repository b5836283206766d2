#include "iptv.pb.h"
#include "protocol/MessageFilling.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

using protocol_test::hex;

TEST(IPTVMessages, EveryFieldSurvivesARoundTrip)
{
    protocol_test::expectFilledRoundTrips({
        &pb::IPTVProvider::default_instance(),
        &pb::IPTVCategory::default_instance(),
        &pb::IPTVChannel::default_instance(),
        &pb::IPTVEPGProgram::default_instance(),
        &pb::GetIPTVProvidersRequest::default_instance(),
        &pb::GetIPTVProvidersResponse::default_instance(),
        &pb::GetIPTVCategoriesRequest::default_instance(),
        &pb::GetIPTVCategoriesResponse::default_instance(),
        &pb::GetIPTVChannelsRequest::default_instance(),
        &pb::GetIPTVChannelsResponse::default_instance(),
        &pb::GetIPTVEPGNowNextRequest::default_instance(),
        &pb::GetIPTVEPGNowNextResponse::default_instance(),
    });
    protocol_test::expectUnknownFieldsKept({&pb::GetIPTVProvidersRequest::default_instance()});
}

TEST(IPTVMessages, WireFormat)
{
    pb::GetIPTVEPGNowNextResponse emptyNow;
    emptyNow.mutable_now();

    pb::GetIPTVEPGNowNextResponse ordered;
    ordered.set_error_message("e");
    ordered.mutable_next()->set_title("n");
    ordered.mutable_now()->set_title("w");

    pb::GetIPTVChannelsRequest negativeCategory;
    negativeCategory.set_category_id(-1);

    pb::IPTVEPGProgram times;
    times.set_start_time(-0.0);
    times.set_end_time(0.0);

    const struct {
        const char* label;
        std::string encoded;
        std::string expected;
    } cases[] = {
        {"present empty now", emptyNow.SerializeAsString(), std::string("\x0A\x00", 2)},
        {"now, next, error in that order", ordered.SerializeAsString(), "\x0A\x03\x1A\x01w\x12\x03\x1A\x01n\x1A\x01" "e"},
        {"category -1 takes ten bytes", negativeCategory.SerializeAsString(),
         "\x10\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01"},
        {"negative zero written, zero left out", times.SerializeAsString(),
         std::string("\x09\x00\x00\x00\x00\x00\x00\x00\x80", 9)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(c.encoded), hex(c.expected)) << c.label;
    }

    pb::GetIPTVEPGNowNextResponse decoded;
    ASSERT_TRUE(decoded.ParseFromString(std::string("\x0A\x00", 2)));
    EXPECT_TRUE(decoded.has_now());
    EXPECT_FALSE(decoded.has_next());
    EXPECT_EQ(decoded.next().title(), "");

    pb::IPTVProvider provider;
    ASSERT_TRUE(provider.ParseFromString("\x18\x05"));
    EXPECT_EQ(static_cast<int>(provider.provider_type()), 5);
    EXPECT_EQ(provider.SerializeAsString(), "\x18\x05");
}

} // namespace
} // namespace quillmoor
