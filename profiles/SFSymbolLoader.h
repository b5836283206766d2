#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillmoor {

// The icon names that icon pickers may offer, with search keywords per name. They come from the
// symbol list shipped in the program's resources (folder "Symbols"): "name_availability.json"
// holds {"symbols": {name: availability}} and "symbol_search.json" {name: [keywords]}. Names
// whose availability orders after "2024" are never offered. Read once per process; safe from
// any thread.
class SFSymbolLoader {
  public:
    SFSymbolLoader() = delete;

    static constexpr const char* kSymbolsFolderName = "Symbols";
    static constexpr const char* kNameAvailabilityFileName = "name_availability.json";
    static constexpr const char* kSymbolSearchFileName = "symbol_search.json";
    static constexpr const char* kLatestAvailability = "2024";

    // The symbol folder of the program's resources; none when it does not exist.
    static const std::optional<std::filesystem::path>& coreGlyphsBundle();
    // Sorted in code-point order; empty on any failure.
    static const std::vector<std::string>& symbolNames();
    // Empty on any failure.
    static const std::map<std::string, std::vector<std::string>>& searchKeywords();

    // The same, read from a given folder (none: absent), logging each failure.
    static std::vector<std::string> loadSymbolNames(const std::optional<std::filesystem::path>& bundle);
    static std::map<std::string, std::vector<std::string>> loadSearchKeywords(
        const std::optional<std::filesystem::path>& bundle);
};

}  // namespace quillmoor
