#pragma once

#include "recommendations.pb.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmoor {

// How the recommendation requests are read and how votes and broadening change scores.
class RecommendationMessageRules {
public:
    static constexpr int32_t defaultCandidatesPerRound = 3;
    static constexpr int32_t minCandidatesPerRound = 2;
    static constexpr int32_t maxCandidatesPerRound = 8;
    static constexpr double voteStep = 0.5;
    static constexpr std::string_view invalidModeMessage = "Invalid or unspecified discovery mode";
    static constexpr std::string_view genreRequiredMessage = "BY_GENRE mode requires a genre_name";
    static constexpr std::string_view seedRequiredMessage = "SIMILAR_TO mode requires a valid seed_media_id";

    // 0 or less means 3; the result is kept within 2 to 8.
    static int32_t candidatesPerRound(int32_t requested);
    // MOVIES recommends movies; every other value recommends shows.
    static bool recommendsMovies(pb::RecommendationMediaType type);
    // BY_FEEL, BY_GENRE and SIMILAR_TO; UNSPECIFIED and undeclared values are refused.
    static bool validMode(pb::DiscoveryMode mode);
    // +0.5 for UP, -0.5 for DOWN, 0 for NEUTRAL and undeclared values.
    static double voteScoreChange(pb::VoteState state);
    // A broadening of level L above 0 divides a negative score by (1 + 0.5 × L); other scores and
    // levels leave it as it is.
    static double broadenedScore(double score, int32_t broadenLevel);
    // "Session not found: " followed by the session identifier.
    static std::string sessionNotFoundMessage(std::string_view sessionId);
};

}  // namespace quillmoor
