#include "profiles/SFSymbolLoader.h"

#include <algorithm>
#include <fstream>

#include <nlohmann/json.hpp>

#include "foundation/AppLogger.h"
#include "foundation/AppPaths.h"
#include "foundation/Text.h"

namespace quillmoor {

namespace fs = std::filesystem;

namespace {

const AppLogger& logger() {
    static const AppLogger logger(std::string(AppLogger::kSubsystem), "SFSymbolLoader");
    return logger;
}

// The document of one resource, or none when the file is missing (`missing` set) or unreadable.
std::optional<nlohmann::json> readResource(const fs::path& path, bool& missing) {
    std::error_code error;
    missing = !fs::is_regular_file(path, error);
    if (missing) return std::nullopt;
    std::ifstream stream(path, std::ios::binary);
    nlohmann::json document = nlohmann::json::parse(stream, nullptr, false);
    if (!stream || document.is_discarded() || !document.is_object()) return std::nullopt;
    return document;
}

std::string typeName(const nlohmann::json& value) {
    if (value.is_array()) return "Array";
    if (value.is_object()) return "Dictionary";
    if (value.is_string()) return "String";
    if (value.is_boolean()) return "Bool";
    if (value.is_number_integer() || value.is_number_unsigned()) return "Int";
    if (value.is_number()) return "Double";
    return "Null";
}

}  // namespace

const std::optional<fs::path>& SFSymbolLoader::coreGlyphsBundle() {
    static const std::optional<fs::path> bundle = []() -> std::optional<fs::path> {
        const fs::path folder = AppPaths::resourceDirectory() / kSymbolsFolderName;
        std::error_code error;
        if (!fs::is_directory(folder, error)) return std::nullopt;
        return folder;
    }();
    return bundle;
}

const std::vector<std::string>& SFSymbolLoader::symbolNames() {
    static const std::vector<std::string> names = loadSymbolNames(coreGlyphsBundle());
    return names;
}

const std::map<std::string, std::vector<std::string>>& SFSymbolLoader::searchKeywords() {
    static const std::map<std::string, std::vector<std::string>> keywords =
        loadSearchKeywords(coreGlyphsBundle());
    return keywords;
}

std::vector<std::string> SFSymbolLoader::loadSymbolNames(const std::optional<fs::path>& bundle) {
    if (!bundle) {
        logger().error("Symbol folder not found at: " +
                       (AppPaths::resourceDirectory() / kSymbolsFolderName).string());
        return {};
    }
    bool missing = false;
    const std::optional<nlohmann::json> document = readResource(*bundle / kNameAvailabilityFileName, missing);
    if (missing) {
        logger().error("name_availability.json not found in the symbol folder");
        return {};
    }
    if (!document) {
        logger().error("Failed to parse name_availability.json");
        return {};
    }
    const auto symbols = document->find("symbols");
    if (symbols == document->end()) {
        logger().error("'symbols' key not found in name_availability.json");
        return {};
    }
    const bool stringToString =
        symbols->is_object() && std::all_of(symbols->begin(), symbols->end(),
                                            [](const nlohmann::json& value) { return value.is_string(); });
    if (!stringToString) {
        logger().error("'symbols' key is not [String: String], type: " + typeName(*symbols));
        return {};
    }
    std::vector<std::string> names;
    for (const auto& [name, availability] : symbols->items()) {
        if (text::compareNumeric(availability.get<std::string>(), kLatestAvailability) <= 0)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::map<std::string, std::vector<std::string>> SFSymbolLoader::loadSearchKeywords(
    const std::optional<fs::path>& bundle) {
    if (!bundle) {
        logger().error("Symbol folder not found for search keywords");
        return {};
    }
    bool missing = false;
    const std::optional<nlohmann::json> document = readResource(*bundle / kSymbolSearchFileName, missing);
    if (missing) {
        logger().error("symbol_search.json not found in the symbol folder");
        return {};
    }
    std::map<std::string, std::vector<std::string>> keywords;
    bool valid = document.has_value();
    if (valid) {
        for (const auto& [name, words] : document->items()) {
            if (!words.is_array()) {
                valid = false;
                break;
            }
            std::vector<std::string>& list = keywords[name];
            for (const nlohmann::json& word : words) {
                if (!word.is_string()) {
                    valid = false;
                    break;
                }
                list.push_back(word.get<std::string>());
            }
            if (!valid) break;
        }
    }
    if (!valid) {
        logger().error("Failed to parse symbol_search.json");
        return {};
    }
    return keywords;
}

}  // namespace quillmoor
