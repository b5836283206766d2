#include "foundation/SharedUtilities.h"

#include <pwd.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <utility>

#include "foundation/SystemLog.h"

namespace quillmoor {
namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::optional<std::filesystem::path> homeDirectory() {
    if (auto home = environment("HOME"); !home.empty()) return std::filesystem::path(home);
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir) {
        return std::filesystem::path(entry->pw_dir);
    }
    return std::nullopt;
}

std::vector<std::filesystem::path> userDirectory(const char* overrideVariable, const char* xdgVariable,
                                                 const char* homeRelative) {
    if (auto overridden = environment(overrideVariable); !overridden.empty()) return {overridden};
    if (std::filesystem::path xdg = environment(xdgVariable); !xdg.empty() && xdg.is_absolute()) return {xdg};
    if (auto home = homeDirectory()) return {*home / homeRelative};
    return {};
}

std::vector<std::string> components(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(path.lexically_normal(), error);
    if (error) resolved = path.lexically_normal();
    std::vector<std::string> parts;
    for (const auto& part : resolved) {
        if (!part.empty()) parts.push_back(part.string());  // a trailing separator adds an empty part
    }
    return parts;
}

}  // namespace

std::vector<std::filesystem::path> systemDirectories(SearchPathDirectory directory, SearchPathDomainMask domain) {
    if (domain != SearchPathDomainMask::userDomainMask) return {};
    switch (directory) {
        case SearchPathDirectory::applicationSupport:
            return userDirectory("QUILLMOOR_DATA_DIR", "XDG_DATA_HOME", ".local/share");
        case SearchPathDirectory::caches:
            return userDirectory("QUILLMOOR_CACHE_DIR", "XDG_CACHE_HOME", ".cache");
    }
    return {};
}

std::filesystem::path directoryURL(SearchPathDirectory directory, SearchPathDomainMask domain,
                                   std::string_view fallbackName, const DirectoryLookup& lookup) {
    std::vector<std::filesystem::path> found = lookup(directory, domain);
    if (!found.empty()) return found.front();

    std::filesystem::path fallback =
        std::filesystem::temp_directory_path() / "QuillmoorFallback" / std::filesystem::path(fallbackName);
    static const SystemLog log("com.obrik.Quillmoor", "FileManager");
    log.write(SystemLogType::error, "FileManager returned no URL for SearchPathDirectory rawValue=" +
                                        std::to_string(static_cast<unsigned long>(directory)) + "; falling back to " +
                                        fallback.string());
    std::filesystem::create_directories(fallback);  // throws filesystem_error
    return fallback;
}

std::string formatDuration(double seconds) {
    if (!std::isfinite(seconds)) return "0:00";
    // Truncate toward zero, then format the magnitude.
    const double truncated = std::trunc(seconds);
    const bool negative = truncated < 0;
    const double magnitude = std::fabs(truncated);
    const auto total = magnitude >= 9.2e18 ? 9'200'000'000'000'000'000ULL : static_cast<unsigned long long>(magnitude);
    char text[64];
    if (total < 3600) {
        std::snprintf(text, sizeof text, "%s%llu:%02llu", negative ? "-" : "", total / 60, total % 60);
    } else {
        std::snprintf(text, sizeof text, "%s%llu:%02llu:%02llu", negative ? "-" : "", total / 3600,
                      (total % 3600) / 60, total % 60);
    }
    return text;
}

bool isURLInside(const std::filesystem::path& candidate, const std::filesystem::path& container) {
    const std::vector<std::string> inner = components(candidate);
    const std::vector<std::string> outer = components(container);
    if (outer.size() > inner.size()) return false;
    for (std::size_t i = 0; i < outer.size(); ++i) {
        if (outer[i] != inner[i]) return false;
    }
    return true;
}

}  // namespace quillmoor
