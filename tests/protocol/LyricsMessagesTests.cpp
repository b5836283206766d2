#include "lyrics.pb.h"
#include "protocol/MessageEquality.h"
#include "protocol/MessageFilling.h"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <limits>

namespace quillmoor {
namespace {

using protocol_test::hex;

TEST(LyricsMessages, EveryFieldSurvivesARoundTrip)
{
    protocol_test::expectFilledRoundTrips({
        &pb::LyricsRequest::default_instance(),
        &pb::SyncedLyricLine::default_instance(),
        &pb::LyricsResponse::default_instance(),
    });
}

TEST(LyricsMessages, WireFormat)
{
    pb::LyricsResponse firstLineEmpty;
    firstLineEmpty.add_synced_lines();

    pb::LyricsRequest negativeZero;
    negativeZero.set_duration_seconds(-0.0);

    pb::LyricsResponse failed;
    failed.set_error_message("No lyrics found");
    failed.set_has_synced(false);

    pb::LyricsResponse unordered;
    unordered.add_synced_lines()->set_text("b");
    unordered.add_synced_lines()->set_text("a");

    const struct {
        const char* label;
        std::string encoded;
        std::string expected;
    } cases[] = {
        {"empty line keeps its place", firstLineEmpty.SerializeAsString(), std::string("\x0A\x00", 2)},
        {"negative zero duration is written", negativeZero.SerializeAsString(),
         std::string("\x29\x00\x00\x00\x00\x00\x00\x00\x80", 9)},
        {"failure writes only field 5", failed.SerializeAsString(), "\x2A\x0FNo lyrics found"},
        {"lines keep list order", unordered.SerializeAsString(), "\x0A\x03\x12\x01" "b\x0A\x03\x12\x01" "a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(c.encoded), hex(c.expected)) << c.label;
    }

    pb::SyncedLyricLine nan;
    nan.set_time_seconds(std::numeric_limits<double>::quiet_NaN());
    const pb::SyncedLyricLine otherNan = nan;
    EXPECT_FALSE(google::protobuf::util::MessageDifferencer::Equals(nan, otherNan));
    EXPECT_FALSE(MessageEquality::equal(nan, otherNan));
}

} // namespace
} // namespace quillmoor
