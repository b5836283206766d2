#include "profiles/ProfileIconPool.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "foundation/WhitespaceTrimming.h"
#include "profiles/ProfileAvatarCatalog.h"

namespace quillmoor {

namespace fs = std::filesystem;

namespace {

struct ReadResult {
    std::optional<std::string> bytes;
    std::string error;
};

ReadResult readWholeFile(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) return {std::nullopt, std::strerror(errno)};
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    if (stream.bad()) return {std::nullopt, "read failed"};
    return {bytes.str(), {}};
}

}  // namespace

const std::unordered_map<std::string, std::string>& ProfileIconPool::preloadedImageData() {
    static const std::unordered_map<std::string, std::string> data = [] {
        ProfileAvatarCatalog::logBootstrapOnce();
        std::unordered_map<std::string, std::string> loaded;
        const auto& directory = ProfileAvatarCatalog::avatarsDirectoryURL();
        if (!directory) return loaded;
        const auto& avatars = ProfileAvatarCatalog::availableAvatars();
        for (const ProfileAvatarCatalog::Avatar& avatar : avatars) {
            const fs::path path = *directory / avatar.fileName;
            ReadResult read = readWholeFile(path);
            if (!read.bytes) {
                ProfileAvatarCatalog::logDiagnosticOnce(
                    "preload-fail-" + avatar.id, LogLevel::warning,
                    "QM_AVATAR_DIAG avatar preload failed for id=" + avatar.id + " path=" + path.string() +
                        " error=" + read.error);
            } else if (read.bytes->empty()) {
                ProfileAvatarCatalog::logDiagnosticOnce(
                    "preload-empty-" + avatar.id, LogLevel::warning,
                    "QM_AVATAR_DIAG avatar preload produced empty data for id=" + avatar.id +
                        " path=" + path.string());
            } else {
                loaded.emplace(avatar.id, std::move(*read.bytes));
            }
        }
        ProfileAvatarCatalog::logger().info(
            "QM_AVATAR_DIAG avatar preload loaded=" + std::to_string(loaded.size()) +
            " expected=" + std::to_string(avatars.size()));
        return loaded;
    }();
    return data;
}

std::optional<fs::path> ProfileIconPool::fileURL(const std::string& avatarID) {
    ProfileAvatarCatalog::logBootstrapOnce();
    const auto& directory = ProfileAvatarCatalog::avatarsDirectoryURL();
    const auto& avatars = ProfileAvatarCatalog::avatarsByID();
    const auto found = avatars.find(avatarID);
    if (!directory || found == avatars.end()) return std::nullopt;
    return *directory / found->second.fileName;
}

std::optional<std::string> ProfileIconPool::imageData(const std::string& avatarID,
                                                      const std::string& context) {
    const std::string id = trimmingWhitespaceAndNewlines(avatarID);
    if (id.empty()) {
        ProfileAvatarCatalog::logDiagnosticOnce(
            "image-empty-id-" + context, LogLevel::warning,
            "QM_AVATAR_DIAG imageData requested with empty id (context=" + context + ")");
        return std::nullopt;
    }
    const auto& preloaded = preloadedImageData();
    if (const auto found = preloaded.find(id); found != preloaded.end()) return found->second;

    const std::optional<fs::path> path = fileURL(id);
    if (!path) {
        ProfileAvatarCatalog::logDiagnosticOnce(
            "image-missing-url-" + id, LogLevel::warning,
            "QM_AVATAR_DIAG imageData missing url for id=" + id + " (context=" + context +
                "); available=" + std::to_string(ProfileAvatarCatalog::availableAvatars().size()));
        return std::nullopt;
    }
    ReadResult read = readWholeFile(*path);
    if (!read.bytes) {
        ProfileAvatarCatalog::logDiagnosticOnce("image-read-fail-" + id, LogLevel::warning,
                                                "QM_AVATAR_DIAG imageData read failed for id=" + id +
                                                    " path=" + path->string() + " error=" + read.error +
                                                    " (context=" + context + ")");
        return std::nullopt;
    }
    if (read.bytes->empty()) {
        ProfileAvatarCatalog::logDiagnosticOnce("image-empty-data-" + id, LogLevel::warning,
                                                "QM_AVATAR_DIAG imageData empty payload for id=" + id +
                                                    " path=" + path->string() + " (context=" + context + ")");
        return std::nullopt;
    }
    ProfileAvatarCatalog::logDiagnosticOnce("image-disk-fallback-" + id, LogLevel::info,
                                            "QM_AVATAR_DIAG imageData disk fallback used for id=" + id +
                                                " path=" + path->string() + " (context=" + context + ")");
    return read.bytes;
}

}  // namespace quillmoor
