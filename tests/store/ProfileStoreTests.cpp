#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "foundation/Base64.h"
#include "store/ProfileMusicStoreFixture.h"
#include "store/ProfilePasscodeKeychainStore.h"

namespace quillmoor::testing {
namespace {

using Passcodes = ProfilePasscodeKeychainStore;

std::string repeated(std::string_view piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += piece;
    return out;
}

class ProfileStoreTests : public ProfileMusicStoreTest {
  protected:
    std::optional<std::string> storedVerifier(const std::string& profileID) {
        return keychain_->password(Passcodes::kService, profileID);
    }
    void storeVerifier(const std::string& profileID, const nlohmann::json& json) {
        keychain_->savePassword(Passcodes::kService, profileID, json.dump());
    }
    nlohmann::json verifierJSON(std::string_view passcode, int64_t iterations, int64_t keyLength) {
        std::vector<uint8_t> salt = {1, 2, 3, 4, 5, 6, 7, 8};
        auto key = Passcodes::deriveKey(passcode, salt, iterations, keyLength);
        return {{"version", 1},
                {"algorithm", "pbkdf2-hmac-sha256"},
                {"iterations", iterations},
                {"salt", base64Encode(salt)},
                {"verifier", base64Encode(key)},
                {"keyLength", keyLength}};
    }
};

// ---------------------------------------------------------------------------------------------
// Profiles.

TEST_F(ProfileStoreTests, CreateValidatesAndTrimsNameAndAvatar) {
    struct Case {
        std::string name;
        std::string icon;
        std::optional<std::string> error;
    };
    const std::vector<Case> cases = {
        {" \n\t ", "a", "Profile name must be 1-100 characters (got 0)"},
        {repeated("x", 101), "a", "Profile name must be 1-100 characters (got 101)"},
        {"  " + repeated("x", 100) + "\n", "a", std::nullopt},
        // Counted in user-perceived characters: e + combining acute is one character.
        {repeated("e\xCC\x81", 100), "a", std::nullopt},
        {"Ann", " \n ", "Profile avatar id is required"},
    };
    int index = 0;
    for (const auto& c : cases) {
        std::string id = "p" + std::to_string(index++);
        if (c.error) {
            auto error = storeError([&] { store_->createProfile(id, c.name, c.icon); });
            EXPECT_EQ(error.kind(), DataStoreError::Kind::invalidData) << id;
            EXPECT_EQ(error.message(), *c.error) << id;
            EXPECT_FALSE(store_->getProfile(id)) << id;
        } else {
            EXPECT_NO_THROW(store_->createProfile(id, c.name, c.icon)) << id;
        }
    }

    auto created = store_->createProfile("kid", "  Little  One \n", "\tbear ");
    EXPECT_EQ(created.name, "Little  One");
    EXPECT_EQ(created.iconName, "bear");
    auto read = store_->getProfile("kid");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->name, "Little  One");
    EXPECT_EQ(read->iconName, "bear");
    EXPECT_FALSE(read->isPasswordProtected);
    EXPECT_FALSE(read->hasContentRestrictions);
    EXPECT_EQ(read->createdAt, read->updatedAt);
    EXPECT_EQ(*read, created);
}

TEST_F(ProfileStoreTests, UpdateReadsBackAndRefusesUnknownProfiles) {
    auto created = profile("p1", "Ann");
    exec("UPDATE profiles SET created_at = 100, updated_at = 100 WHERE id = 'p1'");
    auto updated = store_->updateProfile("p1", " Anna ", "cat");
    EXPECT_EQ(updated.name, "Anna");
    EXPECT_EQ(updated.iconName, "cat");
    EXPECT_EQ(updated.createdAt, 100);
    EXPECT_GT(updated.updatedAt, 100);

    auto error = storeError([&] { store_->updateProfile("ghost", "Name", "a"); });
    EXPECT_EQ(error.kind(), DataStoreError::Kind::invalidData);
    EXPECT_EQ(error.message(), "No profile found with id ghost");
    EXPECT_EQ(storeError([&] { store_->updateProfile("p1", "", "a"); }).message(),
              "Profile name must be 1-100 characters (got 0)");
    EXPECT_EQ(store_->getProfile("p1")->name, "Anna");
}

TEST_F(ProfileStoreTests, ReadsDeriveContentRestrictionsAndTolerateOddValues) {
    profile("none");
    profile("off");
    profile("on");
    profile("two");
    exec(
        "INSERT INTO profile_access_policies (profile_id, restrictions_enabled, folder_rule_mode, "
        "created_at, "
        "updated_at) VALUES ('off', 0, 'default_allow', 1, 1), ('on', 1, 'default_allow', 1, 1), "
        "('two', 2, 'default_allow', 1, 1)");
    EXPECT_FALSE(store_->getProfile("none")->hasContentRestrictions);
    EXPECT_FALSE(store_->getProfile("off")->hasContentRestrictions);
    EXPECT_TRUE(store_->getProfile("on")->hasContentRestrictions);
    EXPECT_TRUE(store_->getProfile("two")->hasContentRestrictions);

    exec("UPDATE profiles SET created_at = 'not a time' WHERE id = 'none'");
    EXPECT_EQ(store_->getProfile("none")->createdAt, 0);
    EXPECT_FALSE(store_->getProfile("missing"));
}

TEST_F(ProfileStoreTests, ListsProfilesByNameWithoutLetterCase) {
    profile("3", "carol");
    profile("1", "Bob");
    profile("2", "alice");
    std::vector<std::string> names;
    for (const auto& p : store_->listProfiles()) names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string>{"alice", "Bob", "carol"}));
}

