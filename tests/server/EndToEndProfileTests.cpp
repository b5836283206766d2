// Profile requests through the running server's protocol: listing, creating, renaming,
// protecting, choosing (with right and wrong pass codes, also in parallel), deleting, and the
// built-in avatars.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <future>
#include <thread>

#include "profiles/ProfileAvatarCatalog.h"
#include "server/DevicesManager.h"
#include "server/EndToEndServer.h"
#include "server/ServerMessageHandlers.h"

namespace quillmoor {
namespace {

using Clock = std::chrono::steady_clock;
using test::kPassword;

// The build's copy of the program resources (avatars), before anything reads them.
const bool resourcesSet = [] {
    ::setenv("QUILLMOOR_RESOURCE_DIR", QUILLMOOR_BUILD_RESOURCE_DIR, 0);
    return true;
}();

class EndToEndProfileTest : public test::EndToEndServerTest {
  protected:
    void SetUp() override {
        EndToEndServerTest::SetUp();
        settings->password.set(kPassword);
        startServer();
        owner = std::make_unique<test::TestWebSocketClient>(port, true);
        ASSERT_TRUE(login(*owner, kPassword, "device-owner", "Owner Laptop").success());
        guest = std::make_unique<test::TestWebSocketClient>(port, true);
        ASSERT_TRUE(login(*guest, kPassword, "device-guest", "Guest Phone").success());
    }

    template <class Request>
    MessageEnvelope ask(test::TestWebSocketClient& client, Request payload) {
        return send(client, "req-" + std::to_string(++counter), std::move(payload));
    }

    pb::ProfileInfo create(const std::string& name, const std::string& icon = "") {
        pb::CreateProfileRequest request;
        request.set_name(name);
        request.set_icon_name(icon);
        const auto reply = ask(*owner, request).createProfileResponse();
        EXPECT_EQ(reply.error_message(), "");
        return reply.profile();
    }

    pb::ChooseProfileResponse choose(test::TestWebSocketClient& client, const std::string& id,
                                     const std::string& password,
                                     std::optional<bool> remember = std::nullopt) {
        pb::ChooseProfileRequest request;
        request.set_id(id);
        request.set_password(password);
        if (remember) request.set_remember_on_device(*remember);
        return ask(client, request).chooseProfileResponse();
    }

    std::string activeProfileID(test::TestWebSocketClient& client) {
        return ask(client, pb::GetActiveProfileRequest()).getActiveProfileResponse().profile().id();
    }

    std::optional<KnownDevice> device(const std::string& id) {
        for (const KnownDevice& known : lifecycle->devicesManager()->devices()) {
            if (known.id == id) return known;
        }
        return std::nullopt;
    }

