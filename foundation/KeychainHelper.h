#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "foundation/AppLogger.h"
#include "foundation/KeychainError.h"

namespace quillmoor {

// The secrets store: generic passwords by service and account in "secrets.json", and named
// protected files (PEM identities and the like), all in one folder of mode 0700 whose files have
// mode 0600 and are replaced atomically. Secrets never appear in log lines or error texts.
// Every method is safe from any thread.
class KeychainHelper {
public:
    // The process-wide store in the data directory's "secrets" folder.
    static KeychainHelper& shared();

    // Removes temporary files that interrupted writes left in the folder.
    explicit KeychainHelper(std::filesystem::path directory);

    KeychainHelper(const KeychainHelper&) = delete;
    KeychainHelper& operator=(const KeychainHelper&) = delete;

    // nullopt when no password is stored for the pair; throws KeychainError when the secrets file
    // exists but cannot be read or parsed.
    std::optional<std::string> password(std::string_view service, std::string_view account) const;
    // Throws KeychainError when the store cannot be written. A secrets file that cannot be read or
    // parsed is first set aside as "secrets.json.damaged" (replacing an older one), so that saving
    // again repairs the store.
    void savePassword(std::string_view service, std::string_view account, std::string_view value);
    // Removing an absent password is no error; a damaged secrets file is (KeychainError).
    void deletePassword(std::string_view service, std::string_view account);

    // nullopt when the file does not exist; throws KeychainError when it exists but cannot be read
    // or the name is not a plain file name.
    std::optional<std::string> readProtectedFile(std::string_view name) const;
    void writeProtectedFile(std::string_view name, std::string_view bytes);
    void removeProtectedFile(std::string_view name);

    const std::filesystem::path& directory() const { return directory_; }

private:
    std::filesystem::path secretsFile() const;
    std::filesystem::path protectedPath(std::string_view name) const;
    void ensureDirectory() const;
    nlohmann::json loadSecretsLocked() const;
    void storeSecretsLocked(const nlohmann::json& secrets);

    const std::filesystem::path directory_;
    mutable std::mutex mutex_;
    AppLogger logger_{"KeychainHelper"};
};

}  // namespace quillmoor
