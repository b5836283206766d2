#include "store/PodcastSubscriptionRecords.h"

#include <array>
#include <unordered_set>
#include <utility>

#include "foundation/Text.h"
#include "foundation/URLRedactor.h"
#include "store/RecordCoding.h"

namespace quillmoor {

namespace {

constexpr std::array<std::pair<PodcastEpisodeNumberingStrategy, std::string_view>, 2> kStrategies = {{
    {PodcastEpisodeNumberingStrategy::itunes, "itunes"},
    {PodcastEpisodeNumberingStrategy::chronological, "chronological"},
}};

constexpr std::array<std::pair<PodcastEpisodeNumberingSource, std::string_view>, 4> kSources = {{
    {PodcastEpisodeNumberingSource::itunes, "itunes"},
    {PodcastEpisodeNumberingSource::publishedDate, "published_date"},
    {PodcastEpisodeNumberingSource::dateless, "dateless"},
    {PodcastEpisodeNumberingSource::legacy, "legacy"},
}};

}  // namespace

std::string_view rawValue(PodcastEpisodeNumberingStrategy strategy) { return record_coding::rawValueIn(kStrategies, strategy); }

std::optional<PodcastEpisodeNumberingStrategy> podcastEpisodeNumberingStrategyFromRawValue(std::string_view raw) {
    return record_coding::caseFor(kStrategies, raw);
}

std::string_view rawValue(PodcastEpisodeNumberingSource source) { return record_coding::rawValueIn(kSources, source); }

std::optional<PodcastEpisodeNumberingSource> podcastEpisodeNumberingSourceFromRawValue(std::string_view raw) {
    return record_coding::caseFor(kSources, raw);
}

PodcastSubscriptionFeedURLError::PodcastSubscriptionFeedURLError(std::string feedURL, std::string existingTitle,
                                                                 const std::string& description)
    : std::runtime_error(description), feedURL_(std::move(feedURL)), existingTitle_(std::move(existingTitle)) {}

PodcastSubscriptionFeedURLError PodcastSubscriptionFeedURLError::conflictingSubscription(std::string feedURL,
                                                                                         std::string existingTitle) {
    const std::string description = "Cannot update the feed URL to " + URLRedactor::redact(feedURL) +
                                    ": the subscription \"" + existingTitle + "\" already uses it";
    return PodcastSubscriptionFeedURLError(std::move(feedURL), std::move(existingTitle), description);
}

std::vector<PodcastSubscriptionEpisodeCandidate> deduplicatedPodcastCandidates(
    const std::vector<PodcastSubscriptionEpisodeCandidate>& candidates) {
    // Identifiers compare exactly, canonically equivalent texts as one: key them in NFC.
    std::unordered_set<std::string> seen;
    std::vector<PodcastSubscriptionEpisodeCandidate> result;
    for (const auto& candidate : candidates) {
        if (seen.insert(text::nfc(candidate.guid)).second) result.push_back(candidate);
    }
    return result;
}

}  // namespace quillmoor
