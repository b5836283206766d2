#include "library/DropboxLocationConfig.h"

#include <unordered_map>
#include <vector>

#include <unicode/utf8.h>

#include "foundation/Text.h"
#include "library/ConfigJSON.h"
#include "library/FolderPathRules.h"

namespace quillmoor {

namespace {

const char* descriptionOf(DropboxConfigurationError::Kind kind) {
    switch (kind) {
        case DropboxConfigurationError::Kind::invalidFolderPath:
            return "The Dropbox folder cannot contain empty path components, . or .. components, "
                   "backslashes, or "
                   "NUL characters. Edit the folder in Locations.";
        case DropboxConfigurationError::Kind::unsupportedPathRoot:
            return "This Dropbox root selection is unsupported or incomplete. Open Locations and explicitly "
                   "select "
                   "a root.";
        case DropboxConfigurationError::Kind::missingNamespaceID:
            return "This Dropbox root has no namespace ID. Open Locations and explicitly select a root.";
    }
    return "";
}

// The lowercase mapping of Dropbox path comparison: ranges of code points, every `step`-th one
// mapped by adding `delta`.
struct CaseRange {
    char32_t first;
    char32_t last;
    char32_t step;
    int32_t delta;
};

constexpr CaseRange caseRanges[] = {
    {0x0041, 0x005A, 1, 32},    {0x00C0, 0x00D6, 1, 32},    {0x00D8, 0x00DE, 1, 32},
    {0x0100, 0x012E, 2, 1},     {0x0130, 0x0130, 1, -199},  {0x0132, 0x0136, 2, 1},
    {0x0139, 0x0147, 2, 1},     {0x014A, 0x0176, 2, 1},     {0x0178, 0x0178, 1, -121},
    {0x0179, 0x017D, 2, 1},     {0x0181, 0x0181, 1, 210},   {0x0182, 0x0184, 2, 1},
    {0x0186, 0x0186, 1, 206},   {0x0187, 0x0187, 1, 1},     {0x0189, 0x018A, 1, 205},
    {0x018B, 0x018B, 1, 1},     {0x018E, 0x018E, 1, 79},    {0x018F, 0x018F, 1, 202},
    {0x0190, 0x0190, 1, 203},   {0x0191, 0x0191, 1, 1},     {0x0193, 0x0193, 1, 205},
    {0x0194, 0x0194, 1, 207},   {0x0196, 0x0196, 1, 211},   {0x0197, 0x0197, 1, 209},
    {0x0198, 0x0198, 1, 1},     {0x019C, 0x019C, 1, 211},   {0x019D, 0x019D, 1, 213},
    {0x019F, 0x019F, 1, 214},   {0x01A0, 0x01A4, 2, 1},     {0x01A6, 0x01A6, 1, 218},
    {0x01A7, 0x01A7, 1, 1},     {0x01A9, 0x01A9, 1, 218},   {0x01AC, 0x01AC, 1, 1},
    {0x01AE, 0x01AE, 1, 218},   {0x01AF, 0x01AF, 1, 1},     {0x01B1, 0x01B2, 1, 217},
    {0x01B3, 0x01B5, 2, 1},     {0x01B7, 0x01B7, 1, 219},   {0x01B8, 0x01B8, 1, 1},
    {0x01BC, 0x01BC, 1, 1},     {0x01C4, 0x01C4, 1, 2},     {0x01C5, 0x01C5, 1, 1},
    {0x01C7, 0x01C7, 1, 2},     {0x01C8, 0x01C8, 1, 1},     {0x01CA, 0x01CA, 1, 2},
    {0x01CB, 0x01DB, 2, 1},     {0x01DE, 0x01EE, 2, 1},     {0x01F1, 0x01F1, 1, 2},
    {0x01F2, 0x01F4, 2, 1},     {0x01F6, 0x01F6, 1, -97},   {0x01F7, 0x01F7, 1, -56},
    {0x01F8, 0x021E, 2, 1},     {0x0220, 0x0220, 1, -130},  {0x0222, 0x0232, 2, 1},
    {0x023B, 0x023B, 1, 1},     {0x023D, 0x023D, 1, -163},  {0x0241, 0x0241, 1, 83},
    {0x0386, 0x0386, 1, 38},    {0x0388, 0x038A, 1, 37},    {0x038C, 0x038C, 1, 64},
    {0x038E, 0x038F, 1, 63},    {0x0391, 0x03A1, 1, 32},    {0x03A3, 0x03AB, 1, 32},
    {0x03D8, 0x03EE, 2, 1},     {0x03F4, 0x03F4, 1, -60},   {0x03F7, 0x03F7, 1, 1},
    {0x03F9, 0x03F9, 1, -7},    {0x03FA, 0x03FA, 1, 1},     {0x0400, 0x040F, 1, 80},
    {0x0410, 0x042F, 1, 32},    {0x0460, 0x0480, 2, 1},     {0x048A, 0x04BE, 2, 1},
    {0x04C1, 0x04CD, 2, 1},     {0x04D0, 0x04F8, 2, 1},     {0x0500, 0x050E, 2, 1},
    {0x0531, 0x0556, 1, 48},    {0x10A0, 0x10C5, 1, 7264},  {0x1E00, 0x1E94, 2, 1},
    {0x1EA0, 0x1EF8, 2, 1},     {0x1F08, 0x1F0F, 1, -8},    {0x1F18, 0x1F1D, 1, -8},
    {0x1F28, 0x1F2F, 1, -8},    {0x1F38, 0x1F3F, 1, -8},    {0x1F48, 0x1F4D, 1, -8},
    {0x1F59, 0x1F5F, 2, -8},    {0x1F68, 0x1F6F, 1, -8},    {0x1F88, 0x1F8F, 1, -8},
    {0x1F98, 0x1F9F, 1, -8},    {0x1FA8, 0x1FAF, 1, -8},    {0x1FB8, 0x1FB9, 1, -8},
    {0x1FBA, 0x1FBB, 1, -74},   {0x1FBC, 0x1FBC, 1, -9},    {0x1FC8, 0x1FCB, 1, -86},
    {0x1FCC, 0x1FCC, 1, -9},    {0x1FD8, 0x1FD9, 1, -8},    {0x1FDA, 0x1FDB, 1, -100},
    {0x1FE8, 0x1FE9, 1, -8},    {0x1FEA, 0x1FEB, 1, -112},  {0x1FEC, 0x1FEC, 1, -7},
    {0x1FF8, 0x1FF9, 1, -128},  {0x1FFA, 0x1FFB, 1, -126},  {0x1FFC, 0x1FFC, 1, -9},
    {0x2126, 0x2126, 1, -7517}, {0x212A, 0x212A, 1, -8383}, {0x212B, 0x212B, 1, -8262},
    {0x2160, 0x216F, 1, 16},    {0x24B6, 0x24CF, 1, 26},    {0x2C00, 0x2C2E, 1, 48},
    {0x2C80, 0x2CE2, 2, 1},     {0xFF21, 0xFF3A, 1, 32},    {0x10400, 0x10427, 1, 40},
};

// Built once, on first use, and shared.
const std::unordered_map<char32_t, char32_t>& lowercaseTable() {
    static const std::unordered_map<char32_t, char32_t> table = [] {
        std::unordered_map<char32_t, char32_t> map;
        for (const CaseRange& range : caseRanges) {
            for (char32_t c = range.first; c <= range.last; c += range.step) {
                map.emplace(c, static_cast<char32_t>(static_cast<int32_t>(c) + range.delta));
            }
        }
        return map;
    }();
    return table;
}

std::string mapLowercase(std::string_view text) {
    const auto& table = lowercaseTable();
    std::string out;
    out.reserve(text.size());
    int32_t i = 0;
    const int32_t length = static_cast<int32_t>(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    while (i < length) {
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) {
            out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
            continue;
        }
        if (auto it = table.find(static_cast<char32_t>(c)); it != table.end())
            c = static_cast<UChar32>(it->second);
        uint8_t buffer[U8_MAX_LENGTH];
        int32_t written = 0;
        UBool error = false;
        U8_APPEND(buffer, written, U8_MAX_LENGTH, c, error);
        (void)error;
        out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(written));
    }
    return out;
}

}  // namespace

