// Removal of cached metadata when catalogue items are deleted.

#include <algorithm>
#include <filesystem>
#include <set>

#include <nlohmann/json.hpp>

#include "foundation/Text.h"
#include "library/MetadataDirectoryNames.h"
#include "library/ProviderManager.h"

namespace quillmoor {
namespace {

// ["A", "B"], each title quoted and escaped as a string literal.
std::string titleList(const std::vector<std::string>& titles) {
    std::string out = "[";
    for (std::size_t i = 0; i < titles.size(); ++i) {
        if (i) out += ", ";
        out += nlohmann::json(titles[i]).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return out + "]";
}

}  // namespace

void ProviderManager::clearMovieCacheEntries(const std::optional<std::string>& tmdbId,
                                             const std::optional<std::string>& omdbId,
                                             const std::vector<std::string>& filePaths) {
    if (tmdbId || omdbId) metadataCache_->remove(movieDetailsKey(tmdbId, omdbId));
    std::set<std::string> removed;
    for (const auto& path : filePaths) {
        const std::filesystem::path folder = std::filesystem::path(path).parent_path();
        MovieDirectoryName parsed = parseMovieDirectoryName(folder.filename().string());
        if (!parsed.year) {
            MovieDirectoryName outer = parseMovieDirectoryName(folder.parent_path().filename().string());
            if (outer.year) parsed = std::move(outer);
        }
        logger_.info("Cache clear for file: " + path + " → parsed titles: " + titleList(parsed.titles) +
                     ", year: " + (parsed.year ? std::to_string(*parsed.year) : std::string("nil")));
        for (const auto& title : parsed.titles) {
            const std::string key = movieSearchKey(title, parsed.year);
            if (removed.insert(key).second) metadataCache_->remove(key);
        }
    }
}

void ProviderManager::clearShowCacheEntries(const std::optional<std::string>& tmdbId,
                                            const std::optional<std::string>& omdbId,
                                            const std::string& dbTitle,
                                            const std::vector<std::string>& filePaths) {
    if (tmdbId || omdbId) metadataCache_->remove(showDetailsKey(tmdbId, omdbId));
    std::vector<std::string> names{text::lowercase(dbTitle)};
    for (const auto& path : filePaths) {
        std::vector<std::string> components;
        for (const auto& component : std::filesystem::path(path)) {
            if (!component.empty()) components.push_back(component.string());
        }
        for (std::size_t i = 1; i < components.size(); ++i) {
            if (!parseSeasonNumber(components[i])) continue;
            const std::string name = text::lowercase(components[i - 1]);
            if (std::find(names.begin(), names.end(), name) == names.end()) {
                names.push_back(name);
                logger_.info("Cache clear: extracted show name '" + name + "' from file: " + path);
            }
            break;
        }
    }
    // The show search stores its answers under the title and year the scanner passed: the name
    // without a year, and the title and year a folder name such as "Show (2008)" carries.
    std::set<std::string> keys;
    for (const auto& name : names) {
        keys.insert(showSearchKey(name, std::nullopt));
        const MovieDirectoryName parsed = parseMovieDirectoryName(name);
        for (const auto& title : parsed.titles) keys.insert(showSearchKey(title, parsed.year));
    }
    for (const auto& key : keys) metadataCache_->remove(key);
}

}  // namespace quillmoor
