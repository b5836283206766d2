#include "protocol/MessageFilling.h"
#include "recommendations.pb.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

using protocol_test::hex;

TEST(RecommendationsMessages, EveryFieldSurvivesARoundTrip)
{
    protocol_test::expectFilledRoundTrips({
        &pb::CardVote::default_instance(),
        &pb::RecommendationCandidate::default_instance(),
        &pb::RecommendationSessionRequest::default_instance(),
        &pb::RecommendationSessionResponse::default_instance(),
        &pb::RecommendationPickRequest::default_instance(),
        &pb::RecommendationPickResponse::default_instance(),
        &pb::RecommendationSkipRequest::default_instance(),
        &pb::RecommendationSkipResponse::default_instance(),
    });
}

TEST(RecommendationsMessages, WireFormat)
{
    pb::RecommendationSessionRequest request;
    request.set_discovery_mode(pb::DISCOVERY_MODE_SIMILAR_TO);
    request.set_seed_media_id(4);
    request.set_genre_name("g");
    request.set_candidates_per_round(5);

    pb::RecommendationPickRequest pick;
    pick.set_session_id("s");
    auto* vote = pick.add_votes();
    vote->set_media_id(9);
    vote->set_state(pb::VOTE_STATE_DOWN);
    pick.add_votes()->set_media_id(10);

    pb::RecommendationSkipRequest skip;
    skip.set_broaden_level(2);

    pb::RecommendationSessionResponse byFeel;
    byFeel.set_session_id("s");
    byFeel.add_round_candidates()->set_media_id(1);
    byFeel.set_remaining_candidates(30);

    const struct {
        const char* label;
        std::string encoded;
        std::string expected;
    } cases[] = {
        {"session request uses numbers 2, 3, 6, 7", request.SerializeAsString(),
         "\x10\x03\x18\x04\x32\x01g\x38\x05"},
        {"votes are field 4; a neutral vote writes only the id", pick.SerializeAsString(),
         "\x0A\x01s\x22\x04\x08\x09\x10\x02\x22\x02\x08\x0A"},
        {"broaden level is field 3", skip.SerializeAsString(), "\x18\x02"},
        {"a by-feel answer is not final", byFeel.SerializeAsString(), "\x0A\x01s\x4A\x02\x08\x01\x50\x1E"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(c.encoded), hex(c.expected)) << c.label;
    }
}

TEST(RecommendationsMessages, UndefinedVoteStateIsKept)
{
    pb::CardVote vote;
    ASSERT_TRUE(vote.ParseFromString("\x08\x01\x10\x07"));
    EXPECT_EQ(vote.state(), 7);
    EXPECT_FALSE(pb::VoteState_IsValid(vote.state()));
    EXPECT_EQ(hex(vote.SerializeAsString()), hex("\x08\x01\x10\x07"));
}

} // namespace
} // namespace quillmoor