TEST_F(ProfileStoreTests, DeletionRemovesEverythingThatHangsOnTheProfile) {
    profile("gone");
    profile("kept");
    auto favorites = store_->getOrCreateFavoritesPlaylist("gone");
    auto otherList = store_->createPlaylist("gone", "Mix", "audio", std::nullopt);
    auto keptList = store_->getOrCreateFavoritesPlaylist("kept");
    store_->addPlaylistItem(favorites.id, "gone", "movie", 1);
    exec(
        "INSERT INTO channels (id, name, sort_order, created_at, updated_at) VALUES "
        "('only', 'Only source', 'Playlist Order', 1, 1), ('shared', 'Shared', 'Playlist Order', 1, 1)");
    exec(
        "INSERT INTO channel_playlist_sources (channel_id, profile_id, playlist_id) VALUES ('only', "
        "'gone', " +
        std::to_string(favorites.id) + "), ('only', 'gone', " + std::to_string(otherList.id) +
        "), ('shared', 'gone', " + std::to_string(favorites.id) + "), ('shared', 'kept', " +
        std::to_string(keptList.id) + ")");
    store_->upsertPlayHistory("gone", "/a.mkv", "movie", 5, {});
    store_->upsertPlayHistory("kept", "/a.mkv", "movie", 5, {});
    store_->incrementWatchStats("gone", "movie", 10);
    store_->recordSearchHistory("gone", {{"library", "dune"}});
    StoredProfileAccessPolicy policy;
    policy.profileID = "gone";
    StoredProfileFolderRule rule;
    rule.profileID = "gone";
    rule.locationID = "loc";
    store_->replaceAccessPolicy(policy, {rule});
    store_->setPasscode("gone", "1234");
    ASSERT_TRUE(storedVerifier("gone"));
    exec(
        "INSERT INTO profile_subtitle_preferences (profile_id, preferred_languages_json, "
        "hearing_impaired_policy, "
        "created_at, updated_at) VALUES ('gone', X'5B5D', 'include', 1, 1)");

    store_->deleteProfile("gone");

    EXPECT_FALSE(store_->getProfile("gone"));
    for (const char* table :
         {"play_history", "playlists", "watch_stats", "profile_search_history", "profile_access_policies",
          "profile_folder_rules", "profile_subtitle_preferences"}) {
        EXPECT_EQ(scalar(std::string("SELECT COUNT(*) FROM ") + table + " WHERE profile_id = 'gone'"), 0)
            << table;
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM playlist_items"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM channel_playlist_sources WHERE profile_id = 'gone'"), 0);
    EXPECT_FALSE(storedVerifier("gone"));
    // The channel that lost its only sources stays, back on the default order; the other keeps its order.
    auto orders = rows("SELECT id, sort_order FROM channels ORDER BY id");
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(readText(orders[0].at(1)), "Random");
    EXPECT_EQ(readText(orders[1].at(1)), "Playlist Order");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM play_history WHERE profile_id = 'kept'"), 1);

    // An unknown identifier is no error, and a verifier left under it still goes.
    storeVerifier("never-existed", verifierJSON("1", 1, 32));
    EXPECT_NO_THROW(store_->deleteProfile("never-existed"));
    EXPECT_FALSE(storedVerifier("never-existed"));
}

