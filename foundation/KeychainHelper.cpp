#include "foundation/KeychainHelper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "foundation/AppPaths.h"
#include "foundation/AtomicFile.h"

namespace quillmoor {

namespace {

constexpr const char* kSecretsFileName = "secrets.json";
constexpr const char* kDamagedSecretsFileName = "secrets.json.damaged";
constexpr mode_t kDirectoryMode = 0700;
constexpr mode_t kFileMode = 0600;

// The whole file; nullopt when it does not exist. Throws KeychainError when it exists but
// cannot be read.
std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        throw KeychainError(KeychainError::Kind::unreadable,
                            "Cannot read " + path.filename().string() + ": " + std::strerror(errno));
    }
    std::string bytes;
    char buffer[8192];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count == 0) break;
        if (count < 0) {
            if (errno == EINTR) continue;
            const int saved = errno;
            ::close(fd);
            throw KeychainError(KeychainError::Kind::unreadable,
                                "Cannot read " + path.filename().string() + ": " + std::strerror(saved));
        }
        bytes.append(buffer, static_cast<size_t>(count));
    }
    ::close(fd);
    return bytes;
}

}  // namespace

KeychainHelper& KeychainHelper::shared() {
    static KeychainHelper* instance = new KeychainHelper(AppPaths::dataDirectory() / "secrets");
    return *instance;
}

KeychainHelper::KeychainHelper(std::filesystem::path directory) : directory_(std::move(directory)) {
    // Temporary files of writes that a kill interrupted may hold secrets; none is ever renamed
    // into place any more.
    AtomicFile::removeLeftovers(directory_);
}

std::filesystem::path KeychainHelper::secretsFile() const {
    return directory_ / kSecretsFileName;
}

std::filesystem::path KeychainHelper::protectedPath(std::string_view name) const {
    const std::string text(name);
    if (text.empty() || text == "." || text == ".." || text.find('/') != std::string::npos ||
        text.find('\0') != std::string::npos || text == kSecretsFileName || text == kDamagedSecretsFileName) {
        throw KeychainError(KeychainError::Kind::invalidName, "Invalid protected file name");
    }
    return directory_ / text;
}

void KeychainHelper::ensureDirectory() const {
    std::error_code error;
    if (directory_.has_parent_path()) std::filesystem::create_directories(directory_.parent_path(), error);
    // Created private from the start, not narrowed afterwards.
    if (::mkdir(directory_.c_str(), kDirectoryMode) != 0 && errno != EEXIST) {
        throw KeychainError(KeychainError::Kind::writeFailed,
                            std::string("Cannot create the secrets folder: ") + std::strerror(errno));
    }
    if (!std::filesystem::is_directory(directory_, error)) {
        throw KeychainError(KeychainError::Kind::writeFailed, "The secrets folder is not a folder");
    }
    // Narrow an existing folder too: secrets must not be listable by others.
    if (::chmod(directory_.c_str(), kDirectoryMode) != 0) {
        throw KeychainError(KeychainError::Kind::writeFailed,
                            std::string("Cannot protect the secrets folder: ") + std::strerror(errno));
    }
}

nlohmann::json KeychainHelper::loadSecretsLocked() const {
    auto bytes = readWholeFile(secretsFile());
    if (!bytes) return nlohmann::json::object();
    auto parsed = nlohmann::json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object()) {
        throw KeychainError(KeychainError::Kind::malformed, "The secrets file cannot be parsed");
    }
    return parsed;
}

void KeychainHelper::storeSecretsLocked(const nlohmann::json& secrets) {
    std::string bytes;
    try {
        bytes = secrets.dump(2) + "\n";
    } catch (const nlohmann::json::exception&) {
        throw KeychainError(KeychainError::Kind::writeFailed, "A secret is not valid UTF-8 text");
    }
    ensureDirectory();
    try {
        AtomicFile::write(secretsFile(), bytes, kFileMode);
    } catch (const std::system_error& failure) {
        throw KeychainError(KeychainError::Kind::writeFailed,
                            std::string("Cannot write the secrets file: ") + failure.code().message());
    }
}

std::optional<std::string> KeychainHelper::password(std::string_view service, std::string_view account) const {
    std::lock_guard lock(mutex_);
    const auto secrets = loadSecretsLocked();
    auto byService = secrets.find(service);
    if (byService == secrets.end() || !byService->is_object()) return std::nullopt;
    auto value = byService->find(account);
    if (value == byService->end() || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

void KeychainHelper::savePassword(std::string_view service, std::string_view account, std::string_view value) {
    std::lock_guard lock(mutex_);
    nlohmann::json secrets;
    try {
        secrets = loadSecretsLocked();
    } catch (const KeychainError& error) {
        // The secrets in a damaged file are lost to us either way; keep the file for recovery by
        // hand and start a new one, so that entering a secret again repairs the store.
        std::error_code renameError;
        std::filesystem::rename(secretsFile(), directory_ / kDamagedSecretsFileName, renameError);
        if (renameError) throw;
        logger_.warning(std::string("The secrets file could not be read (") + error.what() + "); kept it as " +
                        kDamagedSecretsFileName + " and started a new one");
        secrets = nlohmann::json::object();
    }
    auto& byService = secrets[std::string(service)];
    if (!byService.is_object()) byService = nlohmann::json::object();
    byService[std::string(account)] = std::string(value);
    storeSecretsLocked(secrets);
}

void KeychainHelper::deletePassword(std::string_view service, std::string_view account) {
    std::lock_guard lock(mutex_);
    auto secrets = loadSecretsLocked();
    auto byService = secrets.find(service);
    if (byService == secrets.end() || !byService->is_object()) return;
    if (byService->erase(std::string(account)) == 0) return;
    if (byService->empty()) secrets.erase(byService);
    storeSecretsLocked(secrets);
}

std::optional<std::string> KeychainHelper::readProtectedFile(std::string_view name) const {
    const auto path = protectedPath(name);
    std::lock_guard lock(mutex_);
    return readWholeFile(path);
}

void KeychainHelper::writeProtectedFile(std::string_view name, std::string_view bytes) {
    const auto path = protectedPath(name);
    std::lock_guard lock(mutex_);
    ensureDirectory();
    try {
        AtomicFile::write(path, bytes, kFileMode);
    } catch (const std::system_error& failure) {
        throw KeychainError(KeychainError::Kind::writeFailed,
                            "Cannot write " + path.filename().string() + ": " + failure.code().message());
    }
}

void KeychainHelper::removeProtectedFile(std::string_view name) {
    const auto path = protectedPath(name);
    std::lock_guard lock(mutex_);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        throw KeychainError(KeychainError::Kind::writeFailed,
                            "Cannot remove " + path.filename().string() + ": " + std::strerror(errno));
    }
}

}  // namespace quillmoor
