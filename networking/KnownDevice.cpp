#include "networking/KnownDevice.h"

#include <algorithm>
#include <array>
#include <utility>

#include "foundation/Text.h"
#include "foundation/WhitespaceTrimming.h"

namespace quillmoor {

std::string KnownDevice::iconName() const {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kPrefixes{{
        {"iphone", "iphone"},
        {"ipad", "ipad"},
        {"ipod", "ipodtouch"},
        {"apple tv", "appletv"},
        {"apple watch", "applewatch"},
        {"apple vision", "visionpro"},
        {"macbook", "laptopcomputer"},
        {"mac mini", "macmini"},
        {"mac pro", "macpro.gen3"},
        {"mac studio", "macstudio"},
        {"imac", "desktopcomputer"},
        {"mac", "desktopcomputer"},
    }};
    const std::string type = text::lowercase(deviceType);
    for (const auto& [prefix, icon] : kPrefixes) {
        if (type.starts_with(prefix)) return std::string(icon);
    }
    return "laptopcomputer";
}

const std::string& KnownDevice::displayName() const {
    if (alias && !alias->empty()) return *alias;
    return name;
}

std::vector<std::string> KnownDevice::normalizedStringList(const std::vector<std::string>& values) {
    std::vector<std::string> result;
    result.reserve(values.size());
    for (const std::string& value : values) {
        std::string trimmed = trimmingWhitespaceAndNewlines(value);
        if (!trimmed.empty()) result.push_back(std::move(trimmed));
    }
    std::sort(result.begin(), result.end());
    result.erase(std::unique(result.begin(), result.end()), result.end());
    return result;
}

}  // namespace quillmoor
