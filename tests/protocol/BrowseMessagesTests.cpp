#include "browse.pb.h"
#include "protocol/MessageFilling.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quillmoor {
namespace {

using protocol_test::hex;

TEST(BrowseMessages, EveryFieldSurvivesARoundTrip)
{
    protocol_test::expectFilledRoundTrips({
        &pb::DirectoryEntry::default_instance(),
        &pb::ListDirectoryRequest::default_instance(),
        &pb::ListDirectoryResponse::default_instance(),
    });
}

TEST(BrowseMessages, WireFormat)
{
    pb::DirectoryEntry unspecified;
    unspecified.set_media_type(pb::MEDIA_TYPE_UNSPECIFIED);
    unspecified.set_duration_seconds(0.0);

    pb::DirectoryEntry negativeZero;
    negativeZero.set_duration_seconds(-0.0);

    pb::DirectoryEntry bigId;
    bigId.set_movie_id(int64_t{1} << 40);

    pb::ListDirectoryRequest negativeOffset;
    negativeOffset.set_offset(-1);

    const struct {
        const char* label;
        std::string encoded;
        std::string expected;
    } cases[] = {
        {"unspecified kind and zero duration write nothing", unspecified.SerializeAsString(), ""},
        {"negative zero duration is written", negativeZero.SerializeAsString(),
         std::string("\x29\x00\x00\x00\x00\x00\x00\x00\x80", 9)},
        {"2^40 identifier takes six bytes", bigId.SerializeAsString(), std::string("\x50\x80\x80\x80\x80\x80\x20", 7)},
        {"negative offset takes ten bytes", negativeOffset.SerializeAsString(),
         "\x10\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01"},
        {"empty listing writes nothing", pb::ListDirectoryResponse().SerializeAsString(), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(c.encoded), hex(c.expected)) << c.label;
    }
}

TEST(BrowseMessages, UndeclaredMediaTypeIsKeptAsItsNumber)
{
    const std::string wire("\x30\x07", 2);
    pb::DirectoryEntry entry;
    ASSERT_TRUE(entry.ParseFromString(wire));
    EXPECT_EQ(static_cast<int>(entry.media_type()), 7);
    for (auto named : {pb::MEDIA_TYPE_UNSPECIFIED, pb::MEDIA_TYPE_VIDEO, pb::MEDIA_TYPE_AUDIO, pb::MEDIA_TYPE_IMAGE}) {
        EXPECT_NE(entry.media_type(), named);
    }
    EXPECT_EQ(hex(entry.SerializeAsString()), hex(wire));

    pb::DirectoryEntry decoded;
    ASSERT_TRUE(decoded.ParseFromString(std::string("\x29\x00\x00\x00\x00\x00\x00\x00\x80", 9)));
    EXPECT_TRUE(std::signbit(decoded.duration_seconds()));
}

} // namespace
} // namespace quillmoor
