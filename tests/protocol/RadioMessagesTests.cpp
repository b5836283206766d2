#include "radio.pb.h"
#include "protocol/MessageFilling.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

using protocol_test::hex;

TEST(RadioMessages, EveryFieldSurvivesARoundTrip)
{
    protocol_test::expectFilledRoundTrips({
        &pb::RadioStation::default_instance(),
        &pb::RadioSearchResult::default_instance(),
        &pb::GetRadioStationsRequest::default_instance(),
        &pb::GetRadioStationsResponse::default_instance(),
        &pb::SearchRadioStationsRequest::default_instance(),
        &pb::SearchRadioStationsResponse::default_instance(),
        &pb::AddRadioStationRequest::default_instance(),
        &pb::AddRadioStationResponse::default_instance(),
        &pb::RemoveRadioStationRequest::default_instance(),
        &pb::RemoveRadioStationResponse::default_instance(),
        &pb::UpdateRadioStationRequest::default_instance(),
        &pb::UpdateRadioStationResponse::default_instance(),
        &pb::RadioNowPlayingNotification::default_instance(),
    });
    protocol_test::expectUnknownFieldsKept({&pb::GetRadioStationsRequest::default_instance()});
}

TEST(RadioMessages, WireFormat)
{
    pb::AddRadioStationResponse emptyStation;
    emptyStation.mutable_station();

    pb::UpdateRadioStationResponse failed;
    failed.set_error_message("Station name cannot be empty");

    pb::GetRadioStationsResponse two;
    two.add_stations()->set_station_id(1);
    two.add_stations()->set_station_id(2);

    pb::RadioSearchResult flagsOff;
    flagsOff.set_last_check_ok(false);
    flagsOff.set_already_added(false);
    flagsOff.set_artwork_jpeg("");

    const struct {
        const char* label;
        std::string encoded;
        std::string expected;
    } cases[] = {
        {"present empty station", emptyStation.SerializeAsString(), std::string("\x0A\x00", 2)},
        {"failure without station", failed.SerializeAsString(), "\x12\x1CStation name cannot be empty"},
        {"stations in list order", two.SerializeAsString(), "\x0A\x02\x08\x01\x0A\x02\x08\x02"},
        {"false flags and empty artwork are left out", flagsOff.SerializeAsString(), ""},
        {"empty list response", pb::GetRadioStationsResponse().SerializeAsString(), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(c.encoded), hex(c.expected)) << c.label;
    }

    // tags is one string: a second field 3 replaces the first.
    pb::RadioStation station;
    ASSERT_TRUE(station.ParseFromString("\x1A\x03pop\x1A\x04rock"));
    EXPECT_EQ(station.tags(), "rock");
}

} // namespace
} // namespace quillmoor
