#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

namespace quillmoor {

// The pictures of the catalogue's avatars. Every avatar file is read into memory once, at first
// use; a file that could not be preloaded is read from disk on each request. Abnormal paths write
// one diagnostic line per key and process. Safe from any thread.
class ProfileIconPool {
  public:
    ProfileIconPool() = delete;

    // Avatar id to the file's bytes (never empty), read once.
    static const std::unordered_map<std::string, std::string>& preloadedImageData();
    // The avatar's file in the Avatars folder; none when the id (used as given) names no avatar.
    static std::optional<std::filesystem::path> fileURL(const std::string& avatarID);
    // The PNG bytes of the avatar with the trimmed id; none when it has none. `context` names the
    // caller in diagnostics only.
    static std::optional<std::string> imageData(const std::string& avatarID, const std::string& context);
};

}  // namespace quillmoor