    std::unique_ptr<test::TestWebSocketClient> owner;
    std::unique_ptr<test::TestWebSocketClient> guest;
    int counter = 0;
};

TEST_F(EndToEndProfileTest, CreateRenameListAndTheirRefusals) {
    // A client that never signed in is refused before anything else.
    test::TestWebSocketClient stranger(port, true);
    EXPECT_EQ(ask(stranger, pb::ListProfilesRequest()).listProfilesResponse().error_message(),
              "Authentication required");
    EXPECT_EQ(ask(stranger, pb::GetProfileAvatarsRequest()).getProfileAvatarsResponse().error_message(),
              "Authentication required");

    // Only an administrator creates; the administrator check comes before the name check.
    pb::CreateProfileRequest byGuest;
    EXPECT_EQ(ask(*guest, byGuest).createProfileResponse().error_message(), "Admin privileges required");
    for (const std::string& name : {std::string("   "), std::string(101, 'x')}) {
        pb::CreateProfileRequest request;
        request.set_name(name);
        EXPECT_EQ(ask(*owner, request).createProfileResponse().error_message(),
                  "Profile name must be 1-100 characters");
    }

    const pb::ProfileInfo kids = create("  kids  ", "blue_whale.png");
    EXPECT_EQ(kids.name(), "kids");
    EXPECT_EQ(kids.icon_name(), "blue_whale.png");
    EXPECT_EQ(kids.id().size(), 36u);
    EXPECT_FALSE(kids.is_password_protected());
    EXPECT_FALSE(kids.has_content_restrictions());
    EXPECT_GT(kids.created_at_unix(), 1'700'000'000);
    // An unknown avatar becomes the catalogue's pick for the profile, the same every time.
    const pb::ProfileInfo adults = create(std::string(100, 'a'), "no-such-avatar");
    EXPECT_EQ(adults.icon_name(), ProfileAvatarCatalog::resolvedAvatarID(std::nullopt, adults.id()));
    EXPECT_TRUE(ProfileAvatarCatalog::avatarsByID().contains(adults.icon_name()));

    // Listed by name without regard to letter case, with the two profiles made at sign-in.
    const auto list = ask(*guest, pb::ListProfilesRequest()).listProfilesResponse();
    EXPECT_EQ(list.error_message(), "");
    std::vector<std::string> names;
    for (const auto& profile : list.profiles()) names.push_back(profile.name());
    EXPECT_EQ(names,
              (std::vector<std::string>{std::string(100, 'a'), "Guest Phone", "kids", "Owner Laptop"}));

    // A non-administrator renames its own active profile only; an empty icon keeps the avatar.
    const std::string guestProfile = activeProfileID(*guest);
    ASSERT_FALSE(guestProfile.empty());
    pb::UpdateProfileRequest rename;
    rename.set_id("  " + guestProfile + " ");
    rename.set_name("Guest Renamed");
    const auto renamed = ask(*guest, rename).updateProfileResponse();
    EXPECT_EQ(renamed.error_message(), "");
    EXPECT_EQ(renamed.profile().name(), "Guest Renamed");
    rename.set_id(kids.id());
    EXPECT_EQ(ask(*guest, rename).updateProfileResponse().error_message(), "Administrator access required");
    rename.set_id(" ");
    EXPECT_EQ(ask(*guest, rename).updateProfileResponse().error_message(), "Profile id is required");
    rename.set_id(kids.id());
    rename.set_name("Kids");
    const auto byOwner = ask(*owner, rename).updateProfileResponse();
    EXPECT_EQ(byOwner.profile().icon_name(), "blue_whale.png");
    rename.set_id("missing");
    EXPECT_EQ(ask(*owner, rename).updateProfileResponse().error_message(),
              "Failed to update profile: Invalid data: No profile found with id missing");
}

TEST_F(EndToEndProfileTest, ProtectAndChooseWithRightAndWrongPassCodes) {
    const pb::ProfileInfo kids = create("Kids");
    const std::string guestProfile = activeProfileID(*guest);

    pb::SetProfilePasswordRequest protect;
    protect.set_profile_id(kids.id());
    EXPECT_EQ(ask(*guest, protect).setProfilePasswordResponse().error_message(),
              "Administrator access required");
    EXPECT_EQ(ask(*owner, protect).setProfilePasswordResponse().error_message(),
              "Failed to set profile password: Invalid data: Profile passcode cannot be empty");
    protect.set_profile_id("nobody");
    protect.set_new_password("1234");
    EXPECT_EQ(ask(*owner, protect).setProfilePasswordResponse().error_message(),
              "Failed to set profile password: Invalid data: Profile not found: nobody");
    protect.set_profile_id(" " + kids.id() + "\n");
    EXPECT_EQ(ask(*owner, protect).setProfilePasswordResponse().error_message(), "");

    // A wrong pass code (an empty one too) keeps the session's profile.
    const auto wrong = choose(*guest, kids.id(), "");
    EXPECT_EQ(wrong.error_message(), "Unable to choose profile");
    EXPECT_FALSE(wrong.has_profile());
    EXPECT_EQ(activeProfileID(*guest), guestProfile);
    EXPECT_EQ(choose(*guest, "unknown", "x").error_message(), "Profile not found");

    // Two guesses sent at once from the same address: the second waits for the first one's delay.
    test::TestWebSocketClient second(port, true);
    ASSERT_TRUE(login(second, kPassword, "device-guest", "Guest Phone").success());
    const auto started = Clock::now();
    auto parallel = std::async(std::launch::async, [&] { return choose(second, kids.id(), "0000"); });
    const auto first = choose(*guest, kids.id(), "9999");
    EXPECT_EQ(first.error_message(), "Unable to choose profile");
    EXPECT_EQ(parallel.get().error_message(), "Unable to choose profile");
    // One failure before them: the first waits 1 s, the second 2 s after it.
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(2900));

    // The right pass code, given with remembering off, is judged after the earned delay (4 s) and
    // clears the count; the device is not touched.
    const auto right = choose(*guest, "  " + kids.id() + " ", "1234", false);
    ASSERT_EQ(right.error_message(), "");
    EXPECT_EQ(right.profile().id(), kids.id());
    EXPECT_TRUE(right.profile().is_password_protected());
    EXPECT_EQ(activeProfileID(*guest), kids.id());
    EXPECT_EQ(device("device-guest")->defaultProfileId, guestProfile);

    // Remembered by default: the device's default becomes the profile and it remembers the unlock,
    // without any delay left from the earlier failures (that delay would be 4 s or more; the bound
    // leaves room for a loaded machine).
    const auto again = Clock::now();
    ASSERT_EQ(choose(*guest, kids.id(), "1234").error_message(), "");
    EXPECT_LT(Clock::now() - again, std::chrono::milliseconds(3000));
    EXPECT_EQ(device("device-guest")->defaultProfileId, kids.id());
    const auto unlocks = device("device-guest")->rememberedProfileUnlockIds;
    EXPECT_NE(std::find(unlocks.begin(), unlocks.end(), kids.id()), unlocks.end());

    // A new pass code replaces the old one and every device forgets the unlock.
    protect.set_new_password("  new  ");
    ASSERT_EQ(ask(*owner, protect).setProfilePasswordResponse().error_message(), "");
    EXPECT_TRUE(device("device-guest")->rememberedProfileUnlockIds.empty());
    EXPECT_EQ(choose(*owner, kids.id(), "1234").error_message(), "Unable to choose profile");
    EXPECT_EQ(choose(*owner, kids.id(), "  new  ").error_message(), "");

    // Clearing the pass code (also of an unprotected profile) opens the profile again.
    pb::ClearProfilePasswordRequest clear;
    clear.set_profile_id(kids.id());
    EXPECT_EQ(ask(*owner, clear).get<pb::ClearProfilePasswordResponse>().error_message(), "");
    EXPECT_EQ(ask(*owner, clear).get<pb::ClearProfilePasswordResponse>().error_message(), "");
    const auto open = choose(*guest, kids.id(), "anything");
    EXPECT_EQ(open.error_message(), "");
    EXPECT_FALSE(open.profile().is_password_protected());
}

TEST_F(EndToEndProfileTest, DeletingAnActiveProfileRebindsItsSessions) {
    const pb::ProfileInfo shared = create("Shared");
    ASSERT_EQ(choose(*guest, shared.id(), "").error_message(), "");
    ASSERT_EQ(choose(*owner, shared.id(), "", false).error_message(), "");

    pb::DeleteProfileRequest remove;
    remove.set_id(shared.id());
    EXPECT_EQ(ask(*guest, remove).deleteProfileResponse().error_message(), "Admin privileges required");
    remove.set_id(" " + shared.id());  // not trimmed: matches nothing, and is no error
    EXPECT_EQ(ask(*owner, remove).deleteProfileResponse().error_message(), "");
    EXPECT_EQ(activeProfileID(*guest), shared.id());

    remove.set_id(shared.id());
    EXPECT_EQ(ask(*owner, remove).deleteProfileResponse().error_message(), "");
    // Both sessions got a profile again the way they would at sign-in; the guest's device lost its
    // default.
    const std::string guestNow = activeProfileID(*guest);
    const std::string ownerNow = activeProfileID(*owner);
    EXPECT_FALSE(guestNow.empty());
    EXPECT_FALSE(ownerNow.empty());
    EXPECT_NE(guestNow, shared.id());
    EXPECT_NE(ownerNow, shared.id());
    const MessageEnvelope list = ask(*owner, pb::ListProfilesRequest());
    for (const auto& profile : list.listProfilesResponse().profiles()) {
        EXPECT_NE(profile.id(), shared.id());
    }
}

TEST_F(EndToEndProfileTest, AccessPolicyReadAndReplace) {
    const pb::ProfileInfo kids = create("Kids");
    pb::GetProfileAccessPolicyRequest get;
    get.set_profile_id(kids.id());
    EXPECT_EQ(ask(*guest, get).getProfileAccessPolicyResponse().error_message(),
              "Administrator access required");

    // No stored policy: nothing restricted, every switch on, no rules; nothing is stored.
    const auto initial = ask(*owner, get).getProfileAccessPolicyResponse();
    ASSERT_EQ(initial.error_message(), "");
    EXPECT_FALSE(initial.policy().restrictions_enabled());
    EXPECT_EQ(initial.policy().folder_rule_mode(), "default_allow");
    EXPECT_TRUE(initial.policy().allow_music());
    EXPECT_TRUE(initial.policy().allow_source_file_copy());
    EXPECT_TRUE(initial.policy().has_allow_cameras() && initial.policy().allow_cameras());
    EXPECT_EQ(initial.policy().folder_rules_size(), 0);

    const auto rule = [](const std::string& location, const std::string& path, const std::string& effect) {
        pb::ProfileFolderRule value;
        value.set_location_id(location);
        value.set_relative_path(path);
        value.set_effect(effect);
        return value;
    };
    const auto update = [&](const pb::ProfileAccessPolicy& policy) {
        pb::UpdateProfileAccessPolicyRequest request;
        request.set_profile_id(" " + kids.id() + " ");
        *request.mutable_policy() = policy;
        return ask(*owner, request).updateProfileAccessPolicyResponse();
    };

    // Refusals, in their order: the mode before the rules, the rules before the store.
    struct Refusal {
        const char* mode;
        std::vector<pb::ProfileFolderRule> rules;
        const char* expected;
    };
    for (const Refusal& c :
         {Refusal{"DEFAULT_DENY", {}, "Invalid folder rule mode"},
          Refusal{"default_allow", {rule("LOC", "x", "Allow")}, "Invalid folder rule"},
          Refusal{"", {rule("  ", "x", "deny")}, "Invalid folder rule"},
          Refusal{"",
                  {rule("LOC", "a//b", "deny")},
                  "Failed to update profile access policy: Invalid data: Folder rule relative "
                  "path is invalid"},
          Refusal{"",
                  {rule("LOC", "/a/", "deny"), rule("LOC", "a", "deny")},
                  "Failed to update profile access policy: Invalid data: Duplicate profile "
                  "folder rule"}}) {
        pb::ProfileAccessPolicy policy;
        policy.set_folder_rule_mode(c.mode);
        for (const auto& value : c.rules) *policy.add_folder_rules() = value;
        EXPECT_EQ(update(policy).error_message(), c.expected) << c.mode;
    }

    // A restricted policy: rules come back normalised in the store's order with new ids; the
    // cameras switch, not sent, keeps its value.
    pb::ProfileAccessPolicy policy;
    policy.set_restrictions_enabled(true);
    policy.set_folder_rule_mode(" default_deny\n");
    policy.add_allowed_movie_ratings("PG");
    policy.set_allow_music(true);
    policy.set_allow_podcasts(false);
    *policy.add_folder_rules() = rule("LOC", "/Movies/Kids/", "deny");
    *policy.add_folder_rules() = rule("LOC", "Movies/Kids", "allow");
    *policy.add_folder_rules() = rule("ANOTHER", ".", "allow");
    const auto stored = update(policy);
    ASSERT_EQ(stored.error_message(), "");
    EXPECT_TRUE(stored.policy().restrictions_enabled());
    EXPECT_EQ(stored.policy().folder_rule_mode(), "default_deny");
    EXPECT_FALSE(stored.policy().allow_podcasts());
    EXPECT_TRUE(stored.policy().allow_cameras());
    EXPECT_FALSE(stored.policy().allow_photos());
    ASSERT_EQ(stored.policy().folder_rules_size(), 3);
    EXPECT_EQ(stored.policy().folder_rules(0).location_id(), "ANOTHER");
    EXPECT_EQ(stored.policy().folder_rules(0).relative_path(), "");
    EXPECT_EQ(stored.policy().folder_rules(1).effect(), "allow");
    EXPECT_EQ(stored.policy().folder_rules(2).relative_path(), "Movies/Kids");
    EXPECT_EQ(stored.policy().folder_rules(2).display_path(), "Movies/Kids");
    EXPECT_FALSE(stored.policy().folder_rules(2).id().empty());

    // The change is in force at once: the profile is restricted and its hash changed.
    std::string hash;
    const MessageEnvelope list = ask(*owner, pb::ListProfilesRequest());
    for (const auto& profile : list.listProfilesResponse().profiles()) {
        if (profile.id() != kids.id()) continue;
        EXPECT_TRUE(profile.has_content_restrictions());
        hash = profile.content_policy_hash();
    }
    EXPECT_EQ(hash.size(), 16u);
    EXPECT_NE(hash, kids.content_policy_hash());
    EXPECT_EQ(ask(*owner, get).getProfileAccessPolicyResponse().policy().folder_rules_size(), 3);

    get.set_profile_id("nobody");
    EXPECT_EQ(ask(*owner, get).getProfileAccessPolicyResponse().error_message(), "Profile not found");
}

TEST_F(EndToEndProfileTest, AvatarsAreListedAndServed) {
    const auto avatars = ask(*guest, pb::GetProfileAvatarsRequest()).getProfileAvatarsResponse();
    EXPECT_EQ(avatars.error_message(), "");
    ASSERT_EQ(avatars.avatars_size(), static_cast<int>(ProfileAvatarCatalog::availableAvatars().size()));
    ASSERT_GT(avatars.avatars_size(), 1);
    EXPECT_EQ(avatars.avatars(0).id(), ProfileAvatarCatalog::availableAvatars()[0].id);

    pb::GetProfileAvatarImageRequest image;
    image.set_id(" " + avatars.avatars(1).id() + " ");
    const auto served = ask(*guest, image).getProfileAvatarImageResponse();
    EXPECT_EQ(served.error_message(), "");
    EXPECT_EQ(served.content_type(), "image/png");
    EXPECT_EQ(served.image_data().substr(0, 4), "\x89PNG");

    image.set_id("   ");
    EXPECT_EQ(ask(*guest, image).getProfileAvatarImageResponse().error_message(), "Avatar id is required");
    image.set_id("missing.png");
    const auto missing = ask(*guest, image).getProfileAvatarImageResponse();
    EXPECT_EQ(missing.error_message(), "Avatar not found: missing.png");
    EXPECT_TRUE(missing.image_data().empty());
    EXPECT_TRUE(missing.content_type().empty());
}

}  // namespace
}  // namespace quillmoor
