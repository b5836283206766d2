#include "profiles/ProfileAvatarCatalog.h"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "foundation/AppPaths.h"
#include "foundation/Text.h"
#include "foundation/WhitespaceTrimming.h"
#include "networking/ProfileSessionResolver.h"

namespace quillmoor {

namespace fs = std::filesystem;

namespace {

using ManifestMap = std::map<std::string, ProfileAvatarCatalog::ManifestEntry>;

// Locale-aware and without regard to letter case: -1, 0 or 1.
int compareIgnoringCase(std::string_view a, std::string_view b) {
    return text::compareLocalized(text::foldCase(a), text::foldCase(b));
}

// One entry object; a present key of the wrong type fails the whole layout.
ProfileAvatarCatalog::ManifestEntry decodeEntry(const nlohmann::json& value) {
    if (!value.is_object()) throw std::runtime_error("entry is not an object");
    ProfileAvatarCatalog::ManifestEntry entry;
    if (const auto name = value.find("displayName"); name != value.end()) {
        if (!name->is_string()) throw std::runtime_error("displayName is not a string");
        entry.displayName = name->get<std::string>();
    }
    if (const auto disabled = value.find("disabled"); disabled != value.end()) {
        if (!disabled->is_boolean()) throw std::runtime_error("disabled is not a boolean");
        entry.disabled = disabled->get<bool>();
    }
    return entry;
}

ManifestMap decodeMap(const nlohmann::json& value) {
    if (!value.is_object()) throw std::runtime_error("not an object");
    ManifestMap entries;
    for (const auto& [key, entry] : value.items()) entries[key] = decodeEntry(entry);
    return entries;
}

std::optional<ManifestMap> decodeManifest(const std::string& bytes) {
    const nlohmann::json document = nlohmann::json::parse(bytes, nullptr, false);
    if (document.is_discarded()) return std::nullopt;
    // The wrapped layout first, then the plain one over the same document.
    try {
        if (!document.is_object()) throw std::runtime_error("not an object");
        const auto avatars = document.find("avatars");
        if (avatars == document.end()) throw std::runtime_error("no avatars key");
        return decodeMap(*avatars);
    } catch (const std::exception&) {
    }
    try {
        return decodeMap(document);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

ManifestMap readManifest(const fs::path& directory) {
    const fs::path path = directory / ProfileAvatarCatalog::kManifestFileName;
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream bytes;
    if (stream) bytes << stream.rdbuf();
    if (!stream || stream.bad()) {
        ProfileAvatarCatalog::logDiagnosticOnce(
            "manifest-missing", LogLevel::warning,
            "QM_AVATAR_DIAG avatars manifest missing or unreadable at " + path.string());
        return {};
    }
    if (std::optional<ManifestMap> entries = decodeManifest(bytes.str())) return *entries;
    ProfileAvatarCatalog::logDiagnosticOnce(
        "manifest-decode-failed", LogLevel::warning,
        "QM_AVATAR_DIAG avatars manifest decode failed at " + path.string());
    return {};
}

std::vector<std::string> discoverPNGFileNames(const fs::path& directory) {
    std::vector<std::string> names;
    std::error_code error;
    fs::directory_iterator entries(directory, error);
    if (error) return {};
    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.front() == '.') continue;
        if (entry.is_directory(error)) continue;
        if (text::lowercase(entry.path().extension().string()) != ".png") continue;
        names.push_back(name);
    }
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return compareIgnoringCase(a, b) < 0;
    });
    return names;
}

bool isLower(char c) {
    return c >= 'a' && c <= 'z';
}
bool isUpper(char c) {
    return c >= 'A' && c <= 'Z';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isLetter(char c) {
    return isLower(c) || isUpper(c);
}

// Puts a blank between every non-overlapping pair (first, second), left to right, as a regular
// expression replacement "(first)(second)" → "$1 $2" does.
std::string separatePairs(const std::string& text, bool (*first)(char), bool (*second)(char)) {
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t index = 0; index < text.size();) {
        if (index + 1 < text.size() && first(text[index]) && second(text[index + 1])) {
            out += text[index];
            out += ' ';
            out += text[index + 1];
            index += 2;
        } else {
            out += text[index++];
        }
    }
    return out;
}

std::mutex& diagnosticsLock() {
    static std::mutex lock;
    return lock;
}

std::unordered_set<std::string>& loggedDiagnosticKeys() {
    static std::unordered_set<std::string> keys;
    return keys;
}

}  // namespace

const AppLogger& ProfileAvatarCatalog::logger() {
    static const AppLogger logger(std::string(AppLogger::kSubsystem), "ProfileAvatarCatalog");
    return logger;
}

void ProfileAvatarCatalog::logDiagnosticOnce(const std::string& key, LogLevel level,
                                             const std::string& message) {
    bool inserted = false;
    {
        // Keys may carry client-sent ids: once the set is full, new keys are no longer logged.
        std::lock_guard lock(diagnosticsLock());
        auto& keys = loggedDiagnosticKeys();
        if (keys.size() < kMaxDiagnosticKeys || keys.contains(key)) inserted = keys.insert(key).second;
    }
    if (!inserted) return;
    if (level == LogLevel::warning) {
        logger().warning(message);
    } else {
        logger().info(message);
    }
}

