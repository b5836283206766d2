#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/AppLogger.h"

namespace quillmoor {

// The built-in avatars a profile can show: the PNG files of the "Avatars" folder in the program's
// resources, optionally named or disabled by the manifest "avatars.json" beside them. Every value
// is read once per process, at first use, and never refreshed. Safe from any thread.
class ProfileAvatarCatalog {
  public:
    ProfileAvatarCatalog() = delete;

    static constexpr const char* kDefaultAvatarID = "person.crop.circle";
    static constexpr const char* kAvatarsFolderName = "Avatars";
    static constexpr const char* kManifestFileName = "avatars.json";
    // At most this many distinct diagnostic keys are remembered (and logged) per process.
    static constexpr std::size_t kMaxDiagnosticKeys = 4096;

    struct Avatar {
        // The file name with its extension, exactly as found in the folder.
        std::string id;
        std::string fileName;
        // Never empty.
        std::string displayName;
        bool operator==(const Avatar&) const = default;
    };

    struct ManifestEntry {
        std::optional<std::string> displayName;
        // Only an explicit true disables the avatar.
        std::optional<bool> disabled;
    };

    // The catalogue read from one folder.
    struct Contents {
        std::optional<std::filesystem::path> directory;
        std::map<std::string, ManifestEntry> manifestEntries;
        std::vector<std::string> discoveredPNGFileNames;
        std::unordered_map<std::string, Avatar> avatarsByID;
        // Display-name order.
        std::vector<Avatar> availableAvatars;
        // Id order; never empty (the default symbol stands in for an empty catalogue).
        std::vector<std::string> avatarIDs;
    };

    // Reads a catalogue from a folder (none: the empty catalogue). Logs the manifest diagnostics
    // and the catalogue line.
    static Contents load(const std::optional<std::filesystem::path>& directory);

    // The process-wide catalogue of the program's resource folder.
    static const Contents& shared();
    static const std::optional<std::filesystem::path>& avatarsDirectoryURL();
    static const std::map<std::string, ManifestEntry>& manifestEntries();
    static const std::vector<std::string>& discoveredPNGFileNames();
    static const std::unordered_map<std::string, Avatar>& avatarsByID();
    static const std::vector<Avatar>& availableAvatars();
    static const std::vector<std::string>& avatarIDs();

    // FNV-1a (64-bit) of the seed's UTF-8 bytes modulo count; 0 when count is 0 or less.
    static int64_t stableIndex(std::string_view seed, int64_t count);
    // The trimmed id when it names an avatar; otherwise the seed's pick from avatarIDs when any
    // avatar exists; otherwise the trimmed id, or the default symbol when it is empty.
    static std::string resolvedAvatarID(const std::optional<std::string>& avatarID, const std::string& seed);
    static std::string resolvedAvatarID(const Contents& contents, const std::optional<std::string>& avatarID,
                                        const std::string& seed);
    // A display name made from a file name ("red_fox-2Kit.png" gives "Red Fox 2 Kit").
    static std::string displayName(std::string_view fileName);

    // Writes the message once per key and process, at info or warning level.
    static void logDiagnosticOnce(const std::string& key, LogLevel level, const std::string& message);
    // The bootstrap line (written once per process).
    static void logBootstrapOnce();
    static const AppLogger& logger();
};

}  // namespace quillmoor
