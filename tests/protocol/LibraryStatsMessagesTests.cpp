#include "library_stats.pb.h"
#include "protocol/MessageFilling.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

using protocol_test::hex;

TEST(LibraryStatsMessages, EveryFieldSurvivesARoundTrip)
{
    protocol_test::expectFilledRoundTrips({
        &pb::GetLibraryStatsRequest::default_instance(),
        &pb::GetLibraryStatsResponse::default_instance(),
        &pb::GetRecentlyAddedRequest::default_instance(),
        &pb::RecentlyAddedItem::default_instance(),
        &pb::GetRecentlyAddedResponse::default_instance(),
    });
    protocol_test::expectUnknownFieldsKept({&pb::GetLibraryStatsRequest::default_instance()});
}

TEST(LibraryStatsMessages, WireFormat)
{
    pb::GetLibraryStatsResponse negative;
    negative.set_song_count(-1);

    pb::GetRecentlyAddedRequest zeros;
    zeros.set_page_size(0);
    zeros.set_category(pb::RECENTLY_ADDED_CATEGORY_ALL);

    pb::RecentlyAddedItem unknownKind;
    unknownKind.set_item_type(pb::RECENTLY_ADDED_UNKNOWN);
    unknownKind.set_title("t");

    pb::GetRecentlyAddedResponse noCursor;
    noCursor.set_next_cursor("");

    const struct {
        const char* label;
        std::string encoded;
        std::string expected;
    } cases[] = {
        {"all counts 0", pb::GetLibraryStatsResponse().SerializeAsString(), ""},
        {"negative count takes ten bytes", negative.SerializeAsString(), "\x30\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01"},
        {"page size 0 and category all are left out", zeros.SerializeAsString(), ""},
        {"unknown kind is left out", unknownKind.SerializeAsString(), "\x22\x01t"},
        {"empty cursor is left out", noCursor.SerializeAsString(), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(c.encoded), hex(c.expected)) << c.label;
    }
}

TEST(LibraryStatsMessages, ReservedAndUndeclaredNumbersAreKept)
{
    // item_type 3 (not declared), then the reserved fields 3, 10 and 12 around a title.
    const std::string wire("\x08\x03\x18\x07\x22\x01t\x50\x01\x62\x01x", 12);
    pb::RecentlyAddedItem item;
    ASSERT_TRUE(item.ParseFromString(wire));
    EXPECT_EQ(static_cast<int>(item.item_type()), 3);
    EXPECT_EQ(item.title(), "t");
    EXPECT_EQ(hex(item.SerializeAsString()), hex(std::string("\x08\x03\x22\x01t\x18\x07\x50\x01\x62\x01x", 12)));

    ASSERT_TRUE(item.ParseFromString("\x08\x04"));
    EXPECT_EQ(item.item_type(), pb::RECENTLY_ADDED_ALBUM);
}

} // namespace
} // namespace quillmoor
