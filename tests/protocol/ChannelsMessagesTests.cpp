#include "channels.pb.h"
#include "protocol/MessageFilling.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

using protocol_test::hex;

TEST(ChannelsMessages, EveryFieldSurvivesARoundTrip)
{
    protocol_test::expectFilledRoundTrips({
        &pb::ChannelInfo::default_instance(),
        &pb::ChannelProgramItem::default_instance(),
        &pb::GetChannelListRequest::default_instance(),
        &pb::GetChannelListResponse::default_instance(),
        &pb::GetChannelProgramRequest::default_instance(),
        &pb::GetChannelProgramResponse::default_instance(),
        &pb::GetChannelCurrentRequest::default_instance(),
        &pb::GetChannelCurrentResponse::default_instance(),
        &pb::GetChannelThumbnailRequest::default_instance(),
        &pb::GetChannelThumbnailResponse::default_instance(),
    });
    protocol_test::expectUnknownFieldsKept({&pb::GetChannelListRequest::default_instance()});
}

TEST(ChannelsMessages, WireFormat)
{
    pb::ChannelProgramItem negativeId;
    negativeId.set_media_id(-1);

    pb::ChannelProgramItem times;
    times.set_start_time(-0.0);
    times.set_end_time(0.0);
    times.set_youtube_video_id("v");

    pb::GetChannelCurrentResponse current;
    current.set_media_id(1);
    current.set_error_message("e");
    current.set_artist_name("a");

    pb::GetChannelThumbnailResponse image;
    image.set_image_data(std::string("\xFF\xD8", 2));

    pb::GetChannelProgramResponse emptyItem;
    emptyItem.add_items();

    pb::GetChannelThumbnailRequest negativeWidth;
    negativeWidth.set_max_width(-2);

    const struct {
        const char* label;
        std::string encoded;
        std::string expected;
    } cases[] = {
        {"media_id -1 takes ten bytes", negativeId.SerializeAsString(), "\x40\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01"},
        {"negative zero start written, zero end left out, field 16 has a two-byte key", times.SerializeAsString(),
         std::string("\x29\x00\x00\x00\x00\x00\x00\x00\x80\x82\x01\x01v", 13)},
        {"error_message sits between fields 8 and 10", current.SerializeAsString(),
         "\x40\x01\x4A\x01" "e\x52\x01" "a"},
        {"image under key 0x12", image.SerializeAsString(), "\x12\x02\xFF\xD8"},
        {"empty item keeps its place", emptyItem.SerializeAsString(), std::string("\x12\x00", 2)},
        {"negative int32 takes ten bytes", negativeWidth.SerializeAsString(),
         "\x10\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(c.encoded), hex(c.expected)) << c.label;
    }

    pb::GetChannelProgramResponse decoded;
    ASSERT_TRUE(decoded.ParseFromString(std::string("\x12\x00", 2)));
    EXPECT_EQ(decoded.items_size(), 1);
}

} // namespace
} // namespace quillmoor
