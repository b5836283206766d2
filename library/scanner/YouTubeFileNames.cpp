#include "library/scanner/YouTubeFileNames.h"

#include <vector>

#include "foundation/Regex.h"
#include "library/scanner/DirectoryParser.h"

namespace quillmoor::DirectoryParser {
namespace {

const Regex& videoIdPattern() {
    static const Regex pattern(R"(\[([a-zA-Z0-9_-]{11})\])");
    return pattern;
}

// Date texts removed from the title, in this order; only the first pattern that matches counts.
const std::vector<Regex>& dateRemovalPatterns() {
    static const std::vector<Regex> patterns{Regex(R"((?<!\d)\d{4}\d{2}\d{2}(?!\d))"),
                                             Regex(R"(\d{4}[-\.]\d{1,2}[-\.]\d{1,2})"),
                                             Regex(R"(\d{1,2}[-/]\d{1,2}[-/]\d{4})")};
    return patterns;
}

std::optional<int64_t> number(const RegexMatch& match, std::size_t group) {
    if (group >= match.groups.size() || !match[group].matched) return std::nullopt;
    return numberOf(match[group].text);
}

std::string removeFirst(const std::string& text, const RegexMatch& match) {
    return text.substr(0, match.offset()) + text.substr(match.offset() + match.length());
}

}  // namespace

const Regex& youtubeCompactDatePattern() {
    static const Regex pattern(R"((?<!\d)(\d{4})(\d{2})(\d{2})(?!\d))");
    return pattern;
}

const Regex& youtubeYearFirstDatePattern() {
    static const Regex pattern(R"((\d{4})[-.](\d{1,2})[-.](\d{1,2}))");
    return pattern;
}

const Regex& youtubeYearLastDatePattern() {
    static const Regex pattern(R"((\d{1,2})[-/](\d{1,2})[-/](\d{4}))");
    return pattern;
}

bool isValidDate(int64_t year, int64_t month, int64_t day) {
    if (year < 1900 || year > 2100 || month < 1 || month > 12 || day < 1 || day > 31) return false;
    if (month == 4 || month == 6 || month == 9 || month == 11) return day <= 30;
    if (month == 2) {
        const bool leap = (year % 400 == 0) || (year % 4 == 0 && year % 100 != 0);
        return day <= (leap ? 29 : 28);
    }
    return true;
}

std::optional<YouTubeDateParseResult> parseDate(std::string_view text, const Regex& pattern,
                                                DateFieldOrder order) {
    const auto match = pattern.firstMatch(text);
    if (!match) return std::nullopt;
    const auto a = number(*match, 1);
    const auto b = number(*match, 2);
    const auto c = number(*match, 3);
    if (!a || !b || !c) return std::nullopt;
    switch (order) {
        case DateFieldOrder::yearMonthDay:
            if (isValidDate(*a, *b, *c)) return YouTubeDateParseResult{*a, *b, *c};
            return std::nullopt;
        case DateFieldOrder::monthDayYear:
            if (isValidDate(*c, *a, *b)) return YouTubeDateParseResult{*c, *a, *b};
            return parseDate(text, pattern, DateFieldOrder::dayMonthYear);
        case DateFieldOrder::dayMonthYear:
            if (isValidDate(*c, *b, *a)) return YouTubeDateParseResult{*c, *b, *a};
            return std::nullopt;
    }
    return std::nullopt;
}

YouTubeFilenameParseResult parseYouTubeFilename(std::string_view fileName) {
    YouTubeFilenameParseResult result;
    std::string name = nameWithoutExtension(fileName);

    const auto ids = videoIdPattern().allMatches(name);
    if (!ids.empty()) {
        result.videoId = ids.back()[1].text;
        name = removeFirst(name, ids.back());
    }

    result.date = parseDate(name, youtubeCompactDatePattern(), DateFieldOrder::yearMonthDay);
    if (!result.date)
        result.date = parseDate(name, youtubeYearFirstDatePattern(), DateFieldOrder::yearMonthDay);
    if (!result.date)
        result.date = parseDate(name, youtubeYearLastDatePattern(), DateFieldOrder::monthDayYear);
    if (result.date) {
        for (const Regex& pattern : dateRemovalPatterns()) {
            if (auto match = pattern.firstMatch(name)) {
                name = removeFirst(name, *match);
                break;
            }
        }
    }

    static const Regex leading(R"(^\s*[-_]+\s*)");
    static const Regex trailing(R"(\s*[-_]+\s*$)");
    static const Regex spaceRuns(R"(\s{2,})");
    static const Regex outerSpace(R"(^\s+|\s+$)");
    name = leading.replaceAll(name, "");
    name = trailing.replaceAll(name, "");
    name = spaceRuns.replaceAll(name, " ");
    result.title = outerSpace.replaceAll(name, "");
    return result;
}

}  // namespace quillmoor::DirectoryParser
