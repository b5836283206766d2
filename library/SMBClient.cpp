#include "library/SMBClient.h"

#include <cerrno>
#include <system_error>
#include <thread>

#include "foundation/WhitespaceTrimming.h"
#include "library/FolderPathRules.h"

namespace quillmoor {

namespace {

// Characters that cannot stand in the host or share part of an smb URL.
bool usableURLPart(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c == '/' || c == '\\' || c == '@' || c == '?' || c == '#' ||
            static_cast<unsigned char>(c) < 0x20) {
            return false;
        }
    }
    return true;
}

}  // namespace

SMBClient::SMBClient() : SMBClient(&SMBClient::makeConnection) {}

SMBClient::SMBClient(SMBConnectionCache::ConnectionMaker maker)
    : cache_(std::make_shared<SMBConnectionCache>(std::move(maker))) {}

std::string SMBClient::joinPath(const std::optional<std::string>& subPath, std::string_view relativePath) {
    const std::string_view sub = trimSlashes(subPath ? std::string_view(*subPath) : std::string_view{});
    const std::string_view relative = trimSlashes(relativePath);
    if (sub.empty()) return std::string(relative);
    if (relative.empty()) return std::string(sub);
    return std::string(sub) + "/" + std::string(relative);
}

std::optional<std::string> SMBClient::serverURL(const std::string& host, int port) {
    if (port < 1 || port > 65535 || !usableURLPart(host)) return std::nullopt;
    std::string url = "smb://" + host;
    if (port != 445) url += ":" + std::to_string(port);
    return url + "/";
}

std::optional<std::string> SMBClient::shareURL(const SMBLocationConfig& config) {
    auto server = serverURL(config.serverHost, config.port);
    if (!server || !usableURLPart(config.shareName)) return std::nullopt;
    return *server + config.shareName;
}

std::shared_ptr<SMBShareConnection> SMBClient::makeConnection(const SMBLocationConfig& config,
                                                              const std::string& password) {
    using Kind = SMBClientError::Kind;
    if (config.serverHost.empty()) throw SMBClientError(Kind::invalidConfiguration, "Empty server host");
    if (config.shareName.empty()) throw SMBClientError(Kind::invalidConfiguration, "Empty share name");
    if (!shareURL(config))
        throw SMBClientError(Kind::invalidConfiguration, "Could not build SMB URL from config");
    auto connection = SMBShareConnection::make(*serverURL(config.serverHost, config.port),
                                               config.domain.value_or(""), config.username, password);
    if (!connection) {
        throw SMBClientError(Kind::invalidConfiguration,
                             std::string(SMBShareConnection::kLibraryName) + " rejected the SMB URL");
    }
    connection->setRequestTimeout(kShareRequestTimeout);
    try {
        connection->connectShare(config.shareName, config.requireEncryption);
    } catch (const std::exception& error) {
        throw SMBClientError::mapped(error, "connectShare(" + config.shareName + ")");
    }
    return connection;
}

std::shared_ptr<SMBShareConnection> SMBClient::connect(const SMBLocationConfig& config,
                                                       const std::string& password) {
    try {
        return cache_->sharedManager(config, password);
    } catch (const std::exception& error) {
        SMBClientError mapped = SMBClientError::mapped(error, "connect");
        if (mapped.kind() != SMBClientError::Kind::sessionExpired) throw mapped;
    }
    cache_->invalidate(config.id);
    std::this_thread::sleep_for(kReconnectPause);
    try {
        return cache_->sharedManager(config, password);
    } catch (const std::exception& error) {
        throw SMBClientError::mapped(error, "connect (after retry)");
    }
}

std::vector<SMBDirectoryEntry> SMBClient::listDirectory(const SMBLocationConfig& config,
                                                        const std::string& password, std::string_view path) {
    const std::string joined = joinPath(config.subPath, path);
    auto entries = runWithReconnect(config, password,
                                    [&](const auto& connection) { return connection->listFolder(joined); });
    std::vector<SMBDirectoryEntry> result;
    for (const auto& entry : entries) {
        if (!entry.name || *entry.name == "." || *entry.name == "..") continue;
        result.push_back({*entry.name, entry.isDirectory, entry.isDirectory ? 0 : entry.size.value_or(0)});
    }
    return result;
}

std::vector<uint8_t> SMBClient::read(const SMBLocationConfig& config, const std::string& password,
                                     std::string_view path, int64_t offset, int64_t length) {
    if (length < 1) return {};
    if (offset < 0)
        throw SMBClientError(SMBClientError::Kind::invalidConfiguration, "Negative offset is not allowed");
    if (offset > std::numeric_limits<int64_t>::max() - length) {
        throw SMBClientError(SMBClientError::Kind::invalidConfiguration, "Byte range overflow");
    }
    const std::string joined = joinPath(config.subPath, path);
    return runWithReconnect(config, password, [&](const auto& connection) {
        return connection->readRange(joined, offset, offset + length);
    });
}