// ---------------------------------------------------------------------------------------------
// Pass codes.

TEST_F(ProfileStoreTests, DerivationMatchesPublishedVectorsAndComparisonIsExact) {
    const std::vector<uint8_t> salt = {'s', 'a', 'l', 't'};
    auto hex = [](const std::vector<uint8_t>& bytes) {
        std::string out;
        char buffer[3];
        for (uint8_t b : bytes) {
            std::snprintf(buffer, sizeof buffer, "%02x", b);
            out += buffer;
        }
        return out;
    };
    EXPECT_EQ(hex(Passcodes::deriveKey("password", salt, 1, 32)),
              "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b");
    EXPECT_EQ(hex(Passcodes::deriveKey("password", salt, 4096, 32)),
              "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a");

    EXPECT_TRUE(Passcodes::constantTimeEquals({1, 2, 3}, {1, 2, 3}));
    EXPECT_FALSE(Passcodes::constantTimeEquals({1, 2, 3}, {1, 2, 4}));
    EXPECT_FALSE(Passcodes::constantTimeEquals({1, 2, 3}, {1, 2}));

    EXPECT_EQ(base64Encode({'f', 'o', 'o', 'b'}), "Zm9vYg==");
    EXPECT_EQ(base64Decode("Zm9vYg=="), (std::vector<uint8_t>{'f', 'o', 'o', 'b'}));
    for (const char* invalid : {"Zm9v\nYg==", "Zm9vYg=", "Zm9vYg=a", " Zm9v", "Zm9v!A==", "Zm9vYh=="}) {
        EXPECT_FALSE(base64Decode(invalid)) << invalid;
    }
}

TEST_F(ProfileStoreTests, SetThenVerifyAndTheStoredVerifierFormat) {
    profile("p");
    store_->setPasscode("p", "4711");
    EXPECT_TRUE(store_->getProfile("p")->isPasswordProtected);
    EXPECT_TRUE(store_->verifyPasscode("p", "4711"));
    EXPECT_FALSE(store_->verifyPasscode("p", "4712"));
    EXPECT_FALSE(store_->verifyPasscode("p", "4711 "));
    EXPECT_FALSE(store_->verifyPasscode("missing", "4711"));

    auto text = storedVerifier("p");
    ASSERT_TRUE(text);
    auto json = nlohmann::json::parse(*text);
    EXPECT_EQ(json.at("version"), 1);
    EXPECT_EQ(json.at("algorithm"), "pbkdf2-hmac-sha256");
    EXPECT_EQ(json.at("iterations"), 120000);
    EXPECT_EQ(json.at("keyLength"), 32);
    EXPECT_EQ(base64Decode(json.at("salt").get<std::string>())->size(), 16u);
    EXPECT_EQ(base64Decode(json.at("verifier").get<std::string>())->size(), 32u);
    EXPECT_EQ(text->find("4711"), std::string::npos);

    // A second pass code replaces the first, with a new salt.
    store_->setPasscode("p", "0000");
    auto second = nlohmann::json::parse(*storedVerifier("p"));
    EXPECT_NE(second.at("salt"), json.at("salt"));
    EXPECT_TRUE(store_->verifyPasscode("p", "0000"));
    EXPECT_FALSE(store_->verifyPasscode("p", "4711"));
}

TEST_F(ProfileStoreTests, SetRefusesMissingProfilesAndEmptyPasscodesWithoutChanges) {
    auto error = storeError([&] { store_->setPasscode("ghost", "1234"); });
    EXPECT_EQ(error.kind(), DataStoreError::Kind::invalidData);
    EXPECT_EQ(error.message(), "Profile not found: ghost");
    EXPECT_FALSE(storedVerifier("ghost"));
    EXPECT_EQ(storeError([&] { store_->setPasscode("ghost", ""); }).message(), "Profile not found: ghost");

    profile("p");
    EXPECT_EQ(storeError([&] { store_->setPasscode("p", ""); }).message(),
              "Profile passcode cannot be empty");
    EXPECT_FALSE(storedVerifier("p"));
    EXPECT_FALSE(store_->getProfile("p")->isPasswordProtected);
    // White space is content.
    store_->setPasscode("p", " ");
    EXPECT_TRUE(store_->verifyPasscode("p", " "));
}

