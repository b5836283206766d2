#include "history.pb.h"
#include "protocol/MessageFilling.h"
#include "protocol/PlayHistoryMessageRules.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

using protocol_test::hex;

TEST(HistoryMessages, EveryFieldSurvivesARoundTrip)
{
    protocol_test::expectFilledRoundTrips({
        &pb::AddPlayHistoryRequest::default_instance(),
        &pb::AddPlayHistoryResponse::default_instance(),
        &pb::GetPlayHistoryRequest::default_instance(),
        &pb::PlayHistoryItem::default_instance(),
        &pb::GetPlayHistoryResponse::default_instance(),
        &pb::GetPlayHistoryItemRequest::default_instance(),
        &pb::GetPlayHistoryItemResponse::default_instance(),
        &pb::DeletePlayHistoryRequest::default_instance(),
        &pb::DeletePlayHistoryResponse::default_instance(),
        &pb::UpdatePlaybackOffsetRequest::default_instance(),
        &pb::UpdatePlaybackOffsetResponse::default_instance(),
        &pb::GetWatchStatsResponse::default_instance(),
    });
    protocol_test::expectUnknownFieldsKept({&pb::GetWatchStatsRequest::default_instance()});
}

TEST(HistoryMessages, WireFormat)
{
    pb::AddPlayHistoryRequest youtube;
    youtube.set_file_path("youtube:42");
    youtube.set_media_type(pb::PLAY_HISTORY_MEDIA_TYPE_SHOW);
    youtube.set_offset_seconds(0.5);

    pb::GetPlayHistoryItemResponse notFound;
    notFound.set_found(false);

    pb::GetPlayHistoryItemResponse found;
    found.mutable_entry()->set_id(7);
    found.set_found(true);

    pb::GetWatchStatsResponse newProfile;

    const struct {
        const char* label;
        std::string encoded;
        std::string expected;
    } cases[] = {
        {"add request", youtube.SerializeAsString(),
         std::string("\x0A\x0Ayoutube:42\x10\x02\x19\x00\x00\x00\x00\x00\x00\xE0\x3F", 23)},
        {"not found has no entry", notFound.SerializeAsString(), ""},
        {"found entry", found.SerializeAsString(), "\x0A\x02\x08\x07\x10\x01"},
        {"new profile's statistics are all zero", newProfile.SerializeAsString(), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(c.encoded), hex(c.expected)) << c.label;
    }
}

TEST(HistoryMessages, UndefinedKindsAndEntryOrder)
{
    pb::GetPlayHistoryRequest request;
    ASSERT_TRUE(request.ParseFromString("\x08\x07"));
    EXPECT_EQ(request.media_type(), 7);
    EXPECT_EQ(hex(request.SerializeAsString()), hex("\x08\x07"));

    pb::GetPlayHistoryItemResponse response;
    ASSERT_TRUE(response.ParseFromString(""));
    EXPECT_FALSE(response.has_entry());

    pb::GetPlayHistoryResponse history;
    for (int64_t played : {300, 200, 100}) history.add_entries()->set_played_at_unix(played);
    pb::GetPlayHistoryResponse decoded;
    ASSERT_TRUE(decoded.ParseFromString(history.SerializeAsString()));
    ASSERT_EQ(decoded.entries_size(), 3);
    EXPECT_EQ(decoded.entries(0).played_at_unix(), 300);
    EXPECT_EQ(decoded.entries(2).played_at_unix(), 100);
}


TEST(HistoryMessages, KindsAndIdentifiersBetweenMessagesAndStore)
{
    const struct {
        pb::PlayHistoryMediaType type;
        const char* text;
    } kinds[] = {
        {pb::PLAY_HISTORY_MEDIA_TYPE_MOVIE, "movie"},
        {pb::PLAY_HISTORY_MEDIA_TYPE_SHOW, "show"},
        {pb::PLAY_HISTORY_MEDIA_TYPE_MUSIC, "music"},
    };
    for (const auto& k : kinds) {
        EXPECT_EQ(PlayHistoryMessageRules::storedMediaType(k.type), k.text);
        EXPECT_EQ(PlayHistoryMessageRules::mediaType(k.text), k.type);
    }
    EXPECT_EQ(PlayHistoryMessageRules::storedMediaType(pb::PLAY_HISTORY_MEDIA_TYPE_UNSPECIFIED), std::nullopt);
    EXPECT_EQ(PlayHistoryMessageRules::storedMediaType(static_cast<pb::PlayHistoryMediaType>(7)), std::nullopt);
    for (const char* other : {"", "Movie", "episode", "movies"}) {
        EXPECT_EQ(PlayHistoryMessageRules::mediaType(other), pb::PLAY_HISTORY_MEDIA_TYPE_UNSPECIFIED) << other;
    }

    EXPECT_EQ(PlayHistoryMessageRules::catalogueId(0), std::nullopt);
    EXPECT_EQ(PlayHistoryMessageRules::catalogueId(-4), std::nullopt);
    EXPECT_EQ(PlayHistoryMessageRules::catalogueId(12), 12);

    EXPECT_TRUE(PlayHistoryMessageRules::blankPath(""));
    EXPECT_TRUE(PlayHistoryMessageRules::blankPath(" \r\n\t"));
    EXPECT_FALSE(PlayHistoryMessageRules::blankPath(" /Movies/a.mkv "));
}

} // namespace
} // namespace quillmoor
