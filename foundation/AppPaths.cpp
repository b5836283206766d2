#include "foundation/AppPaths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace quillmoor {

namespace {

constexpr const char* kFolderName = "Quillmoor";

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::filesystem::path homeDirectory() {
    if (auto home = environment("HOME"); !home.empty()) return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return std::filesystem::temp_directory_path();
}

std::filesystem::path created(std::filesystem::path path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    return path;
}

// The override when set, else the XDG variable (only an absolute path counts, as the XDG rules
// say), else the fallback below the home folder; the last two get the program's folder appended.
std::filesystem::path resolve(const char* overrideVariable, const char* xdgVariable, const char* homeFallback) {
    if (auto overridden = environment(overrideVariable); !overridden.empty()) return created(overridden);
    std::filesystem::path base = environment(xdgVariable);
    if (base.empty() || base.is_relative()) base = homeDirectory() / homeFallback;
    return created(base / kFolderName);
}

}  // namespace

std::filesystem::path AppPaths::dataDirectory() {
    return resolve("QUILLMOOR_DATA_DIR", "XDG_DATA_HOME", ".local/share");
}

std::filesystem::path AppPaths::configDirectory() {
    return resolve("QUILLMOOR_CONFIG_DIR", "XDG_CONFIG_HOME", ".config");
}

std::filesystem::path AppPaths::cacheDirectory() {
    return resolve("QUILLMOOR_CACHE_DIR", "XDG_CACHE_HOME", ".cache");
}

std::filesystem::path AppPaths::logDirectory() {
    return created(cacheDirectory() / "Logs");
}

std::filesystem::path AppPaths::temporaryDirectory() {
    std::error_code error;
    auto path = std::filesystem::temp_directory_path(error);
    return error ? std::filesystem::path("/tmp") : path;
}

std::filesystem::path AppPaths::resourceDirectory() {
    if (auto overridden = environment("QUILLMOOR_RESOURCE_DIR"); !overridden.empty()) return overridden;
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return "/usr/share/quillmoor";
    // <prefix>/bin/quillmoor → <prefix>/share/quillmoor
    return executable.parent_path().parent_path() / "share" / "quillmoor";
}

}  // namespace quillmoor
