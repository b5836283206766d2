#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "store/RecordEquality.h"

namespace quillmoor {

// Profile records: profiles, profile_access_policies, profile_folder_rules. Texts compare by
// Unicode canonical equivalence; times are seconds since 1970-01-01 UTC.

enum class ProfileFolderRuleMode { defaultAllow, defaultDeny };
enum class ProfileFolderRuleEffect { allow, deny };

std::string_view rawValue(ProfileFolderRuleMode mode);
std::optional<ProfileFolderRuleMode> profileFolderRuleModeFromRawValue(std::string_view raw);
std::string_view rawValue(ProfileFolderRuleEffect effect);
std::optional<ProfileFolderRuleEffect> profileFolderRuleEffectFromRawValue(std::string_view raw);

struct Profile {
    std::string id;
    std::string name;
    std::string iconName;
    double createdAt = 0;
    double updatedAt = 0;
    bool isPasswordProtected = false;
    // Not a column: a policy row with restrictions_enabled set exists for the profile.
    bool hasContentRestrictions = false;

    auto fields() const {
        return std::tie(id, name, iconName, createdAt, updatedAt, isPasswordProtected, hasContentRestrictions);
    }
    bool operator==(const Profile& other) const { return canonicalRecordEqual(*this, other); }
};

struct StoredProfileAccessPolicy {
    std::string profileID;
    bool restrictionsEnabled = false;
    ProfileFolderRuleMode folderRuleMode = ProfileFolderRuleMode::defaultAllow;
    std::vector<std::string> allowedMovieRatings;
    std::vector<std::string> allowedTVRatings;
    bool allowUnratedMovies = true;
    bool allowUnratedTV = true;
    bool allowUnknownVideo = true;
    bool allowMusic = true;
    bool allowPhotos = true;
    bool allowIPTV = true;
    bool allowYouTube = true;
    bool allowPodcasts = true;
    bool allowRadio = true;
    bool allowCameras = true;
    bool allowSourceFileCopy = true;
    double createdAt = 0;
    double updatedAt = 0;

    auto fields() const {
        return std::tie(profileID, restrictionsEnabled, folderRuleMode, allowedMovieRatings, allowedTVRatings,
                        allowUnratedMovies, allowUnratedTV, allowUnknownVideo, allowMusic, allowPhotos, allowIPTV,
                        allowYouTube, allowPodcasts, allowRadio, allowCameras, allowSourceFileCopy, createdAt,
                        updatedAt);
    }
    bool operator==(const StoredProfileAccessPolicy& other) const { return canonicalRecordEqual(*this, other); }
};

struct StoredProfileFolderRule {
    std::string id;
    std::string profileID;
    std::string locationID;
    // Folder relative to the location root; empty for the whole location.
    std::string relativePath;
    ProfileFolderRuleEffect effect = ProfileFolderRuleEffect::allow;
    double createdAt = 0;
    double updatedAt = 0;

    auto fields() const { return std::tie(id, profileID, locationID, relativePath, effect, createdAt, updatedAt); }
    bool operator==(const StoredProfileFolderRule& other) const { return canonicalRecordEqual(*this, other); }
};

// Hashes consistent with the canonical equality (texts hashed in NFC).
struct ProfileHash {
    std::size_t operator()(const Profile& value) const;
};
struct StoredProfileAccessPolicyHash {
    std::size_t operator()(const StoredProfileAccessPolicy& value) const;
};
struct StoredProfileFolderRuleHash {
    std::size_t operator()(const StoredProfileFolderRule& value) const;
};

// JSON forms: member names are the field names; enumerations as their texts; every member
// written. Reading a Profile defaults a missing or null flag to false; a policy needs all 18
// members and a rule all 7.
void to_json(nlohmann::json& json, ProfileFolderRuleMode value);
void from_json(const nlohmann::json& json, ProfileFolderRuleMode& value);
void to_json(nlohmann::json& json, ProfileFolderRuleEffect value);
void from_json(const nlohmann::json& json, ProfileFolderRuleEffect& value);
void to_json(nlohmann::json& json, const Profile& value);
void from_json(const nlohmann::json& json, Profile& value);
void to_json(nlohmann::json& json, const StoredProfileAccessPolicy& value);
void from_json(const nlohmann::json& json, StoredProfileAccessPolicy& value);
void to_json(nlohmann::json& json, const StoredProfileFolderRule& value);
void from_json(const nlohmann::json& json, StoredProfileFolderRule& value);

}  // namespace quillmoor