TEST_F(ProfileStoreTests, ClearRemovesTheVerifierAndTheFlag) {
    profile("p");
    store_->setPasscode("p", "1234");
    store_->clearPasscode("p");
    EXPECT_FALSE(storedVerifier("p"));
    EXPECT_FALSE(store_->getProfile("p")->isPasswordProtected);
    EXPECT_FALSE(store_->verifyPasscode("p", "1234"));

    // No item: still succeeds and clears a stale flag.
    exec("UPDATE profiles SET is_password_protected = 1 WHERE id = 'p'");
    EXPECT_NO_THROW(store_->clearPasscode("p"));
    EXPECT_FALSE(store_->getProfile("p")->isPasswordProtected);
    EXPECT_EQ(storeError([&] { store_->clearPasscode("ghost"); }).message(), "Profile not found: ghost");
}

TEST_F(ProfileStoreTests, VerificationFollowsTheFlagAndRejectsMalformedItems) {
    profile("p");
    // An item left behind for an unprotected profile is never consulted.
    storeVerifier("p", verifierJSON("1234", 10, 32));
    EXPECT_FALSE(store_->verifyPasscode("p", "1234"));
    exec("UPDATE profiles SET is_password_protected = 1 WHERE id = 'p'");
    EXPECT_TRUE(store_->verifyPasscode("p", "1234"));

    // Stored parameters other than the writer's still verify.
    storeVerifier("p", verifierJSON("1234", 1000, 20));
    EXPECT_TRUE(store_->verifyPasscode("p", "1234"));

    auto base = verifierJSON("1234", 10, 32);
    auto with = [&](const char* key, nlohmann::json value) {
        auto json = base;
        json[key] = std::move(value);
        return json;
    };
    auto shortVerifier = base;
    shortVerifier["verifier"] =
        base64Encode(Passcodes::deriveKey("1234", {1, 2, 3, 4, 5, 6, 7, 8}, 10, 16));
    auto missingKey = base;
    missingKey.erase("keyLength");
    const std::vector<std::pair<std::string, nlohmann::json>> malformed = {
        {"version 2", with("version", 2)},
        {"capital algorithm", with("algorithm", "PBKDF2-HMAC-SHA256")},
        {"zero iterations", with("iterations", 0)},
        {"zero key length", with("keyLength", 0)},
        {"line break in salt", with("salt", "AQID\nBAUGBwg=")},
        {"short verifier", shortVerifier},
        {"missing key", missingKey},
    };
    for (const auto& [name, json] : malformed) {
        storeVerifier("p", json);
        EXPECT_FALSE(store_->verifyPasscode("p", "1234")) << name;
    }
    keychain_->savePassword(Passcodes::kService, "p", "not json");
    EXPECT_FALSE(store_->verifyPasscode("p", "1234"));
    keychain_->deletePassword(Passcodes::kService, "p");
    EXPECT_FALSE(store_->verifyPasscode("p", "1234"));
}

TEST_F(ProfileStoreTests, PasscodesAreHashedFromTheirExactUTF8Bytes) {
    profile("p");
    const std::string composed = "caf\xC3\xA9";     // é as one code point
    const std::string decomposed = "cafe\xCC\x81";  // e + combining acute
    store_->setPasscode("p", composed);
    EXPECT_TRUE(store_->verifyPasscode("p", composed));
    EXPECT_FALSE(store_->verifyPasscode("p", decomposed));
}

