#include "searchhistory.pb.h"
#include "protocol/MessageFilling.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

using protocol_test::hex;

TEST(SearchHistoryMessages, EveryFieldSurvivesARoundTrip)
{
    protocol_test::expectFilledRoundTrips({
        &pb::SearchHistoryItem::default_instance(),
        &pb::RecordSearchHistoryRequest::default_instance(),
        &pb::RecordSearchHistoryResponse::default_instance(),
        &pb::GetSearchHistoryRequest::default_instance(),
        &pb::GetSearchHistoryResponse::default_instance(),
        &pb::ClearSearchHistoryRequest::default_instance(),
        &pb::ClearSearchHistoryResponse::default_instance(),
    });
    protocol_test::expectUnknownFieldsKept({&pb::GetSearchHistoryRequest::default_instance()});
}

TEST(SearchHistoryMessages, WireFormat)
{
    pb::SearchHistoryItem negativeZero;
    negativeZero.set_searched_at_unix(-0.0);

    pb::GetSearchHistoryResponse entries;
    entries.add_entries()->set_query("a");
    entries.add_entries()->set_mode(pb::SEARCH_HISTORY_MODE_FILES);

    const struct {
        const char* label;
        std::string encoded;
        std::string expected;
    } cases[] = {
        {"empty entry", pb::SearchHistoryItem().SerializeAsString(), ""},
        {"negative zero time is written", negativeZero.SerializeAsString(),
         std::string("\x19\x00\x00\x00\x00\x00\x00\x00\x80", 9)},
        {"entries in list order", entries.SerializeAsString(), "\x0A\x03\x12\x01" "a\x0A\x02\x08\x02"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(c.encoded), hex(c.expected)) << c.label;
    }
}

} // namespace
} // namespace quillmoor