void ProfileAvatarCatalog::logBootstrapOnce() {
    static const bool written = [] {
        const fs::path resources = AppPaths::resourceDirectory();
        const fs::path avatars = resources / kAvatarsFolderName;
        std::error_code error;
        const bool exists = fs::exists(avatars, error);
        logger().info("QM_AVATAR_DIAG bootstrap resourceURL=" + resources.string() +
                      " avatarsDir=" + avatars.string() + " exists=" + (exists ? "true" : "false"));
        return true;
    }();
    (void)written;
}

ProfileAvatarCatalog::Contents ProfileAvatarCatalog::load(const std::optional<fs::path>& directory) {
    Contents contents;
    contents.directory = directory;
    if (directory) {
        contents.manifestEntries = readManifest(*directory);
        contents.discoveredPNGFileNames = discoverPNGFileNames(*directory);
    }
    for (const std::string& fileName : contents.discoveredPNGFileNames) {
        const auto entry = contents.manifestEntries.find(fileName);
        if (entry != contents.manifestEntries.end() && entry->second.disabled.value_or(false)) continue;
        std::string name = entry != contents.manifestEntries.end()
                               ? trimmingWhitespaceAndNewlines(entry->second.displayName.value_or(""))
                               : std::string();
        if (name.empty()) name = displayName(fileName);
        contents.avatarsByID[fileName] = Avatar{fileName, fileName, std::move(name)};
    }
    logger().info(
        "QM_AVATAR_DIAG catalog discoveredPng=" + std::to_string(contents.discoveredPNGFileNames.size()) +
        " available=" + std::to_string(contents.avatarsByID.size()));

    for (const auto& [id, avatar] : contents.avatarsByID) contents.availableAvatars.push_back(avatar);
    std::sort(contents.availableAvatars.begin(), contents.availableAvatars.end(),
              [](const Avatar& a, const Avatar& b) {
                  const int byName = compareIgnoringCase(a.displayName, b.displayName);
                  if (byName != 0) return byName < 0;
                  return compareIgnoringCase(a.id, b.id) < 0;
              });
    for (const Avatar& avatar : contents.availableAvatars) contents.avatarIDs.push_back(avatar.id);
    std::stable_sort(
        contents.avatarIDs.begin(), contents.avatarIDs.end(),
        [](const std::string& a, const std::string& b) { return compareIgnoringCase(a, b) < 0; });
    if (contents.avatarIDs.empty()) contents.avatarIDs.push_back(kDefaultAvatarID);
    return contents;
}

const ProfileAvatarCatalog::Contents& ProfileAvatarCatalog::shared() {
    static const Contents contents = [] {
        logBootstrapOnce();
        return load(AppPaths::resourceDirectory() / kAvatarsFolderName);
    }();
    return contents;
}

const std::optional<fs::path>& ProfileAvatarCatalog::avatarsDirectoryURL() {
    return shared().directory;
}
const std::map<std::string, ProfileAvatarCatalog::ManifestEntry>& ProfileAvatarCatalog::manifestEntries() {
    return shared().manifestEntries;
}
const std::vector<std::string>& ProfileAvatarCatalog::discoveredPNGFileNames() {
    return shared().discoveredPNGFileNames;
}
const std::unordered_map<std::string, ProfileAvatarCatalog::Avatar>& ProfileAvatarCatalog::avatarsByID() {
    return shared().avatarsByID;
}
const std::vector<ProfileAvatarCatalog::Avatar>& ProfileAvatarCatalog::availableAvatars() {
    return shared().availableAvatars;
}
const std::vector<std::string>& ProfileAvatarCatalog::avatarIDs() {
    return shared().avatarIDs;
}

int64_t ProfileAvatarCatalog::stableIndex(std::string_view seed, int64_t count) {
    return ProfileSessionResolver::stableIndex(seed, count);
}

std::string ProfileAvatarCatalog::resolvedAvatarID(const std::optional<std::string>& avatarID,
                                                   const std::string& seed) {
    return resolvedAvatarID(shared(), avatarID, seed);
}

std::string ProfileAvatarCatalog::resolvedAvatarID(const Contents& contents,
                                                   const std::optional<std::string>& avatarID,
                                                   const std::string& seed) {
    const std::string candidate = trimmingWhitespaceAndNewlines(avatarID.value_or(""));
    if (!candidate.empty() && contents.avatarsByID.contains(candidate)) return candidate;
    if (!contents.availableAvatars.empty()) {
        const auto index = stableIndex(seed, static_cast<int64_t>(contents.avatarIDs.size()));
        return contents.avatarIDs[static_cast<std::size_t>(index)];
    }
    return candidate.empty() ? std::string(kDefaultAvatarID) : candidate;
}

std::string ProfileAvatarCatalog::displayName(std::string_view fileName) {
    std::string base = fs::path(std::string(fileName)).filename().stem().string();
    std::replace(base.begin(), base.end(), '_', ' ');
    std::replace(base.begin(), base.end(), '-', ' ');
    base = separatePairs(
        base, [](char c) { return isLower(c) || isDigit(c); }, isUpper);
    base = separatePairs(base, isLetter, isDigit);
    base = separatePairs(base, isDigit, isLetter);

    std::string result;
    std::istringstream words(base);
    for (std::string word; words >> word;) {
        if (!result.empty()) result += ' ';
        if (text::uppercase(word) == word && text::graphemeCount(word) <= 4) {
            result += word;
        } else {
            const std::string first = text::prefixGraphemes(word, 1);
            result += text::uppercase(first) + text::lowercase(std::string_view(word).substr(first.size()));
        }
    }
    return result.empty() ? std::string("Avatar") : result;
}

}  // namespace quillmoor
