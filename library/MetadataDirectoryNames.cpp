#include "library/MetadataDirectoryNames.h"

#include <regex>

#include "foundation/Text.h"
#include "foundation/WhitespaceTrimming.h"

namespace quillmoor {

MovieDirectoryName parseMovieDirectoryName(std::string_view name) {
    static const std::regex parenthesised(R"(^(.*?)\s*\((\d{4})\))");
    static const std::regex dotted(R"(^([^ ]+?)\.(\d{4})(\.|$))");
    const std::string text(name);
    std::smatch match;
    MovieDirectoryName parsed;
    if (std::regex_search(text, match, parenthesised)) {
        parsed.titles.push_back(trimmingWhitespaceAndNewlines(match[1].str()));
        parsed.year = std::stoll(match[2].str());
        return parsed;
    }
    if (std::regex_search(text, match, dotted)) {
        std::string spaced = match[1].str();
        for (char& c : spaced) {
            if (c == '.') c = ' ';
        }
        parsed.titles.push_back(spaced);
        if (spaced != match[1].str()) parsed.titles.push_back(match[1].str());
        parsed.year = std::stoll(match[2].str());
        return parsed;
    }
    parsed.titles.push_back(trimmingWhitespaceAndNewlines(text));
    return parsed;
}

std::optional<int64_t> parseSeasonNumber(std::string_view name) {
    static const std::regex shortForm(R"(s(\d{1,2}))");
    static const std::regex longForm(R"(season\s*(\d{1,2}))");
    const std::string lowered = text::lowercase(name);
    std::smatch match;
    if (std::regex_search(lowered, match, shortForm) || std::regex_search(lowered, match, longForm)) {
        return std::stoll(match[1].str());
    }
    return std::nullopt;
}

}  // namespace quillmoor
