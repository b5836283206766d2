#include "library/SMBFileAccessProvider.h"

#include "library/SMBLeasedFileReader.h"

namespace quillmoor {

SMBFileAccessProvider::SMBFileAccessProvider(std::shared_ptr<SMBClient> client, SMBLocationConfig config,
                                             std::string password)
    : client_(std::move(client)), config_(std::move(config)), password_(std::move(password)) {}

std::optional<std::string> SMBFileAccessProvider::resolveRelativePath(std::string_view path) const {
    const std::string text(path);
    if (text.find("//") != std::string::npos) {
        logger_.warning("Rejecting SMB path with empty segment: " + text);
        return std::nullopt;
    }
    if (text.find('\\') != std::string::npos) {
        logger_.warning("Rejecting SMB path with backslash separator: " + text);
        return std::nullopt;
    }
    if (text.find('\0') != std::string::npos) {
        logger_.warning("Rejecting SMB path with null byte");
        return std::nullopt;
    }
    std::string_view rest = path;
    if (rest.starts_with('/')) rest.remove_prefix(1);
    if (rest.empty()) return std::string();
    size_t start = 0;
    while (start < rest.size()) {
        size_t slash = rest.find('/', start);
        if (slash == std::string_view::npos) slash = rest.size();
        const std::string_view part = rest.substr(start, slash - start);
        if (part == "." || part == "..") {
            logger_.warning("Rejecting SMB path with traversal segment: " + text);
            return std::nullopt;
        }
        start = slash + 1;
    }
    return std::string(rest);
}

std::string SMBFileAccessProvider::resolvedOrThrow(std::string_view path) const {
    auto resolved = resolveRelativePath(path);
    if (!resolved) throw SMBClientError(SMBClientError::Kind::pathNotFound, std::string(path));
    return *resolved;
}

std::string SMBFileAccessProvider::sourceIdentityKey() const {
    const char nul = '\0';
    return std::string("smb") + nul + config_.id + nul + config_.serverHost + nul +
           std::to_string(config_.port) + nul + config_.shareName + nul + config_.subPath.value_or("");
}

bool SMBFileAccessProvider::fileExists(std::string_view path) {
    auto resolved = resolveRelativePath(path);
    if (!resolved) return false;
    return client_->fileExists(config_, password_, *resolved);
}

std::vector<uint8_t> SMBFileAccessProvider::readData(std::string_view path, int64_t offset, int64_t length) {
    return client_->read(config_, password_, resolvedOrThrow(path), offset, length);
}

std::vector<uint8_t> SMBFileAccessProvider::readFile(std::string_view path) {
    const std::string resolved = resolvedOrThrow(path);
    const int64_t size = client_->fileSize(config_, password_, resolved);
    if (size < 1) return {};
    return client_->read(config_, password_, resolved, 0, size);
}

std::vector<FileEntry> SMBFileAccessProvider::listDirectory(std::string_view path) {
    const std::string resolved = resolvedOrThrow(path);
    std::vector<FileEntry> entries;
    for (const SMBDirectoryEntry& entry : client_->listDirectory(config_, password_, resolved)) {
        std::string providerPath = resolved;
        if (!providerPath.empty() && !providerPath.ends_with('/')) providerPath += '/';
        providerPath += entry.name;
        entries.push_back(FileEntry{entry.name, std::move(providerPath), entry.isDirectory, entry.size});
    }
    return entries;
}

int64_t SMBFileAccessProvider::fileSize(std::string_view path) {
    return client_->fileSize(config_, password_, resolvedOrThrow(path));
}

FileProviderInfo SMBFileAccessProvider::fileInfo(std::string_view path) {
    return client_->fileInfo(config_, password_, resolvedOrThrow(path));
}

std::unique_ptr<ProviderFileReader> SMBFileAccessProvider::makeFileReader(std::string_view path) {
    const std::string full = SMBClient::joinPath(config_.subPath, resolvedOrThrow(path));
    auto reader = std::make_unique<SMBLeasedFileReader>(client_->sharedCache(), config_, password_, full,
                                                        client_->logger());
    reader->open();
    return reader;
}

std::optional<std::string> SMBFileAccessProvider::checkConnection() noexcept {
    return client_->checkConnection(config_, password_);
}

}  // namespace quillmoor
