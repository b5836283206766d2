#include "protocol/MessageFilling.h"
#include "tracks.pb.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

using protocol_test::hex;

TEST(TracksMessages, EveryFieldSurvivesARoundTrip)
{
    protocol_test::expectFilledRoundTrips({
        &pb::VideoTrackInfo::default_instance(),
        &pb::AudioTrackInfo::default_instance(),
        &pb::SubtitleTrackInfo::default_instance(),
        &pb::FileLocationInfo::default_instance(),
        &pb::ChapterInfo::default_instance(),
        &pb::FileMetadataRequest::default_instance(),
        &pb::FileMetadataResponse::default_instance(),
    });
}

TEST(TracksMessages, WireFormat)
{
    pb::FileMetadataResponse attachedEmptyLocation;
    attachedEmptyLocation.mutable_location();

    pb::VideoTrackInfo plainVideo;
    plainVideo.set_codec("h264");
    plainVideo.set_dolby_vision_profile(0);
    plainVideo.set_dolby_vision_level(0);
    plainVideo.set_dolby_vision_compatibility_id(0);
    plainVideo.set_dolby_vision_has_rpu(false);

    pb::ChapterInfo highIndex;
    highIndex.set_index(4'000'000'000u);

    pb::FileLocationInfo realZeroSpeed;
    realZeroSpeed.set_movement_speed_meters_per_second(0.0);
    realZeroSpeed.set_has_movement_speed(true);

    pb::FileMetadataResponse failure;
    failure.set_path("/Movies/a.mkv");
    failure.set_error_message("x");

    const struct {
        const char* label;
        std::string encoded;
        std::string expected;
    } cases[] = {
        {"attached location with all defaults is an empty field 15", attachedEmptyLocation.SerializeAsString(),
         std::string("\x7A\x00", 2)},
        {"no Dolby Vision writes nothing for fields 13 to 16", plainVideo.SerializeAsString(), "\x22\x04h264"},
        {"chapter index above the int32 range is a five-byte varint", highIndex.SerializeAsString(),
         "\x08\x80\xD0\xAC\xF3\x0E"},
        {"a speed of 0 flagged as set writes only the flag", realZeroSpeed.SerializeAsString(), "\x68\x01"},
        {"failure keeps path and error", failure.SerializeAsString(), "\x0A\x0D/Movies/a.mkv\x3A\x01x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(c.encoded), hex(c.expected)) << c.label;
    }
}

TEST(TracksMessages, PresenceAndOrderSurviveDecoding)
{
    pb::FileMetadataResponse attached;
    attached.mutable_location();
    pb::FileMetadataResponse decoded;
    ASSERT_TRUE(decoded.ParseFromString(attached.SerializeAsString()));
    EXPECT_TRUE(decoded.has_location());

    ASSERT_TRUE(decoded.ParseFromString(pb::FileMetadataResponse().SerializeAsString()));
    EXPECT_FALSE(decoded.has_location());

    pb::ChapterInfo chapter;
    chapter.set_index(4'294'967'295u);
    pb::ChapterInfo chapterBack;
    ASSERT_TRUE(chapterBack.ParseFromString(chapter.SerializeAsString()));
    EXPECT_EQ(chapterBack.index(), 4'294'967'295u);

    pb::FileMetadataResponse lists;
    for (const char* actor : {"Zoe", "Adam", "Zoe"}) lists.add_actors(actor);
    for (double start : {0.0, 300.5, 1200.0}) lists.add_chapters()->set_start_seconds(start);
    ASSERT_TRUE(decoded.ParseFromString(lists.SerializeAsString()));
    ASSERT_EQ(decoded.actors_size(), 3);
    EXPECT_EQ(decoded.actors(0), "Zoe");
    EXPECT_EQ(decoded.actors(1), "Adam");
    EXPECT_EQ(decoded.actors(2), "Zoe");
    ASSERT_EQ(decoded.chapters_size(), 3);
    EXPECT_EQ(decoded.chapters(1).start_seconds(), 300.5);
}

} // namespace
} // namespace quillmoor