DropboxConfigurationError::DropboxConfigurationError(Kind kind)
    : std::runtime_error(descriptionOf(kind)), kind_(kind) {}

void DropboxPathRoot::validate() const {
    switch (kind) {
        case Case::home:
            return;
        case Case::root:
        case Case::namespace_:
            if (!namespaceID || namespaceID->empty()) {
                throw DropboxConfigurationError(DropboxConfigurationError::Kind::missingNamespaceID);
            }
            return;
        case Case::unsupported:
            throw DropboxConfigurationError(DropboxConfigurationError::Kind::unsupportedPathRoot);
    }
}

DropboxPathRoot DropboxPathRoot::fromJSON(const nlohmann::json& object) {
    auto mode = object.is_object() ? config_json::string(object, "mode") : std::nullopt;
    auto id = object.is_object() ? config_json::string(object, "namespaceID") : std::nullopt;
    if (mode == "home") return home();
    const bool hasID = id && !id->empty();
    if (mode == "root" && hasID) return root(*id);
    if (mode == "namespace" && hasID) return sharedNamespace(*id);
    return unsupported(std::move(mode), std::move(id));
}

nlohmann::json DropboxPathRoot::toJSON() const {
    nlohmann::json object = nlohmann::json::object();
    switch (kind) {
        case Case::home:
            object["mode"] = "home";
            break;
        case Case::root:
            object["mode"] = "root";
            object["namespaceID"] = namespaceID.value_or("");
            break;
        case Case::namespace_:
            object["mode"] = "namespace";
            object["namespaceID"] = namespaceID.value_or("");
            break;
        case Case::unsupported:
            config_json::putOptional(object, "mode", mode);
            config_json::putOptional(object, "namespaceID", namespaceID);
            break;
    }
    return object;
}