int64_t SMBClient::fileSize(const SMBLocationConfig& config, const std::string& password,
                            std::string_view path) {
    const std::string joined = joinPath(config.subPath, path);
    return runWithReconnect(config, password, [&](const auto& connection) {
        return connection->attributes(joined).size.value_or(0);
    });
}

FileProviderInfo SMBClient::fileInfo(const SMBLocationConfig& config, const std::string& password,
                                     std::string_view path) {
    const std::string joined = joinPath(config.subPath, path);
    const auto attributes = runWithReconnect(
        config, password, [&](const auto& connection) { return connection->attributes(joined); });
    FileProviderInfo info;
    info.size = attributes.size.value_or(0);
    info.modifiedAt = attributes.modifiedAt;
    if (attributes.modifiedAt) {
        const auto milliseconds =
            std::chrono::duration_cast<std::chrono::milliseconds>(attributes.modifiedAt->time_since_epoch())
                .count();
        info.entityTag = "smb-" + std::to_string(info.size) + "-" + std::to_string(milliseconds);
    }
    return info;
}

bool SMBClient::fileExists(const SMBLocationConfig& config, const std::string& password,
                           std::string_view path) {
    const std::string joined = joinPath(config.subPath, path);
    try {
        runWithReconnect(config, password,
                         [&](const auto& connection) { return connection->attributes(joined); });
        return true;
    } catch (const SMBClientError& error) {
        if (error.kind() == SMBClientError::Kind::pathNotFound) return false;
        throw;
    }
}

std::optional<std::string> SMBClient::checkConnection(const SMBLocationConfig& config,
                                                      const std::string& password) noexcept {
    try {
        connect(config, password);
    } catch (const SMBClientError& error) {
        return error.userMessage();
    } catch (const std::exception& error) {
        return std::string("Connection failed: ") + error.what();
    }
    if (!config.subPath || trimmingWhitespaceAndNewlines(*config.subPath).empty()) return std::nullopt;
    const std::string joined = joinPath(config.subPath, "");
    try {
        runWithReconnect(config, password,
                         [&](const auto& connection) { return connection->attributes(joined); });
    } catch (const SMBClientError& error) {
        if (error.kind() == SMBClientError::Kind::pathNotFound) return "Sub-path not found on the share.";
        return error.userMessage();
    } catch (const std::exception& error) {
        return std::string("Connection failed: ") + error.what();
    }
    return std::nullopt;
}

std::vector<SMBShare> SMBClient::listShares(const std::string& host, int port, const std::string& username,
                                            const std::string& password,
                                            const std::optional<std::string>& domain) {
    using Kind = SMBClientError::Kind;
    const size_t first = host.find_first_not_of(" \t");
    if (first == std::string::npos) throw SMBClientError(Kind::invalidConfiguration, "Empty host");
    auto url = serverURL(host, port);
    if (!url) throw SMBClientError(Kind::invalidConfiguration, "Invalid host or port");
    auto connection = SMBShareConnection::make(*url, domain.value_or(""), username, password);
    if (!connection) {
        throw SMBClientError(Kind::invalidConfiguration,
                             std::string(SMBShareConnection::kLibraryName) + " rejected the server URL");
    }
    connection->setRequestTimeout(kShareEnumerationTimeout);
    const auto unavailable = [] {
        return SMBClientError(Kind::shareEnumerationUnavailable, "Share enumeration timed out");
    };
    try {
        const auto shares = withTimeout(static_cast<double>(kShareEnumerationTimeout.count()),
                                        [connection] { return connection->listShares(); });
        std::vector<SMBShare> result;
        for (const auto& share : shares) result.push_back({share.name, share.comment});
        return result;
    } catch (const SMBClientError& error) {
        if (error.kind() == Kind::timeout) throw unavailable();
        throw;
    } catch (const std::exception& error) {
        const SMBClientError mapped = SMBClientError::mapped(error, "listShares");
        if (mapped.kind() == Kind::timeout) throw unavailable();
        if (mapped.kind() == Kind::badCredentials) throw mapped;
        if (auto* system = dynamic_cast<const std::system_error*>(&error)) {
            const int number = system->code().value();
            if (number == EPERM || number == EACCES || number == ENOTSUP || number == ECONNREFUSED ||
                number == ENOSYS) {
                throw SMBClientError(Kind::shareEnumerationUnavailable, system->code().message());
            }
        }
        throw mapped;
    }
}

}  // namespace quillmoor
