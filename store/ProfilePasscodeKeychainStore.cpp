#include "store/ProfilePasscodeKeychainStore.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "foundation/AppLogger.h"
#include "foundation/Base64.h"
#include "foundation/KeychainHelper.h"

namespace quillmoor {

namespace {


}  // namespace

std::vector<uint8_t> ProfilePasscodeKeychainStore::deriveKey(std::string_view passcode,
                                                             const std::vector<uint8_t>& salt,
                                                             int64_t iterations, int64_t keyLength) {
    if (iterations < 1 || keyLength < 1 || iterations > INT_MAX || keyLength > INT_MAX) {
        throw std::invalid_argument("Key derivation parameters out of range");
    }
    std::vector<uint8_t> key(static_cast<size_t>(keyLength));
    if (PKCS5_PBKDF2_HMAC(passcode.data(), static_cast<int>(passcode.size()), salt.data(),
                          static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                          static_cast<int>(keyLength), key.data()) != 1) {
        throw std::runtime_error("PBKDF2-HMAC-SHA256 derivation failed");
    }
    return key;
}

bool ProfilePasscodeKeychainStore::constantTimeEquals(const std::vector<uint8_t>& a,
                                                      const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return false;
    volatile uint8_t accumulator = 0;
    for (size_t i = 0; i < a.size(); ++i) accumulator = accumulator | static_cast<uint8_t>(a[i] ^ b[i]);
    return accumulator == 0;
}

std::vector<uint8_t> ProfilePasscodeKeychainStore::randomBytes(size_t count) {
    std::vector<uint8_t> bytes(count);
    if (count > 0 && RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
        unsigned long status = ERR_get_error();
        throw std::system_error(static_cast<int>(status & INT_MAX), std::system_category(),
                                "Secure random generator failed");
    }
    return bytes;
}

std::string ProfilePasscodeKeychainStore::encode(const StoredVerifier& verifier) {
    nlohmann::json json = {
        {"version", verifier.version}, {"algorithm", verifier.algorithm}, {"iterations", verifier.iterations},
        {"salt", verifier.salt},       {"verifier", verifier.verifier},   {"keyLength", verifier.keyLength},
    };
    return json.dump();
}

std::optional<ProfilePasscodeKeychainStore::StoredVerifier> ProfilePasscodeKeychainStore::decode(
    std::string_view text) {
    try {
        auto json = nlohmann::json::parse(text);
        if (!json.is_object()) return std::nullopt;
        auto integer = [&](const char* key) -> std::optional<int64_t> {
            auto found = json.find(key);
            if (found == json.end() || !found->is_number_integer()) return std::nullopt;
            return found->get<int64_t>();
        };
        auto string = [&](const char* key) -> std::optional<std::string> {
            auto found = json.find(key);
            if (found == json.end() || !found->is_string()) return std::nullopt;
            return found->get<std::string>();
        };
        auto version = integer("version");
        auto algorithm = string("algorithm");
        auto iterations = integer("iterations");
        auto salt = string("salt");
        auto verifier = string("verifier");
        auto keyLength = integer("keyLength");
        if (!version || !algorithm || !iterations || !salt || !verifier || !keyLength) return std::nullopt;
        return StoredVerifier{*version, *algorithm, *iterations, *salt, *verifier, *keyLength};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string ProfilePasscodeKeychainStore::makeVerifierText(std::string_view passcode) {
    auto salt = randomBytes(kSaltLength);
    auto key = deriveKey(passcode, salt, kIterations, kKeyLength);
    StoredVerifier verifier;
    verifier.salt = base64Encode(salt);
    verifier.verifier = base64Encode(key);
    return encode(verifier);
}

bool ProfilePasscodeKeychainStore::matches(const StoredVerifier& stored, std::string_view passcode) {
    if (stored.version != kFormatVersion || stored.algorithm != kAlgorithm || stored.iterations < 1 ||
        stored.keyLength < 1 || stored.iterations > INT_MAX || stored.keyLength > INT_MAX) {
        return false;
    }
    auto salt = base64Decode(stored.salt);
    auto expected = base64Decode(stored.verifier);
    if (!salt || !expected) return false;
    return constantTimeEquals(deriveKey(passcode, *salt, stored.iterations, stored.keyLength), *expected);
}

bool ProfilePasscodeKeychainStore::verify(KeychainHelper& keychain, const std::string& profileID,
                                          std::string_view passcode) noexcept {
    try {
        std::optional<std::string> text;
        try {
            text = keychain.password(kService, profileID);
        } catch (const KeychainError& error) {
            // Not a wrong pass code: the verifier cannot be read at all. Said apart so the owner
            // sees why a correct pass code is refused.
            static const AppLogger logger("ProfilePasscodeKeychainStore");
            logger.error("Cannot check the pass code of profile " + profileID +
                         ": the secrets store cannot be read (" + error.what() + ")");
            return false;
        }
        if (!text) return false;
        auto stored = decode(*text);
        if (!stored) return false;
        return matches(*stored, passcode);
    } catch (...) {
        return false;
    }
}

void ProfilePasscodeKeychainStore::removeVerifier(KeychainHelper& keychain,
                                                  const std::string& profileID) noexcept {
    try {
        keychain.deletePassword(kService, profileID);
    } catch (...) {
    }
}

}  // namespace quillmoor