std::optional<DropboxLocationConfig> DropboxLocationConfig::fromJSON(const nlohmann::json& object) {
    using namespace config_json;
    if (!object.is_object()) return std::nullopt;
    auto id = uuid(object, "id");
    auto displayName = string(object, "displayName");
    auto accountID = string(object, "accountID");
    if (!id || !displayName || !accountID) return std::nullopt;
    DropboxLocationConfig config;
    config.id = *id;
    config.displayName = *displayName;
    config.accountID = *accountID;
    config.accountDisplayName = string(object, "accountDisplayName").value_or("");
    config.accountEmail = string(object, "accountEmail").value_or("");
    if (auto it = object.find("pathRoot"); it != object.end())
        config.pathRoot = DropboxPathRoot::fromJSON(*it);
    config.rootPath = canonicalFolderForm(string(object, "rootPath").value_or(""));
    config.rootIsTeam = boolean(object, "rootIsTeam").value_or(false);
    config.rootNamespaceID = string(object, "rootNamespaceID");
    config.homeNamespaceID = string(object, "homeNamespaceID");
    return config;
}

nlohmann::json DropboxLocationConfig::toJSON() const {
    nlohmann::json object = nlohmann::json::object();
    object["id"] = id;
    object["displayName"] = displayName;
    object["accountID"] = accountID;
    object["accountDisplayName"] = accountDisplayName;
    object["accountEmail"] = accountEmail;
    object["pathRoot"] = pathRoot.toJSON();
    object["rootPath"] = rootPath;
    object["rootIsTeam"] = rootIsTeam;
    config_json::putOptional(object, "rootNamespaceID", rootNamespaceID);
    config_json::putOptional(object, "homeNamespaceID", homeNamespaceID);
    return object;
}

std::string DropboxLocationConfig::rootSummary() const {
    const std::string& account = accountEmail.empty() ? accountDisplayName : accountEmail;
    const std::string folder = rootPath.empty() ? "/" : rootPath;
    std::string label;
    switch (pathRoot.kind) {
        case DropboxPathRoot::Case::root:
            label = "team space";
            break;
        case DropboxPathRoot::Case::namespace_:
            label = "shared folder";
            break;
        case DropboxPathRoot::Case::unsupported:
            label = "root selection needs repair";
            break;
        case DropboxPathRoot::Case::home:
            if (rootIsTeam) label = "member folder";
            break;
    }
    std::string summary = account + " — ";
    if (!label.empty()) summary += label + " ";
    return summary + folder;
}

std::string normalizedDropboxRootPath(std::string_view path) {
    std::string canonical = canonicalFolderForm(path);
    const std::string_view folder =
        canonical.empty() ? std::string_view{} : std::string_view(canonical).substr(1);
    if (hasInvalidFolderComponents(folder) || path.find('\0') != std::string_view::npos) {
        throw DropboxConfigurationError(DropboxConfigurationError::Kind::invalidFolderPath);
    }
    return canonical;
}

std::string dropboxComparisonKey(std::string_view path, bool trimmingLastComponent) {
    const std::string normalized = text::nfc(path);
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t slash = normalized.find('/', start);
        parts.push_back(
            normalized.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    std::string joined;
    for (size_t i = 0; i < parts.size(); ++i) {
        std::string& part = parts[i];
        if (i + 1 < parts.size() || trimmingLastComponent) {
            while (!part.empty() && part.back() == ' ') part.pop_back();
        }
        if (i > 0) joined += '/';
        joined += part;
    }
    return text::nfc(mapLowercase(joined));
}

}  // namespace quillmoor
