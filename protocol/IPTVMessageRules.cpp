#include "protocol/IPTVMessageRules.h"

#include "foundation/WhitespaceTrimming.h"

namespace quillmoor {

pb::IPTVProviderType IPTVMessageRules::providerType(std::string_view storedKind)
{
    if (storedKind == "m3u") return pb::IPTV_PROVIDER_TYPE_M3U;
    if (storedKind == "xtream") return pb::IPTV_PROVIDER_TYPE_XTREAM;
    return pb::IPTV_PROVIDER_TYPE_UNSPECIFIED;
}

std::string IPTVMessageRules::providerId(std::string_view requestedProviderId)
{
    return trimmingWhitespaceAndNewlines(requestedProviderId);
}

IPTVMessageRules::ChannelPage IPTVMessageRules::channelPage(const pb::GetIPTVChannelsRequest& request)
{
    ChannelPage page;
    if (request.category_id() >= 1) page.categoryId = request.category_id();
    page.offset = request.offset() < 0 ? 0 : request.offset();
    page.limit = (request.limit() < 1 || request.limit() > maxChannelPageSize) ? maxChannelPageSize : request.limit();
    return page;
}

bool IPTVMessageRules::validChannelId(int32_t channelId)
{
    return channelId > 0;
}

}  // namespace quillmoor
