#include "thumbnails.pb.h"
#include "protocol/MessageFilling.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

using protocol_test::hex;

TEST(ThumbnailsMessages, EveryFieldSurvivesARoundTrip)
{
    protocol_test::expectFilledRoundTrips({
        &pb::PhotoMetadata::default_instance(),
        &pb::ThumbnailRequest::default_instance(),
        &pb::ThumbnailResponse::default_instance(),
        &pb::BatchThumbnailRequest::default_instance(),
        &pb::BatchThumbnailResponse::default_instance(),
    });
}

TEST(ThumbnailsMessages, WireFormat)
{
    pb::ThumbnailResponse emptyMetadata;
    emptyMetadata.mutable_photo_metadata();

    pb::PhotoMetadata noLocation;
    noLocation.set_date_taken(1.0);

    pb::BatchThumbnailRequest offsets;
    offsets.add_offset_seconds(1.0);
    offsets.add_offset_seconds(2.0);

    pb::ThumbnailRequest negativeZero;
    negativeZero.set_offset_seconds(-0.0);
    negativeZero.set_quality(-1);
    negativeZero.set_max_width(0);

    const struct {
        const char* label;
        std::string encoded;
        std::string expected;
    } cases[] = {
        {"present empty photo metadata", emptyMetadata.SerializeAsString(), std::string("\x3A\x00", 2)},
        {"photo without location writes only the date", noLocation.SerializeAsString(),
         std::string("\x09\x00\x00\x00\x00\x00\x00\xF0\x3F", 9)},
        {"offsets are one packed field", offsets.SerializeAsString(),
         std::string("\x12\x10\x00\x00\x00\x00\x00\x00\xF0\x3F\x00\x00\x00\x00\x00\x00\x00\x40", 18)},
        {"negative zero offset written, negative quality takes ten bytes", negativeZero.SerializeAsString(),
         std::string("\x11\x00\x00\x00\x00\x00\x00\x00\x80\x28\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01", 20)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(c.encoded), hex(c.expected)) << c.label;
    }

    pb::ThumbnailResponse decoded;
    ASSERT_TRUE(decoded.ParseFromString(std::string("\x3A\x00", 2)));
    EXPECT_TRUE(decoded.has_photo_metadata());

    // One field 2 per value is accepted as well, appended after the packed values.
    pb::BatchThumbnailRequest mixed;
    ASSERT_TRUE(mixed.ParseFromString(offsets.SerializeAsString() +
                                      std::string("\x11\x00\x00\x00\x00\x00\x00\x08\x40", 9)));
    ASSERT_EQ(mixed.offset_seconds_size(), 3);
    EXPECT_EQ(mixed.offset_seconds(2), 3.0);
}

} // namespace
} // namespace quillmoor
