#pragma once

#include "profiles.pb.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmoor {

// The fixed vocabularies and derived values of the profile messages.
class ProfileMessageRules {
public:
    enum class FolderRuleMode { defaultAllow, defaultDeny };
    enum class FolderRuleEffect { allow, deny };

    static constexpr std::string_view defaultAllowText = "default_allow";
    static constexpr std::string_view defaultDenyText = "default_deny";
    static constexpr std::string_view allowText = "allow";
    static constexpr std::string_view denyText = "deny";

    static constexpr std::string_view invalidFolderRuleModeMessage = "Invalid folder rule mode";
    static constexpr std::string_view invalidFolderRuleMessage = "Invalid folder rule";

    static constexpr std::size_t maxProfileNameCharacters = 100;

    // ProfileAccessPolicy.folder_rule_mode as sent: surrounding white space ignored, empty means
    // default allow, letter case counts; nullopt for any other value (the update is refused).
    static std::optional<FolderRuleMode> folderRuleMode(std::string_view text);
    static std::string_view modeText(FolderRuleMode mode);

    // ProfileFolderRule.effect as sent: surrounding white space ignored, letter case counts;
    // nullopt for any other value, the empty one included.
    static std::optional<FolderRuleEffect> folderRuleEffect(std::string_view text);
    static std::string_view effectText(FolderRuleEffect effect);

    // A folder rule of an update is usable when its trimmed location is not empty and its effect
    // is one of the vocabulary.
    static bool validFolderRule(const pb::ProfileFolderRule& rule);

    // ChooseProfileRequest.remember_on_device: not set means the same as true.
    static bool remembersOnDevice(const pb::ChooseProfileRequest& request);

    // A switch of an update (allow_podcasts, allow_radio, allow_cameras): a set switch replaces the
    // stored one, also when false; a switch that is not set keeps it.
    static bool mergedSwitch(bool isSet, bool requestedValue, bool storedValue);

    // The display name of a create or update request without surrounding white space, when it has
    // 1 to 100 characters; nullopt otherwise.
    static std::optional<std::string> profileName(std::string_view requestedName);

    // ProfileInfo.content_policy_hash: the digest as 16 lowercase hexadecimal digits.
    static std::string contentPolicyHashText(uint64_t digest);
};

}  // namespace quillmoor
