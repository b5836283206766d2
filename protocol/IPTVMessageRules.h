#pragma once

#include "iptv.pb.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmoor {

// How IPTV requests are read and how stored provider kinds appear in the messages.
class IPTVMessageRules {
public:
    static constexpr int32_t maxChannelPageSize = 500;
    static constexpr std::string_view providerIdRequiredMessage = "provider_id is required";
    static constexpr std::string_view channelIdRequiredMessage = "channel_id is required";

    // The page of channels that a GetIPTVChannelsRequest asks for.
    struct ChannelPage {
        std::optional<int32_t> categoryId;  // none: every category
        int32_t offset = 0;
        int32_t limit = maxChannelPageSize;
    };

    // Provider kind on the wire for the kind stored with a provider: "m3u" and "xtream", else
    // unspecified.
    static pb::IPTVProviderType providerType(std::string_view storedKind);

    // The provider identifier of a categories or channels request without surrounding white
    // space; empty means the request is refused with providerIdRequiredMessage.
    static std::string providerId(std::string_view requestedProviderId);

    // A category below 1 asks for all categories, a negative offset counts as 0, and a limit below
    // 1 or above 500 counts as 500.
    static ChannelPage channelPage(const pb::GetIPTVChannelsRequest& request);

    // A now/next request needs a channel above 0.
    static bool validChannelId(int32_t channelId);
};

}  // namespace quillmoor
