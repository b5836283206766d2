#include "foundation/DeviceModelNames.h"

#include <array>
#include <fstream>
#include <nlohmann/json.hpp>
#include <utility>

#include "foundation/AppPaths.h"

namespace quillmoor {

std::optional<std::string> deviceModelDisplayName(std::string_view modelIdentifier) {
    if (modelIdentifier.empty()) return std::nullopt;
    // Built once even when the first callers arrive together.
    static const DeviceModelNameTable table = loadDeviceModelNames();
    if (const auto found = table.find(modelIdentifier); found != table.end()) return found->second;
    return deviceFamilyName(modelIdentifier);
}

DeviceModelNameTable loadDeviceModelNames() {
    DeviceModelNameTable table;
    collectDeviceModelNames(AppPaths::resourceDirectory() / kDeviceModelTableFileName, table);
    return table;
}

void collectDeviceModelNames(const std::filesystem::path& file, DeviceModelNameTable& table) {
    std::ifstream input(file, std::ios::binary);
    if (!input) return;
    const nlohmann::json document = nlohmann::json::parse(input, nullptr, false);
    if (!document.is_object()) return;
    for (const auto& [identifier, name] : document.items()) {
        if (!name.is_string() || identifier.find(',') == std::string::npos) continue;
        table[identifier] = name.get<std::string>();
    }
}

std::optional<std::string> deviceFamilyName(std::string_view modelIdentifier) {
    // Longer Mac prefixes come before "Mac".
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kRules{{
        {"MacBookPro", "MacBook Pro"},
        {"MacBookAir", "MacBook Air"},
        {"MacBook", "MacBook"},
        {"Macmini", "Mac mini"},
        {"MacPro", "Mac Pro"},
        {"iMac", "iMac"},
        {"Mac", "Mac"},
        {"VirtualMac", "Mac (Virtual)"},
        {"iPhone", "iPhone"},
        {"iPad", "iPad"},
        {"iPod", "iPod touch"},
        {"AppleTV", "Apple TV"},
        {"Watch", "Apple Watch"},
        {"RealityDevice", "Apple Vision Pro"},
    }};
    for (const auto& [prefix, name] : kRules) {
        if (modelIdentifier.starts_with(prefix)) return std::string(name);
    }
    return std::nullopt;
}

}  // namespace quillmoor
