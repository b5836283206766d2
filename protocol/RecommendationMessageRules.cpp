#include "protocol/RecommendationMessageRules.h"

#include <algorithm>

namespace quillmoor {

int32_t RecommendationMessageRules::candidatesPerRound(int32_t requested)
{
    if (requested <= 0) return defaultCandidatesPerRound;
    return std::clamp(requested, minCandidatesPerRound, maxCandidatesPerRound);
}

bool RecommendationMessageRules::recommendsMovies(pb::RecommendationMediaType type)
{
    return type == pb::RECOMMENDATION_MEDIA_TYPE_MOVIES;
}

bool RecommendationMessageRules::validMode(pb::DiscoveryMode mode)
{
    return mode == pb::DISCOVERY_MODE_BY_FEEL || mode == pb::DISCOVERY_MODE_BY_GENRE ||
           mode == pb::DISCOVERY_MODE_SIMILAR_TO;
}

double RecommendationMessageRules::voteScoreChange(pb::VoteState state)
{
    switch (state) {
    case pb::VOTE_STATE_UP:
        return voteStep;
    case pb::VOTE_STATE_DOWN:
        return -voteStep;
    default:
        return 0;
    }
}

double RecommendationMessageRules::broadenedScore(double score, int32_t broadenLevel)
{
    if (broadenLevel <= 0 || !(score < 0)) return score;
    return score / (1.0 + 0.5 * broadenLevel);
}

std::string RecommendationMessageRules::sessionNotFoundMessage(std::string_view sessionId)
{
    return "Session not found: " + std::string(sessionId);
}

}  // namespace quillmoor
