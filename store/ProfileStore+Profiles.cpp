#include "foundation/KeychainHelper.h"
#include "foundation/Text.h"
#include "foundation/WhitespaceTrimming.h"
#include "store/ProfilePasscodeKeychainStore.h"
#include "store/SQLiteDataStore.h"

namespace quillmoor {

namespace {

const std::string kProfileSelect =
    "SELECT p.id, p.name, p.icon_name, p.created_at, p.updated_at, p.is_password_protected, "
    "EXISTS (SELECT 1 FROM profile_access_policies policy WHERE policy.profile_id = p.id "
    "AND policy.restrictions_enabled != 0) AS has_content_restrictions FROM profiles p";

Profile profileFromRow(const SQLRow& row) {
    Profile profile;
    profile.id = readText(row.at(0)).value_or("");
    profile.name = readText(row.at(1)).value_or("");
    profile.iconName = readText(row.at(2)).value_or("");
    profile.createdAt = sqliteDouble(row.at(3)).value_or(0);
    profile.updatedAt = sqliteDouble(row.at(4)).value_or(0);
    profile.isPasswordProtected = sqliteInt64(row.at(5)).value_or(0) != 0;
    profile.hasContentRestrictions = sqliteInt64(row.at(6)).value_or(0) != 0;
    return profile;
}

// The trimmed name and avatar identifier of a profile; throws `invalidData` before anything is written.
std::pair<std::string, std::string> validatedProfileTexts(const std::string& name,
                                                          const std::string& iconName) {
    std::string trimmedName = trimmingWhitespaceAndNewlines(name);
    size_t length = text::graphemeCount(trimmedName);
    if (length < 1 || length > 100) {
        throw DataStoreError::invalidData("Profile name must be 1-100 characters (got " +
                                          std::to_string(length) + ")");
    }
    std::string trimmedIcon = trimmingWhitespaceAndNewlines(iconName);
    if (trimmedIcon.empty()) throw DataStoreError::invalidData("Profile avatar id is required");
    return {std::move(trimmedName), std::move(trimmedIcon)};
}

}  // namespace

std::optional<Profile> ProfileStore::getProfile(const std::string& id) {
    ReadAccess access(core_);
    try {
        auto rows = query(kProfileSelect + " WHERE p.id = ? LIMIT 1", {id});
        if (rows.empty()) return std::nullopt;
        return profileFromRow(rows.front());
    } catch (const std::exception& error) {
        std::string description = describeError(error);
        logger_.error("Failed to fetch profile by id: " + description);
        throw DataStoreError::queryFailed("Failed to fetch profile: " + description);
    }
}

std::vector<Profile> ProfileStore::listProfiles() {
    return performRead("Failed to list profiles: ", [&] {
        std::vector<Profile> profiles;
        for (const auto& row : query(kProfileSelect + " ORDER BY p.name COLLATE NOCASE ASC")) {
            profiles.push_back(profileFromRow(row));
        }
        return profiles;
    });
}

Profile ProfileStore::createProfile(const std::string& id, const std::string& name,
                                    const std::string& iconName) {
    auto [trimmedName, trimmedIcon] = validatedProfileTexts(name, iconName);
    return perform("Failed to create profile: ", [&] {
        double now = nowSeconds();
        run("INSERT INTO profiles (id, name, icon_name, is_password_protected, created_at, updated_at) "
            "VALUES (?, ?, ?, 0, ?, ?)",
            {id, trimmedName, trimmedIcon, now, now});
        Profile profile;
        profile.id = id;
        profile.name = trimmedName;
        profile.iconName = trimmedIcon;
        profile.createdAt = now;
        profile.updatedAt = now;
        return profile;
    });
}

Profile ProfileStore::updateProfile(const std::string& id, const std::string& name,
                                    const std::string& iconName) {
    auto [trimmedName, trimmedIcon] = validatedProfileTexts(name, iconName);
    return perform("Failed to update profile: ", [&] {
        run("UPDATE profiles SET name = ?, icon_name = ?, updated_at = ? WHERE id = ?",
            {trimmedName, trimmedIcon, nowSeconds(), id});
        if (changes() == 0) throw DataStoreError::invalidData("No profile found with id " + id);
        auto profile = getProfile(id);
        if (!profile) throw DataStoreError::queryFailed("Profile vanished after update: " + id);
        return *profile;
    });
}

void ProfileStore::deleteProfile(const std::string& id) {
    perform("Failed to delete profile: ", [&] {
        // Read before the delete: the cascade removes the playlist source rows.
        auto channelIDs = channelIDsOfProfile(id);
        run("DELETE FROM profiles WHERE id = ?", {id});
        ProfilePasscodeKeychainStore::removeVerifier(passcodeKeychain(), id);
        resetOrderOfChannelsWithoutPlaylistSources(channelIDs);
    });
}

void ProfileStore::setPasscodeKeychain(KeychainHelper& keychain) {
    Access access(core_);
    passcodeKeychain_ = &keychain;
}

KeychainHelper& ProfileStore::passcodeKeychain() {
    Access access(core_);
    return passcodeKeychain_ ? *passcodeKeychain_ : KeychainHelper::shared();
}

}  // namespace quillmoor
