#include "protocol/PodcastMessageRules.h"

#include "foundation/WhitespaceTrimming.h"

#include <algorithm>

namespace quillmoor {

int32_t PodcastMessageRules::searchLimit(int32_t requested)
{
    if (requested <= 0) return defaultSearchLimit;
    return std::min(requested, maxSearchLimit);
}

std::string PodcastMessageRules::thumbnailPath(int64_t subscriptionId)
{
    return std::string(thumbnailPrefix) + std::to_string(subscriptionId);
}

std::string PodcastMessageRules::trimmedInput(std::string_view text)
{
    return trimmingWhitespaceAndNewlines(text);
}

}  // namespace quillmoor