TEST_F(ProfileStoreTests, APasscodeCheckDoesNotHoldTheStoreWhileDeriving) {
    profile("p");
    profile("other");
    exec("UPDATE profiles SET is_password_protected = 1 WHERE id = 'p'");
    // A stored verifier with many rounds makes the check take a noticeable time.
    storeVerifier("p", verifierJSON("1234", 600000, 32));
    std::atomic<bool> checked{false};
    bool result = false;
    std::thread checker([&] {
        result = store_->verifyPasscode("p", "1234");
        checked = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Other store calls go through while the derivation runs.
    EXPECT_TRUE(store_->getProfile("other"));
    store_->recordSearchHistory("other", {{"library", "x"}});
    EXPECT_FALSE(checked.load());
    checker.join();
    EXPECT_TRUE(result);
}

// ---------------------------------------------------------------------------------------------
// Access policies and folder rules.

StoredProfileFolderRule folderRule(const std::string& profileID, const std::string& location,
                                   const std::string& path,
                                   ProfileFolderRuleEffect effect = ProfileFolderRuleEffect::allow) {
    StoredProfileFolderRule rule;
    rule.profileID = profileID;
    rule.locationID = location;
    rule.relativePath = path;
    rule.effect = effect;
    return rule;
}

TEST_F(ProfileStoreTests, AProfileWithoutPolicyHasNoneAndNoRules) {
    profile("p");
    EXPECT_FALSE(store_->getAccessPolicy("p"));
    EXPECT_TRUE(store_->listFolderRules("p").empty());
    EXPECT_EQ(store_->clearFolderRulesForLocation("nowhere"), 0);
}

TEST_F(ProfileStoreTests, ReplacementNormalisesRulesAndReadsBackSorted) {
    profile("p");
    StoredProfileAccessPolicy policy;
    policy.profileID = "p";
    policy.restrictionsEnabled = true;
    policy.folderRuleMode = ProfileFolderRuleMode::defaultDeny;
    policy.allowedMovieRatings = {"PG", "PG-13"};
    policy.allowMusic = false;
    policy.allowCameras = false;
    using enum ProfileFolderRuleEffect;
    auto result = store_->replaceAccessPolicy(
        policy,
        {folderRule("p", " locB ", "/Movies/Kids/", deny), folderRule("p", "locB", "Movies/Kids", allow),
         folderRule("p", "locA", "/"), folderRule("p", "LOCA", "."), folderRule("p", "locC", "")});

    EXPECT_TRUE(result.policy.restrictionsEnabled);
    EXPECT_EQ(result.policy.folderRuleMode, ProfileFolderRuleMode::defaultDeny);
    EXPECT_EQ(result.policy.allowedMovieRatings, (std::vector<std::string>{"PG", "PG-13"}));
    EXPECT_TRUE(result.policy.allowedTVRatings.empty());
    EXPECT_FALSE(result.policy.allowMusic);
    EXPECT_FALSE(result.policy.allowCameras);
    EXPECT_TRUE(result.policy.allowPhotos);
    EXPECT_EQ(readText(rows("SELECT allowed_movie_ratings FROM profile_access_policies").front().at(0)),
              "[\"PG\",\"PG-13\"]");
    EXPECT_TRUE(store_->getProfile("p")->hasContentRestrictions);

    std::vector<std::tuple<std::string, std::string, ProfileFolderRuleEffect>> listed;
    for (const auto& rule : result.folderRules) {
        listed.emplace_back(rule.locationID, rule.relativePath, rule.effect);
        EXPECT_EQ(rule.id.size(), 36u);
        EXPECT_EQ(rule.id, [&] {
            std::string upper = rule.id;
            for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            return upper;
        }());
        EXPECT_EQ(rule.createdAt, result.policy.updatedAt);
    }
    // Letter case of locations is kept and ignored for the order; allow comes before deny.
    ASSERT_EQ(listed.size(), 5u);
    EXPECT_EQ(std::get<1>(listed[0]), "");
    EXPECT_EQ(std::get<1>(listed[1]), "");
    EXPECT_EQ(std::get<0>(listed[2]), "locB");
    EXPECT_EQ(listed[2], std::make_tuple(std::string("locB"), std::string("Movies/Kids"), allow));
    EXPECT_EQ(listed[3], std::make_tuple(std::string("locB"), std::string("Movies/Kids"), deny));
    EXPECT_EQ(listed[4], std::make_tuple(std::string("locC"), std::string(""), allow));
    EXPECT_EQ(store_->listFolderRules("p").size(), 5u);
    EXPECT_EQ(*store_->getAccessPolicy("p"), result.policy);

    EXPECT_EQ(store_->clearFolderRulesForLocation("locB"), 2);
    EXPECT_EQ(store_->listFolderRules("p").size(), 3u);
}

TEST_F(ProfileStoreTests, ReplacingAgainKeepsCreationTimeAndRenewsRules) {
    profile("p");
    StoredProfileAccessPolicy policy;
    policy.profileID = "p";
    auto first = store_->replaceAccessPolicy(policy, {folderRule("p", "loc", "a")});
    exec("UPDATE profile_access_policies SET created_at = 5, updated_at = 5");
    auto second = store_->replaceAccessPolicy(policy, {folderRule("p", "loc", "a")});
    EXPECT_EQ(second.policy.createdAt, 5);
    EXPECT_GT(second.policy.updatedAt, 5);
    ASSERT_EQ(second.folderRules.size(), 1u);
    EXPECT_NE(second.folderRules[0].id, first.folderRules[0].id);

    auto third = store_->replaceAccessPolicy(policy, {});
    EXPECT_TRUE(third.folderRules.empty());
    EXPECT_TRUE(store_->getAccessPolicy("p"));
}

TEST_F(ProfileStoreTests, InvalidReplacementsChangeNothing) {
    profile("p");
    StoredProfileAccessPolicy policy;
    policy.profileID = "p";
    store_->replaceAccessPolicy(policy, {folderRule("p", "loc", "keep")});
    auto before = store_->listFolderRules("p");

    policy.restrictionsEnabled = true;
    const std::vector<std::pair<std::vector<StoredProfileFolderRule>, std::string>> cases = {
        {{folderRule("other", "loc", "a")}, "Folder rule profile id does not match policy profile id"},
        {{folderRule("p", " \n", "a")}, "Folder rule location id is required"},
        {{folderRule("p", "loc", "a/../b")}, "Folder rule relative path is invalid"},
        {{folderRule("p", "loc", "a//b")}, "Folder rule relative path is invalid"},
        {{folderRule("p", "loc", "/a/"), folderRule("p", " loc", "a")}, "Duplicate profile folder rule"},
        // The first failing rule decides.
        {{folderRule("p", "", "a"), folderRule("other", "loc", "a")}, "Folder rule location id is required"},
    };
    for (const auto& [rules, message] : cases) {
        auto error = storeError([&] { store_->replaceAccessPolicy(policy, rules); });
        EXPECT_EQ(error.kind(), DataStoreError::Kind::invalidData) << message;
        EXPECT_EQ(error.message(), message);
        EXPECT_EQ(store_->listFolderRules("p"), before);
        EXPECT_FALSE(store_->getAccessPolicy("p")->restrictionsEnabled);
    }
    policy.profileID = "ghost";
    EXPECT_EQ(storeError([&] { store_->replaceAccessPolicy(policy, {}); }).message(),
              "Profile not found: ghost");
    EXPECT_FALSE(store_->getAccessPolicy("ghost"));

    // Same folder with both effects, and paths differing only in letter case, are different rules.
    policy.profileID = "p";
    EXPECT_EQ(store_
                  ->replaceAccessPolicy(policy, {folderRule("p", "loc", "a", ProfileFolderRuleEffect::allow),
                                                 folderRule("p", "loc", "a", ProfileFolderRuleEffect::deny),
                                                 folderRule("p", "loc", "A")})
                  .folderRules.size(),
              3u);
}

TEST_F(ProfileStoreTests, StoredRowsThatCannotBeReadFailClearly) {
    profile("p");
    // The columns are NOT NULL; a value that is not text reads like NULL: an empty list.
    exec(
        "INSERT INTO profile_access_policies (profile_id, restrictions_enabled, folder_rule_mode, "
        "allowed_movie_ratings, allowed_tv_ratings, created_at, updated_at) VALUES ('p', 1, 'default_allow', "
        "X'5B5D', "
        "'[\"TV-G\"]', 1, 1)");
    auto policy = store_->getAccessPolicy("p");
    ASSERT_TRUE(policy);
    EXPECT_TRUE(policy->allowedMovieRatings.empty());
    EXPECT_EQ(policy->allowedTVRatings, std::vector<std::string>{"TV-G"});

    exec("UPDATE profile_access_policies SET allowed_tv_ratings = ''");
    auto decodeError = storeError([&] { store_->getAccessPolicy("p"); });
    EXPECT_EQ(decodeError.kind(), DataStoreError::Kind::queryFailed);
    EXPECT_EQ(decodeError.message().rfind("Failed to fetch profile access policy: ", 0), 0u);

    // The mode column's CHECK keeps capitals out, so the row is written without it.
    exec("PRAGMA ignore_check_constraints = ON");
    exec("UPDATE profile_access_policies SET allowed_tv_ratings = '[]', folder_rule_mode = 'DEFAULT_ALLOW'");
    auto modeError = storeError([&] { store_->getAccessPolicy("p"); });
    EXPECT_EQ(modeError.kind(), DataStoreError::Kind::invalidData);
    EXPECT_EQ(modeError.message(), "Unknown profile folder rule mode");

    exec(
        "INSERT INTO profile_folder_rules (id, profile_id, location_id, relative_path, effect, created_at, "
        "updated_at) VALUES ('r', 'p', 'loc', '', 'Deny', 1, 1)");
    auto effectError = storeError([&] { store_->listFolderRules("p"); });
    EXPECT_EQ(effectError.kind(), DataStoreError::Kind::invalidData);
    EXPECT_EQ(effectError.message(), "Unknown profile folder rule effect");
}

}  // namespace
}  // namespace quillmoor::testing
