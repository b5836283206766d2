#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmoor {

class KeychainHelper;

// The pass-code verifiers of the profiles: one keychain item per protected profile (service
// `kService`, account = profile identifier) holding a salted PBKDF2-HMAC-SHA256 derivation of the
// pass code as a small JSON record. Stateless; every function is safe from any thread. The pass
// code and the derived key are never logged.
struct ProfilePasscodeKeychainStore {
    ProfilePasscodeKeychainStore() = delete;

    static constexpr std::string_view kService = "com.obrik.Quillmoor.ProfilePasscodes";
    static constexpr int64_t kFormatVersion = 1;
    static constexpr std::string_view kAlgorithm = "pbkdf2-hmac-sha256";
    static constexpr int64_t kIterations = 120000;
    static constexpr size_t kSaltLength = 16;
    static constexpr int64_t kKeyLength = 32;

    // The stored JSON record; its keys are the field names. Salt and verifier in standard Base64.
    struct StoredVerifier {
        int64_t version = kFormatVersion;
        std::string algorithm{kAlgorithm};
        int64_t iterations = kIterations;
        std::string salt;
        std::string verifier;
        int64_t keyLength = kKeyLength;
    };

    // PBKDF2 (RFC 8018) with HMAC-SHA256 over the UTF-8 bytes of the pass code as received.
    // `iterations` and `keyLength` must be at least 1.
    static std::vector<uint8_t> deriveKey(std::string_view passcode, const std::vector<uint8_t>& salt,
                                          int64_t iterations, int64_t keyLength);
    // Different lengths are unequal at once; otherwise every byte is compared, no early exit.
    static bool constantTimeEquals(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);
    // Bytes of the cryptographically secure generator; throws std::system_error on failure.
    static std::vector<uint8_t> randomBytes(size_t count);

    // A fresh verifier record (new salt) of the pass code, as JSON text.
    static std::string makeVerifierText(std::string_view passcode);
    static std::string encode(const StoredVerifier& verifier);
    // nullopt when the text is not a JSON object with all six keys of the right kinds.
    static std::optional<StoredVerifier> decode(std::string_view text);

    // Whether the pass code matches the profile's stored verifier; any keychain, format or
    // decoding failure gives false. Never throws, never logs.
    static bool verify(KeychainHelper& keychain, const std::string& profileID,
                       std::string_view passcode) noexcept;
    static bool matches(const StoredVerifier& stored, std::string_view passcode);
    // Removes the profile's verifier item; failures are ignored.
    static void removeVerifier(KeychainHelper& keychain, const std::string& profileID) noexcept;
};

}  // namespace quillmoor
