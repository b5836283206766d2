#include "protocol/ProfileMessageRules.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

using Rules = ProfileMessageRules;

TEST(ProfileMessageRules, FolderRuleModeAndEffectVocabulary)
{
    using Mode = Rules::FolderRuleMode;
    using Effect = Rules::FolderRuleEffect;
    const struct {
        const char* text;
        std::optional<Mode> mode;
        std::optional<Effect> effect;
    } cases[] = {
        {"", Mode::defaultAllow, std::nullopt},
        {"default_allow", Mode::defaultAllow, std::nullopt},
        {"  default_deny \n", Mode::defaultDeny, std::nullopt},
        {"Default_Deny", std::nullopt, std::nullopt},
        {"allow", std::nullopt, Effect::allow},
        {" deny ", std::nullopt, Effect::deny},
        {"Allow", std::nullopt, std::nullopt},
        {"block", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Rules::folderRuleMode(c.text), c.mode) << '"' << c.text << '"';
        EXPECT_EQ(Rules::folderRuleEffect(c.text), c.effect) << '"' << c.text << '"';
    }
    EXPECT_EQ(Rules::modeText(Mode::defaultDeny), "default_deny");
    EXPECT_EQ(Rules::effectText(Effect::allow), "allow");

    pb::ProfileFolderRule rule;
    rule.set_location_id(" loc ");
    rule.set_effect("deny");
    EXPECT_TRUE(Rules::validFolderRule(rule));
    rule.set_location_id("  ");
    EXPECT_FALSE(Rules::validFolderRule(rule));
    rule.set_location_id("loc");
    rule.set_effect("");
    EXPECT_FALSE(Rules::validFolderRule(rule));
}

TEST(ProfileMessageRules, UnsetSwitchesKeepTheirMeaning)
{
    pb::ChooseProfileRequest request;
    EXPECT_TRUE(Rules::remembersOnDevice(request));
    request.set_remember_on_device(false);
    EXPECT_FALSE(Rules::remembersOnDevice(request));
    request.set_remember_on_device(true);
    EXPECT_TRUE(Rules::remembersOnDevice(request));

    pb::ProfileAccessPolicy update;
    EXPECT_TRUE(Rules::mergedSwitch(update.has_allow_radio(), update.allow_radio(), true));
    update.set_allow_radio(false);
    EXPECT_FALSE(Rules::mergedSwitch(update.has_allow_radio(), update.allow_radio(), true));
}

TEST(ProfileMessageRules, NamesAndPolicyHashText)
{
    EXPECT_EQ(Rules::profileName("  Kids \n"), "Kids");
    EXPECT_FALSE(Rules::profileName("   ").has_value());
    EXPECT_TRUE(Rules::profileName(std::string(100, 'a')).has_value());
    EXPECT_FALSE(Rules::profileName(std::string(101, 'a')).has_value());

    EXPECT_EQ(Rules::contentPolicyHashText(0), "0000000000000000");
    EXPECT_EQ(Rules::contentPolicyHashText(0xABC), "0000000000000abc");
    EXPECT_EQ(Rules::contentPolicyHashText(0xFEDCBA9876543210ULL), "fedcba9876543210");
}

}  // namespace
}  // namespace quillmoor
