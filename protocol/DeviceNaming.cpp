#include "protocol/DeviceNaming.h"

#include "foundation/WhitespaceTrimming.h"

namespace quillmoor {

std::string DeviceNaming::displayName(std::string_view alias, std::string_view name)
{
    return std::string(alias.empty() ? name : alias);
}

std::optional<std::string> DeviceNaming::inviteAlias(std::string_view requestedAlias)
{
    std::string alias = trimmingWhitespaceAndNewlines(requestedAlias);
    if (alias.empty()) return std::nullopt;
    return alias;
}

}  // namespace quillmoor
