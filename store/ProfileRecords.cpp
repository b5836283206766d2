#include "store/ProfileRecords.h"

#include <utility>

#include "foundation/Text.h"
#include "store/RecordCoding.h"

namespace quillmoor {

using record_coding::put;
using record_coding::take;

namespace {

// Feeds values into one running hash, texts in NFC so canonically equal texts hash alike.
class Hasher {
public:
    void add(const std::string& value) { mix(std::hash<std::string>{}(text::nfc(value))); }
    void add(bool value) { mix(std::hash<bool>{}(value)); }
    void add(double value) { mix(std::hash<double>{}(value)); }
    void add(std::string_view value) { add(std::string(value)); }
    void add(const std::vector<std::string>& values) {
        mix(values.size());
        for (const auto& value : values) add(value);
    }
    std::size_t value() const { return state_; }

private:
    void mix(std::size_t value) { state_ ^= value + 0x9e3779b97f4a7c15ULL + (state_ << 6) + (state_ >> 2); }
    std::size_t state_ = 0;
};

}  // namespace

std::string_view rawValue(ProfileFolderRuleMode mode) {
    return mode == ProfileFolderRuleMode::defaultAllow ? "default_allow" : "default_deny";
}

std::optional<ProfileFolderRuleMode> profileFolderRuleModeFromRawValue(std::string_view raw) {
    if (raw == "default_allow") return ProfileFolderRuleMode::defaultAllow;
    if (raw == "default_deny") return ProfileFolderRuleMode::defaultDeny;
    return std::nullopt;
}

std::string_view rawValue(ProfileFolderRuleEffect effect) {
    return effect == ProfileFolderRuleEffect::allow ? "allow" : "deny";
}

std::optional<ProfileFolderRuleEffect> profileFolderRuleEffectFromRawValue(std::string_view raw) {
    if (raw == "allow") return ProfileFolderRuleEffect::allow;
    if (raw == "deny") return ProfileFolderRuleEffect::deny;
    return std::nullopt;
}

std::size_t ProfileHash::operator()(const Profile& value) const {
    Hasher hasher;
    hasher.add(value.id);
    hasher.add(value.name);
    hasher.add(value.iconName);
    hasher.add(value.createdAt);
    hasher.add(value.updatedAt);
    hasher.add(value.isPasswordProtected);
    hasher.add(value.hasContentRestrictions);
    return hasher.value();
}

std::size_t StoredProfileAccessPolicyHash::operator()(const StoredProfileAccessPolicy& value) const {
    Hasher hasher;
    hasher.add(value.profileID);
    hasher.add(value.restrictionsEnabled);
    hasher.add(rawValue(value.folderRuleMode));
    hasher.add(value.allowedMovieRatings);
    hasher.add(value.allowedTVRatings);
    for (bool flag : {value.allowUnratedMovies, value.allowUnratedTV, value.allowUnknownVideo, value.allowMusic,
                      value.allowPhotos, value.allowIPTV, value.allowYouTube, value.allowPodcasts, value.allowRadio,
                      value.allowCameras, value.allowSourceFileCopy})
        hasher.add(flag);
    hasher.add(value.createdAt);
    hasher.add(value.updatedAt);
    return hasher.value();
}

std::size_t StoredProfileFolderRuleHash::operator()(const StoredProfileFolderRule& value) const {
    Hasher hasher;
    hasher.add(value.id);
    hasher.add(value.profileID);
    hasher.add(value.locationID);
    hasher.add(value.relativePath);
    hasher.add(rawValue(value.effect));
    hasher.add(value.createdAt);
    hasher.add(value.updatedAt);
    return hasher.value();
}

void to_json(nlohmann::json& json, ProfileFolderRuleMode value) { json = std::string(rawValue(value)); }

void from_json(const nlohmann::json& json, ProfileFolderRuleMode& value) {
    value = record_coding::enumFromJSON<ProfileFolderRuleMode>(json, profileFolderRuleModeFromRawValue);
}

void to_json(nlohmann::json& json, ProfileFolderRuleEffect value) { json = std::string(rawValue(value)); }

void from_json(const nlohmann::json& json, ProfileFolderRuleEffect& value) {
    value = record_coding::enumFromJSON<ProfileFolderRuleEffect>(json, profileFolderRuleEffectFromRawValue);
}

void to_json(nlohmann::json& json, const Profile& value) {
    json = nlohmann::json::object();
    put(json, "id", value.id);
    put(json, "name", value.name);
    put(json, "iconName", value.iconName);
    put(json, "createdAt", value.createdAt);
    put(json, "updatedAt", value.updatedAt);
    put(json, "isPasswordProtected", value.isPasswordProtected);
    put(json, "hasContentRestrictions", value.hasContentRestrictions);
}

void from_json(const nlohmann::json& json, Profile& value) {
    Profile profile;
    take(json, "id", profile.id);
    take(json, "name", profile.name);
    take(json, "iconName", profile.iconName);
    take(json, "createdAt", profile.createdAt);
    take(json, "updatedAt", profile.updatedAt);
    std::optional<bool> flag;
    take(json, "isPasswordProtected", flag);
    profile.isPasswordProtected = flag.value_or(false);
    take(json, "hasContentRestrictions", flag);
    profile.hasContentRestrictions = flag.value_or(false);
    value = std::move(profile);
}

void to_json(nlohmann::json& json, const StoredProfileAccessPolicy& value) {
    json = nlohmann::json::object();
    put(json, "profileID", value.profileID);
    put(json, "restrictionsEnabled", value.restrictionsEnabled);
    put(json, "folderRuleMode", value.folderRuleMode);
    put(json, "allowedMovieRatings", value.allowedMovieRatings);
    put(json, "allowedTVRatings", value.allowedTVRatings);
    put(json, "allowUnratedMovies", value.allowUnratedMovies);
    put(json, "allowUnratedTV", value.allowUnratedTV);
    put(json, "allowUnknownVideo", value.allowUnknownVideo);
    put(json, "allowMusic", value.allowMusic);
    put(json, "allowPhotos", value.allowPhotos);
    put(json, "allowIPTV", value.allowIPTV);
    put(json, "allowYouTube", value.allowYouTube);
    put(json, "allowPodcasts", value.allowPodcasts);
    put(json, "allowRadio", value.allowRadio);
    put(json, "allowCameras", value.allowCameras);
    put(json, "allowSourceFileCopy", value.allowSourceFileCopy);
    put(json, "createdAt", value.createdAt);
    put(json, "updatedAt", value.updatedAt);
}

void from_json(const nlohmann::json& json, StoredProfileAccessPolicy& value) {
    StoredProfileAccessPolicy policy;
    take(json, "profileID", policy.profileID);
    take(json, "restrictionsEnabled", policy.restrictionsEnabled);
    take(json, "folderRuleMode", policy.folderRuleMode);
    take(json, "allowedMovieRatings", policy.allowedMovieRatings);
    take(json, "allowedTVRatings", policy.allowedTVRatings);
    take(json, "allowUnratedMovies", policy.allowUnratedMovies);
    take(json, "allowUnratedTV", policy.allowUnratedTV);
    take(json, "allowUnknownVideo", policy.allowUnknownVideo);
    take(json, "allowMusic", policy.allowMusic);
    take(json, "allowPhotos", policy.allowPhotos);
    take(json, "allowIPTV", policy.allowIPTV);
    take(json, "allowYouTube", policy.allowYouTube);
    take(json, "allowPodcasts", policy.allowPodcasts);
    take(json, "allowRadio", policy.allowRadio);
    take(json, "allowCameras", policy.allowCameras);
    take(json, "allowSourceFileCopy", policy.allowSourceFileCopy);
    take(json, "createdAt", policy.createdAt);
    take(json, "updatedAt", policy.updatedAt);
    value = std::move(policy);
}

void to_json(nlohmann::json& json, const StoredProfileFolderRule& value) {
    json = nlohmann::json::object();
    put(json, "id", value.id);
    put(json, "profileID", value.profileID);
    put(json, "locationID", value.locationID);
    put(json, "relativePath", value.relativePath);
    put(json, "effect", value.effect);
    put(json, "createdAt", value.createdAt);
    put(json, "updatedAt", value.updatedAt);
}

void from_json(const nlohmann::json& json, StoredProfileFolderRule& value) {
    StoredProfileFolderRule rule;
    take(json, "id", rule.id);
    take(json, "profileID", rule.profileID);
    take(json, "locationID", rule.locationID);
    take(json, "relativePath", rule.relativePath);
    take(json, "effect", rule.effect);
    take(json, "createdAt", rule.createdAt);
    take(json, "updatedAt", rule.updatedAt);
    value = std::move(rule);
}

}  // namespace quillmoor
