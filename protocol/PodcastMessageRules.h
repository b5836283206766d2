#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmoor {

// Defaults and derived values of the podcast subscription and search messages.
class PodcastMessageRules {
public:
    static constexpr int32_t defaultSearchLimit = 15;
    static constexpr int32_t maxSearchLimit = 25;
    static constexpr std::string_view thumbnailPrefix = "podcast-subscription-poster:";
    static constexpr std::string_view refreshSucceeded = "success";
    static constexpr std::string_view refreshFailed = "failed";
    static constexpr std::string_view feedURLRequiredMessage = "Feed URL is required";
    static constexpr std::string_view queryRequiredMessage = "Search query is required";

    // 0 or negative means 15; other values are cut into 1 to 25.
    static int32_t searchLimit(int32_t requested);
    // "podcast-subscription-poster:" followed by the subscription's id in decimal.
    static std::string thumbnailPath(int64_t subscriptionId);
    // A feed address or search query without surrounding white space and line breaks; empty
    // means the request is refused.
    static std::string trimmedInput(std::string_view text);
};

}  // namespace quillmoor
