#include "protocol/ProfileMessageRules.h"

#include "foundation/Text.h"
#include "foundation/WhitespaceTrimming.h"

namespace quillmoor {

std::optional<ProfileMessageRules::FolderRuleMode> ProfileMessageRules::folderRuleMode(std::string_view text)
{
    const std::string trimmed = trimmingWhitespaceAndNewlines(text);
    if (trimmed.empty() || trimmed == defaultAllowText) return FolderRuleMode::defaultAllow;
    if (trimmed == defaultDenyText) return FolderRuleMode::defaultDeny;
    return std::nullopt;
}

std::string_view ProfileMessageRules::modeText(FolderRuleMode mode)
{
    return mode == FolderRuleMode::defaultDeny ? defaultDenyText : defaultAllowText;
}

std::optional<ProfileMessageRules::FolderRuleEffect> ProfileMessageRules::folderRuleEffect(std::string_view text)
{
    const std::string trimmed = trimmingWhitespaceAndNewlines(text);
    if (trimmed == allowText) return FolderRuleEffect::allow;
    if (trimmed == denyText) return FolderRuleEffect::deny;
    return std::nullopt;
}

std::string_view ProfileMessageRules::effectText(FolderRuleEffect effect)
{
    return effect == FolderRuleEffect::deny ? denyText : allowText;
}

bool ProfileMessageRules::validFolderRule(const pb::ProfileFolderRule& rule)
{
    return !trimmingWhitespaceAndNewlines(rule.location_id()).empty() && folderRuleEffect(rule.effect()).has_value();
}

bool ProfileMessageRules::remembersOnDevice(const pb::ChooseProfileRequest& request)
{
    return !request.has_remember_on_device() || request.remember_on_device();
}

bool ProfileMessageRules::mergedSwitch(bool isSet, bool requestedValue, bool storedValue)
{
    return isSet ? requestedValue : storedValue;
}

std::optional<std::string> ProfileMessageRules::profileName(std::string_view requestedName)
{
    std::string name = trimmingWhitespaceAndNewlines(requestedName);
    const std::size_t characters = text::graphemeCount(name);
    if (characters < 1 || characters > maxProfileNameCharacters) return std::nullopt;
    return name;
}

std::string ProfileMessageRules::contentPolicyHashText(uint64_t digest)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex(16, '0');
    for (int i = 15; i >= 0; --i) {
        hex[static_cast<std::size_t>(i)] = digits[digest & 0x0F];
        digest >>= 4;
    }
    return hex;
}

}  // namespace quillmoor
