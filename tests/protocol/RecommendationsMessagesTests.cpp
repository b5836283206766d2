#include "protocol/MessageFilling.h"
#include "protocol/RecommendationMessageRules.h"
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


TEST(RecommendationsMessages, RequestReadingAndScoreChanges)
{
    const struct {
        int32_t requested;
        int32_t perRound;
    } rounds[] = {{0, 3}, {-2, 3}, {1, 2}, {5, 5}, {8, 8}, {50, 8}};
    for (const auto& r : rounds) {
        EXPECT_EQ(RecommendationMessageRules::candidatesPerRound(r.requested), r.perRound) << r.requested;
    }

    EXPECT_TRUE(RecommendationMessageRules::recommendsMovies(pb::RECOMMENDATION_MEDIA_TYPE_MOVIES));
    EXPECT_FALSE(RecommendationMessageRules::recommendsMovies(pb::RECOMMENDATION_MEDIA_TYPE_UNSPECIFIED));
    EXPECT_FALSE(RecommendationMessageRules::recommendsMovies(static_cast<pb::RecommendationMediaType>(9)));

    EXPECT_FALSE(RecommendationMessageRules::validMode(pb::DISCOVERY_MODE_UNSPECIFIED));
    EXPECT_FALSE(RecommendationMessageRules::validMode(static_cast<pb::DiscoveryMode>(4)));
    EXPECT_TRUE(RecommendationMessageRules::validMode(pb::DISCOVERY_MODE_SIMILAR_TO));

    EXPECT_EQ(RecommendationMessageRules::voteScoreChange(pb::VOTE_STATE_UP), 0.5);
    EXPECT_EQ(RecommendationMessageRules::voteScoreChange(pb::VOTE_STATE_DOWN), -0.5);
    EXPECT_EQ(RecommendationMessageRules::voteScoreChange(pb::VOTE_STATE_NEUTRAL), 0.0);
    EXPECT_EQ(RecommendationMessageRules::voteScoreChange(static_cast<pb::VoteState>(7)), 0.0);

    EXPECT_EQ(RecommendationMessageRules::broadenedScore(-1.0, 2), -0.5);
    EXPECT_EQ(RecommendationMessageRules::broadenedScore(-1.0, 0), -1.0);
    EXPECT_EQ(RecommendationMessageRules::broadenedScore(0.8, 3), 0.8);

    EXPECT_EQ(RecommendationMessageRules::sessionNotFoundMessage("abc"), "Session not found: abc");
}

} // namespace
} // namespace quillmoor
