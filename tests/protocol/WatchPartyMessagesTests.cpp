#include "protocol/MessageFilling.h"
#include "protocol/WatchPartyMessageRules.h"
#include "watchparty.pb.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

using protocol_test::hex;

TEST(WatchPartyMessages, EveryFieldSurvivesARoundTrip)
{
    protocol_test::expectFilledRoundTrips({
        &pb::CreateWatchPartyRequest::default_instance(),
        &pb::CreateWatchPartyResponse::default_instance(),
        &pb::GetWatchPartyStatusRequest::default_instance(),
        &pb::WatchPartyMemberInfo::default_instance(),
        &pb::WatchPartyPlaylistItem::default_instance(),
        &pb::GetWatchPartyStatusResponse::default_instance(),
        &pb::StartWatchPartyRequest::default_instance(),
        &pb::StartWatchPartyResponse::default_instance(),
        &pb::JoinWatchPartyRequest::default_instance(),
        &pb::JoinWatchPartyResponse::default_instance(),
        &pb::CancelWatchPartyRequest::default_instance(),
        &pb::CancelWatchPartyResponse::default_instance(),
        &pb::WatchPartyStatusNotification::default_instance(),
        &pb::WatchPartySummary::default_instance(),
        &pb::GetActiveWatchPartiesResponse::default_instance(),
        &pb::UpdateWatchPartyRequest::default_instance(),
        &pb::UpdateWatchPartyResponse::default_instance(),
    });
    protocol_test::expectUnknownFieldsKept({&pb::GetActiveWatchPartiesRequest::default_instance()});
}

TEST(WatchPartyMessages, WireFormat)
{
    pb::CreateWatchPartyRequest create;
    create.set_playlist_id(3);
    create.set_scheduled_start_time(1.5);

    pb::WatchPartyStatusNotification deleted;
    deleted.set_watch_party_id("A");
    deleted.set_status("deleted");
    deleted.set_message("Watch party was removed");

    pb::WatchPartySummary forNonAdministrator;
    forNonAdministrator.set_status("live");
    forNonAdministrator.set_member_count(2);
    forNonAdministrator.set_playlist_id(8);

    const struct {
        const char* label;
        std::string encoded;
        std::string expected;
    } cases[] = {
        {"start time is a double", create.SerializeAsString(),
         std::string("\x08\x03\x19\x00\x00\x00\x00\x00\x00\xF8\x3F", 11)},
        {"removal notice", deleted.SerializeAsString(),
         "\x0A\x01"
         "A\x12\x07"
         "deleted\x1A\x17"
         "Watch party was removed"},
        {"summary without invite code", forNonAdministrator.SerializeAsString(), "\x22\x04live\x28\x02\x38\x08"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(c.encoded), hex(c.expected)) << c.label;
    }
}

TEST(WatchPartyMessages, StatusKeepsMembersAndItemsInOrder)
{
    pb::GetWatchPartyStatusResponse status;
    status.set_status("scheduled");
    status.add_members()->set_device_name("Living Room");
    status.add_members()->set_joined_at(1'700'000'000.25);
    status.add_playlist_items()->set_media_type("episode");
    status.add_playlist_items()->set_duration_seconds(1800.5);
    pb::GetWatchPartyStatusResponse decoded;
    ASSERT_TRUE(decoded.ParseFromString(status.SerializeAsString()));
    ASSERT_EQ(decoded.members_size(), 2);
    EXPECT_EQ(decoded.members(0).device_name(), "Living Room");
    EXPECT_EQ(decoded.members(1).joined_at(), 1'700'000'000.25);
    ASSERT_EQ(decoded.playlist_items_size(), 2);
    EXPECT_EQ(decoded.playlist_items(0).media_type(), "episode");
    EXPECT_EQ(decoded.playlist_items(1).duration_seconds(), 1800.5);
}


TEST(WatchPartyMessages, StatesNamesAndStartTimes)
{
    for (const char* status : {"scheduled", "lobby", "live"}) EXPECT_TRUE(WatchPartyMessageRules::isActive(status));
    for (const char* status : {"ended", "cancelled", "deleted", "", "Live"}) {
        EXPECT_FALSE(WatchPartyMessageRules::isActive(status)) << status;
    }
    EXPECT_TRUE(WatchPartyMessageRules::awaitingStart("lobby"));
    EXPECT_FALSE(WatchPartyMessageRules::awaitingStart("live"));

    EXPECT_EQ(WatchPartyMessageRules::partyName(" \n\t "), "Watch Party");
    EXPECT_EQ(WatchPartyMessageRules::partyName("  Friday Film \n"), "Friday Film");
    EXPECT_EQ(WatchPartyMessageRules::partyName(std::string(250, 'x')), std::string(200, 'x'));
    // Characters are user-perceived characters: a flag of two code points counts once.
    std::string flags;
    for (int i = 0; i < 201; ++i) flags += "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
    EXPECT_EQ(WatchPartyMessageRules::partyName(flags), flags.substr(0, 200 * 8));
    EXPECT_EQ(WatchPartyMessageRules::partyText(std::string(2500, 'y')), std::string(2000, 'y'));
    EXPECT_EQ(WatchPartyMessageRules::partyText(" keep spaces "), " keep spaces ");

    EXPECT_EQ(WatchPartyMessageRules::scheduledStartTime(0, 1000.5), 1300.5);
    EXPECT_EQ(WatchPartyMessageRules::scheduledStartTime(-3, 1000), 1300);
    EXPECT_EQ(WatchPartyMessageRules::scheduledStartTime(2000.25, 1000), 2000.25);
}

TEST(WatchPartyMessages, PartyIdentifiers)
{
    const struct {
        const char* text;
        std::optional<std::string> id;
    } cases[] = {
        {"0f8fad5b-d9cb-469f-a165-70867728950e", "0F8FAD5B-D9CB-469F-A165-70867728950E"},
        {"0F8FAD5B-D9CB-469F-A165-70867728950E", "0F8FAD5B-D9CB-469F-A165-70867728950E"},
        {"0f8fad5bd9cb469fa16570867728950e", std::nullopt},
        {"0f8fad5b-d9cb-469f-a165-70867728950", std::nullopt},
        {"0f8fad5b-d9cb-469f-a165-70867728950g", std::nullopt},
        {"{0f8fad5b-d9cb-469f-a165-70867728950}", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WatchPartyMessageRules::partyId(c.text), c.id) << c.text;
    }
}

TEST(WatchPartyMessages, NotificationTexts)
{
    const struct {
        pb::WatchPartyStatusNotification notice;
        const char* status;
        const char* message;
    } cases[] = {
        {WatchPartyMessageRules::startedNotification("ID", "Movie Night"), "live", "Watch party 'Movie Night' has started!"},
        {WatchPartyMessageRules::cancelledNotification("ID", "Movie Night"), "cancelled",
         "Watch party 'Movie Night' was cancelled by the host"},
        {WatchPartyMessageRules::endedNotification("ID", "Movie Night"), "ended", "Watch party 'Movie Night' has ended"},
        {WatchPartyMessageRules::updatedNotification("ID", "lobby", "Movie Night"), "lobby",
         "Watch party 'Movie Night' details were updated"},
        {WatchPartyMessageRules::removedNotification("ID"), "deleted", "Watch party was removed"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.notice.watch_party_id(), "ID");
        EXPECT_EQ(c.notice.status(), c.status);
        EXPECT_EQ(c.notice.message(), c.message);
    }
}

} // namespace
} // namespace quillmoor
