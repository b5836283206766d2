#include <stdexcept>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "foundation/Text.h"
#include "foundation/UUID.h"
#include "foundation/WhitespaceTrimming.h"
#include "store/SQLiteDataStore.h"

namespace quillmoor {

namespace {

const std::string kPolicyColumns =
    "profile_id, restrictions_enabled, folder_rule_mode, allowed_movie_ratings, allowed_tv_ratings, "
    "allow_unrated_movies, allow_unrated_tv, allow_unknown_video, allow_music, allow_photos, allow_iptv, "
    "allow_youtube, allow_podcasts, allow_radio, allow_cameras, allow_source_file_copy, created_at, "
    "updated_at";

const std::string kPolicySelect =
    "SELECT " + kPolicyColumns + " FROM profile_access_policies WHERE profile_id = ? LIMIT 1";

const std::string kRulesSelect =
    "SELECT id, profile_id, location_id, relative_path, effect, created_at, updated_at FROM "
    "profile_folder_rules "
    "WHERE profile_id = ? ORDER BY location_id COLLATE NOCASE ASC, relative_path COLLATE NOCASE ASC, effect "
    "ASC, "
    "id ASC";

bool flag(const SQLValue& value) {
    return sqliteInt64(value).value_or(0) != 0;
}

// A stored rating allow-list: NULL (or not text) is empty; other text must be a JSON array of strings.
std::vector<std::string> ratingList(const SQLValue& value) {
    auto text = readText(value);
    if (!text) return {};
    auto json = nlohmann::json::parse(*text);
    if (!json.is_array()) throw std::runtime_error("rating allow-list is not a JSON array");
    std::vector<std::string> ratings;
    for (const auto& element : json) {
        if (!element.is_string())
            throw std::runtime_error("rating allow-list holds a value that is not a string");
        ratings.push_back(element.get<std::string>());
    }
    return ratings;
}

std::string encodedRatingList(const std::vector<std::string>& ratings) {
    for (const auto& rating : ratings) {
        if (!text::isValidUTF8(rating))
            throw DataStoreError::invalidData("Failed to encode profile rating allow-list");
    }
    return nlohmann::json(ratings).dump();
}

StoredProfileAccessPolicy policyFromRow(const SQLRow& row) {
    StoredProfileAccessPolicy policy;
    policy.profileID = readText(row.at(0)).value_or("");
    policy.restrictionsEnabled = flag(row.at(1));
    auto mode = readText(row.at(2));
    auto parsedMode = mode ? profileFolderRuleModeFromRawValue(*mode) : std::nullopt;
    if (!parsedMode) throw DataStoreError::invalidData("Unknown profile folder rule mode");
    policy.folderRuleMode = *parsedMode;
    policy.allowedMovieRatings = ratingList(row.at(3));
    policy.allowedTVRatings = ratingList(row.at(4));
    bool* flags[] = {&policy.allowUnratedMovies, &policy.allowUnratedTV,     &policy.allowUnknownVideo,
                     &policy.allowMusic,         &policy.allowPhotos,        &policy.allowIPTV,
                     &policy.allowYouTube,       &policy.allowPodcasts,      &policy.allowRadio,
                     &policy.allowCameras,       &policy.allowSourceFileCopy};
    for (size_t i = 0; i < std::size(flags); ++i) *flags[i] = flag(row.at(5 + i));
    policy.createdAt = sqliteDouble(row.at(16)).value_or(0);
    policy.updatedAt = sqliteDouble(row.at(17)).value_or(0);
    return policy;
}

StoredProfileFolderRule ruleFromRow(const SQLRow& row) {
    StoredProfileFolderRule rule;
    rule.id = readText(row.at(0)).value_or("");
    rule.profileID = readText(row.at(1)).value_or("");
    rule.locationID = readText(row.at(2)).value_or("");
    rule.relativePath = readText(row.at(3)).value_or("");
    auto effect = readText(row.at(4));
    auto parsedEffect = effect ? profileFolderRuleEffectFromRawValue(*effect) : std::nullopt;
    if (!parsedEffect) throw DataStoreError::invalidData("Unknown profile folder rule effect");
    rule.effect = *parsedEffect;
    rule.createdAt = sqliteDouble(row.at(5)).value_or(0);
    rule.updatedAt = sqliteDouble(row.at(6)).value_or(0);
    return rule;
}

struct RuleKeyHash {
    size_t operator()(const std::tuple<std::string, std::string, ProfileFolderRuleEffect>& key) const {
        return std::hash<std::string>()(std::get<0>(key)) * 31 +
               std::hash<std::string>()(std::get<1>(key)) * 7 + static_cast<size_t>(std::get<2>(key));
    }
};

// Checks and normalises the rules of one replacement; the first failing rule decides the error.
std::vector<StoredProfileFolderRule> normalizedRules(const StoredProfileAccessPolicy& policy,
                                                     const std::vector<StoredProfileFolderRule>& rules) {
    // The profile is the same for every key of one call, so location, path and effect identify a rule.
    std::unordered_set<std::tuple<std::string, std::string, ProfileFolderRuleEffect>, RuleKeyHash> seen;
    std::vector<StoredProfileFolderRule> normalized;
    for (const auto& rule : rules) {
        if (rule.profileID != policy.profileID) {
            throw DataStoreError::invalidData("Folder rule profile id does not match policy profile id");
        }
        std::string location = trimmingWhitespaceAndNewlines(rule.locationID);
        if (location.empty()) throw DataStoreError::invalidData("Folder rule location id is required");
        auto path = normalizedProfileFolderPath(rule.relativePath);
        if (!path) throw DataStoreError::invalidData("Folder rule relative path is invalid");
        if (!seen.insert({location, *path, rule.effect}).second) {
            throw DataStoreError::invalidData("Duplicate profile folder rule");
        }
        StoredProfileFolderRule stored;
        stored.id = randomUUIDString();
        stored.profileID = policy.profileID;
        stored.locationID = std::move(location);
        stored.relativePath = std::move(*path);
        stored.effect = rule.effect;
        normalized.push_back(std::move(stored));
    }
    return normalized;
}

}  // namespace

std::optional<StoredProfileAccessPolicy> ProfileStore::readAccessPolicy(const std::string& profileID) {
    auto rows = query(kPolicySelect, {profileID});
    if (rows.empty()) return std::nullopt;
    return policyFromRow(rows.front());
}

std::vector<StoredProfileFolderRule> ProfileStore::readFolderRules(const std::string& profileID) {
    std::vector<StoredProfileFolderRule> rules;
    for (const auto& row : query(kRulesSelect, {profileID})) rules.push_back(ruleFromRow(row));
    return rules;
}

std::optional<StoredProfileAccessPolicy> ProfileStore::getAccessPolicy(const std::string& profileID) {
    return performRead("Failed to fetch profile access policy: ",
                       [&] { return readAccessPolicy(profileID); });
}

std::vector<StoredProfileFolderRule> ProfileStore::listFolderRules(const std::string& profileID) {
    return performRead("Failed to list profile folder rules: ", [&] { return readFolderRules(profileID); });
}

int64_t ProfileStore::clearFolderRulesForLocation(const std::string& locationID) {
    return perform("Failed to clear profile folder rules for location: ", [&] {
        run("DELETE FROM profile_folder_rules WHERE location_id = ?", {locationID});
        return changes();
    });
}

ProfileAccessPolicyReplacement ProfileStore::replaceAccessPolicy(
    const StoredProfileAccessPolicy& policy, const std::vector<StoredProfileFolderRule>& folderRules) {
    const std::string& profileID = policy.profileID;
    if (!getProfile(profileID)) throw DataStoreError::invalidData("Profile not found: " + profileID);
    return perform("Failed to replace profile access policy: ", [&] {
        auto rules = normalizedRules(policy, folderRules);
        std::string movieRatings = encodedRatingList(policy.allowedMovieRatings);
        std::string tvRatings = encodedRatingList(policy.allowedTVRatings);
        double now = nowSeconds();
        auto bit = [](bool value) { return static_cast<int64_t>(value ? 1 : 0); };

        return inTransaction(TransactionMode::immediate, [&] {
            run("INSERT INTO profile_access_policies (" + kPolicyColumns +
                    ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                    "ON CONFLICT(profile_id) DO UPDATE SET restrictions_enabled = "
                    "excluded.restrictions_enabled, "
                    "folder_rule_mode = excluded.folder_rule_mode, "
                    "allowed_movie_ratings = excluded.allowed_movie_ratings, "
                    "allowed_tv_ratings = excluded.allowed_tv_ratings, "
                    "allow_unrated_movies = excluded.allow_unrated_movies, "
                    "allow_unrated_tv = excluded.allow_unrated_tv, allow_unknown_video = "
                    "excluded.allow_unknown_video, "
                    "allow_music = excluded.allow_music, allow_photos = excluded.allow_photos, "
                    "allow_iptv = excluded.allow_iptv, allow_youtube = excluded.allow_youtube, "
                    "allow_podcasts = excluded.allow_podcasts, allow_radio = excluded.allow_radio, "
                    "allow_cameras = excluded.allow_cameras, allow_source_file_copy = "
                    "excluded.allow_source_file_copy, "
                    "updated_at = excluded.updated_at",
                {profileID, bit(policy.restrictionsEnabled), std::string(rawValue(policy.folderRuleMode)),
                 movieRatings, tvRatings, bit(policy.allowUnratedMovies), bit(policy.allowUnratedTV),
                 bit(policy.allowUnknownVideo), bit(policy.allowMusic), bit(policy.allowPhotos),
                 bit(policy.allowIPTV), bit(policy.allowYouTube), bit(policy.allowPodcasts),
                 bit(policy.allowRadio), bit(policy.allowCameras), bit(policy.allowSourceFileCopy), now,
                 now});
            run("DELETE FROM profile_folder_rules WHERE profile_id = ?", {profileID});
            for (const auto& rule : rules) {
                run("INSERT INTO profile_folder_rules (id, profile_id, location_id, relative_path, effect, "
                    "created_at, "
                    "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
                    {rule.id, profileID, rule.locationID, rule.relativePath,
                     std::string(rawValue(rule.effect)), now, now});
            }
            auto stored = readAccessPolicy(profileID);
            if (!stored) {
                throw DataStoreError::queryFailed("Profile access policy vanished after replacement: " +
                                                  profileID);
            }
            auto storedRules = readFolderRules(profileID);
            return ProfileAccessPolicyReplacement{std::move(*stored), std::move(storedRules)};
        });
    });
}

}  // namespace quillmoor
