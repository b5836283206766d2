#include "foundation/KeychainHelper.h"
#include "foundation/Text.h"
#include "store/ProfilePasscodeKeychainStore.h"
#include "store/SQLiteDataStore.h"

namespace quillmoor {

// The key derivation (120,000 HMAC-SHA256 rounds) runs before the store's lock is taken, so a
// pass-code change or check never stalls the other database calls. The keychain write and the
// flag update run together under the lock, so pass-code operations never interleave there.

void ProfileStore::setPasscode(const std::string& profileID, const std::string& passcode) {
    if (!getProfile(profileID)) throw DataStoreError::invalidData("Profile not found: " + profileID);
    if (passcode.empty()) throw DataStoreError::invalidData("Profile passcode cannot be empty");

    constexpr std::string_view prefix = "Failed to set profile passcode verifier: ";
    std::string verifierText;
    try {
        verifierText = ProfilePasscodeKeychainStore::makeVerifierText(passcode);
    } catch (const std::exception& error) {
        fail(prefix, error, std::source_location::current());
    }
    if (!text::isValidUTF8(verifierText)) {
        throw DataStoreError::invalidData("Failed to encode profile passcode verifier");
    }

    perform(prefix, [&] {
        KeychainHelper& keychain = passcodeKeychain();
        keychain.savePassword(ProfilePasscodeKeychainStore::kService, profileID, verifierText);
        try {
            run("UPDATE profiles SET is_password_protected = 1, updated_at = ? WHERE id = ?",
                {nowSeconds(), profileID});
        } catch (...) {
            // Never leave a new verifier behind for a profile whose flag could not be set.
            ProfilePasscodeKeychainStore::removeVerifier(keychain, profileID);
            throw;
        }
        if (changes() == 0) {
            ProfilePasscodeKeychainStore::removeVerifier(keychain, profileID);
            throw DataStoreError::invalidData("Profile not found: " + profileID);
        }
    });
}

void ProfileStore::clearPasscode(const std::string& profileID) {
    if (!getProfile(profileID)) throw DataStoreError::invalidData("Profile not found: " + profileID);
    perform("Failed to clear profile passcode verifier: ", [&] {
        ProfilePasscodeKeychainStore::removeVerifier(passcodeKeychain(), profileID);
        run("UPDATE profiles SET is_password_protected = 0, updated_at = ? WHERE id = ?",
            {nowSeconds(), profileID});
        if (changes() == 0) throw DataStoreError::invalidData("Profile not found: " + profileID);
    });
}

bool ProfileStore::verifyPasscode(const std::string& profileID, const std::string& passcode) {
    auto profile = getProfile(profileID);
    // An item left behind for an unprotected profile is never consulted.
    if (!profile || !profile->isPasswordProtected) return false;
    return ProfilePasscodeKeychainStore::verify(passcodeKeychain(), profileID, passcode);
}

}  // namespace quillmoor
