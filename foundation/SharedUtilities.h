#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmoor {

// Kinds of system directories. The values are those the log line reports.
enum class SearchPathDirectory : unsigned long {
    caches = 13,
    applicationSupport = 14,
};

enum class SearchPathDomainMask : unsigned long {
    userDomainMask = 1,
    localDomainMask = 2,
};

// The directories of a kind in the domains, first choice first (empty when the system has none).
using DirectoryLookup = std::function<std::vector<std::filesystem::path>(SearchPathDirectory, SearchPathDomainMask)>;

// This system's answer: in the user domain, application support is QUILLMOOR_DATA_DIR, else
// $XDG_DATA_HOME, else ~/.local/share; caches are QUILLMOOR_CACHE_DIR, else $XDG_CACHE_HOME, else
// ~/.cache. Other domains have none.
std::vector<std::filesystem::path> systemDirectories(SearchPathDirectory directory, SearchPathDomainMask domain);

// The first directory of the kind (not created here). When the system has none, the folder
// `fallbackName` inside "QuillmoorFallback" in the temporary directory, created with its parents
// and logged at error level. Throws std::filesystem::filesystem_error when it cannot be created.
std::filesystem::path directoryURL(SearchPathDirectory directory, SearchPathDomainMask domain,
                                   std::string_view fallbackName, const DirectoryLookup& lookup = systemDirectories);

// Clock-style duration: "m:ss" below an hour, "h:mm:ss" from an hour on (hours unbounded).
// Fractions are truncated; negative durations get a leading "-"; infinity and NaN give "0:00".
std::string formatDuration(double seconds);

// Whether `candidate` lies inside `container` (or is it), after removing "." and ".." and
// resolving symbolic links in both; compared path component by path component.
bool isURLInside(const std::filesystem::path& candidate, const std::filesystem::path& container);

}  // namespace quillmoor
