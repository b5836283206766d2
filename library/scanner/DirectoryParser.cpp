#include "library/scanner/DirectoryParser.h"

#include <unicode/uchar.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "foundation/Regex.h"
#include "foundation/Text.h"
#include "foundation/WhitespaceTrimming.h"
#include "library/LocationIdentifier.h"

namespace quillmoor::DirectoryParser {
namespace {

// Every pattern is a constant; one that fails to compile throws from its first use, which is a
// programming error that ends the process.
const Regex& yearInParentheses() {
    static const Regex regex(R"(^(.+?)\s*\((\d{4})\)\s*$)");
    return regex;
}
const Regex& yearAnywhere() {
    static const Regex regex(R"(\((\d{4})\))");
    return regex;
}
const Regex& leadingDashOrColon() {
    static const Regex regex("^[-\u2013\u2014:]\\s*");
    return regex;
}
const Regex& dottedRelease() {
    static const Regex regex(R"(^(.+?)\.(\d{4})(?:\.|$))");
    return regex;
}
const Regex& trailingArticle() {
    static const Regex regex(R"(^(.+),\s+(The|A|An)$)", Regex::caseInsensitive);
    return regex;
}
const Regex& leadingNumberAndDash() {
    static const Regex regex("^\\d{1,2}\\s*[-\u2013\u2014]\\s*(.+)$");
    return regex;
}
const Regex& imdbIdPattern() {
    static const Regex regex(R"(tt\d+)");
    return regex;
}
const Regex& trackWithSeparator() {
    static const Regex regex(R"(^(\d{1,3})\s*[-\.]\s*(.+)$)");
    return regex;
}
const Regex& trackWithSpace() {
    static const Regex regex(R"(^(\d{1,3})\s+(.+)$)");
    return regex;
}
const Regex& andWord() {
    static const Regex regex(" and ", Regex::caseInsensitive);
    return regex;
}
const Regex& seasonShort() {
    static const Regex regex(R"(s(\d{1,2}))");
    return regex;
}
const Regex& seasonLong() {
    static const Regex regex(R"(season\s*(\d{1,2}))");
    return regex;
}
const Regex& seasonEpisodeSE() {
    static const Regex regex(R"(s(\d{1,2})e(\d{1,3})(?:-\d{1,3})?)");
    return regex;
}
const Regex& seasonEpisodeBareE() {
    static const Regex regex(R"((?<![a-zA-Z])(\d{1,2})e(\d{2,3})(?:-\d{1,3})?(?:\b|$))");
    return regex;
}
const Regex& episodeOnlyE() {
    static const Regex regex(R"(\be(\d{1,3})(?:-\d{1,3})?\b)");
    return regex;
}
const Regex& seasonEpisodeX() {
    static const Regex regex(R"((?<!\d)(\d{1,2})x(\d{1,3})(?:-\d{1,3})?(?!\d))");
    return regex;
}
const Regex& episodeOfCount() {
    static const Regex regex(R"((?<!\d)(\d{1,2})of\d{1,2}(?!\d))");
    return regex;
}
const Regex& seasonCodedEpisode() {
    static const Regex regex(R"(\b(\d{3,4})\b)");
    return regex;
}
const Regex& bareEpisode() {
    static const Regex regex(R"(\b(\d{1,3})\b)");
    return regex;
}
const Regex& partNumberPattern() {
    static const Regex regex(R"((?:part|cd|dis[ck])[\s._]*(\d+)|\[cd(\d+)\])", Regex::caseInsensitive);
    return regex;
}

bool isHorizontalSpace(int32_t scalar) {
    return scalar == '\t' || u_charType(scalar) == U_SPACE_SEPARATOR;
}

std::string captured(const RegexMatch& match, std::size_t group) {
    return group < match.groups.size() && match[group].matched ? match[group].text : std::string();
}

std::string articleInverted(std::string_view text) {
    if (auto match = trailingArticle().firstMatch(text))
        return captured(*match, 2) + " " + captured(*match, 1);
    return std::string(text);
}

bool containsEqual(const std::vector<std::string>& list, std::string_view value) {
    for (const auto& element : list)
        if (text::canonicallyEqual(element, value)) return true;
    return false;
}

void appendUnique(std::vector<std::string>& list, std::string value) {
    if (!containsEqual(list, value)) list.push_back(std::move(value));
}

std::string lastComponent(std::string_view path) {
    return std::filesystem::path(std::string(path)).filename().string();
}

// True when `directory` lies strictly inside `root` (both standardized).
bool isBelowRoot(const std::string& directory, const std::string& root) {
    if (root.empty() || root == "/") return !directory.empty() && directory != "/";
    return directory.size() > root.size() && directory.compare(0, root.size(), root) == 0 &&
           directory[root.size()] == '/';
}

std::string decodedSidecar(const std::string& bytes) {
    if (text::isValidUTF8(bytes)) return bytes;
    if (auto latin1 = text::decode(bytes, "ISO-8859-1")) return *latin1;
    return text::makeValidUTF8(bytes);
}

}  // namespace

std::optional<int> numberOf(std::string_view capture) {
    if (!capture.empty() && capture.front() == '+') {
        capture.remove_prefix(1);
        if (!capture.empty() && capture.front() == '-') return std::nullopt;
    }
    if (capture.empty()) return std::nullopt;
    int value = 0;
    auto [end, error] = std::from_chars(capture.data(), capture.data() + capture.size(), value);
    if (error != std::errc() || end != capture.data() + capture.size()) return std::nullopt;
    return value;
}

std::string trimHorizontal(std::string_view text) {
    return trimmingCharacters(text, isHorizontalSpace);
}

std::string nameWithoutExtension(std::string_view name) {
    auto dot = name.rfind('.');
    return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

std::vector<std::string> titleVariants(std::string_view primary, std::optional<std::string_view> secondary,
                                       std::optional<std::string_view> tertiary) {
    std::string p = articleInverted(primary);
    std::optional<std::string> s = secondary ? std::optional(articleInverted(*secondary)) : std::nullopt;
    std::optional<std::string> t = tertiary ? std::optional(articleInverted(*tertiary)) : std::nullopt;

    std::vector<std::string> titles{p};
    if (s) {
        appendUnique(titles, *s);
        if (auto match = leadingNumberAndDash().firstMatch(*s)) {
            std::string rest = articleInverted(trimHorizontal(captured(*match, 1)));
            if (!rest.empty()) appendUnique(titles, rest);
            if (t) {
                appendUnique(titles, *t + " " + rest);
                appendUnique(titles, *t);
            }
        } else if (t) {
            appendUnique(titles, *t);
        }
    } else if (t) {
        appendUnique(titles, *t);
    }

    std::vector<std::string> extras;
    auto addExtra = [&](std::string form) {
        if (!containsEqual(titles, form) && !containsEqual(extras, form)) extras.push_back(std::move(form));
    };
    for (const auto& title : titles) {
        if (andWord().contains(title)) addExtra(andWord().replaceAll(title, " & "));
        if (title.find(" & ") != std::string::npos) {
            std::string form;
            std::string_view rest = title;
            for (auto at = rest.find(" & "); at != std::string_view::npos; at = rest.find(" & ")) {
                form.append(rest.substr(0, at)).append(" and ");
                rest.remove_prefix(at + 3);
            }
            form.append(rest);
            addExtra(std::move(form));
        }
    }
    titles.insert(titles.end(), std::make_move_iterator(extras.begin()),
                  std::make_move_iterator(extras.end()));
    return titles;
}

ParsedMovieName parseMovieName(std::string_view rawName) {
    const std::string name = text::makeValidUTF8(rawName);
    ParsedMovieName result;
    if (auto match = yearInParentheses().firstMatch(name)) {
        result.titles = titleVariants(trimHorizontal(captured(*match, 1)));
        result.year = numberOf(captured(*match, 2));
        return result;
    }
    if (auto match = yearAnywhere().firstMatch(name)) {
        result.year = numberOf(captured(*match, 1));
        std::string before = trimHorizontal(std::string_view(name).substr(0, match->offset()));
        std::string after = trimHorizontal(std::string_view(name).substr(match->offset() + match->length()));
        if (auto head = leadingDashOrColon().firstMatch(after)) after.erase(head->offset(), head->length());
        if (!after.empty())
            result.titles = titleVariants(before + " " + after, after, before);
        else
            result.titles = titleVariants(before);
        return result;
    }
    if (auto match = dottedRelease().firstMatch(name)) {
        std::string title = captured(*match, 1);
        for (char& c : title)
            if (c == '.') c = ' ';
        title = trimHorizontal(title);
        if (!title.empty()) {
            result.titles = titleVariants(title);
            result.year = numberOf(captured(*match, 2));
            return result;
        }
    }
    result.titles = titleVariants(trimHorizontal(name));
    return result;
}

std::optional<std::string> findIMDbId(std::string_view directoryPath) {
    std::error_code error;
    std::filesystem::directory_iterator entries(std::filesystem::path(std::string(directoryPath)), error);
    if (error) return std::nullopt;
    for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) return std::nullopt;
        const std::filesystem::path& path = it->path();
        std::string fileName = path.filename().string();
        if (fileName.empty() || fileName.front() == '.') continue;
        std::string extension = path.extension().string();
        if (extension.size() < 2 || text::lowercase(std::string_view(extension).substr(1)) != "nfo") continue;
        std::ifstream file(path, std::ios::binary);
        if (!file) continue;
        std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (file.bad()) continue;
        if (auto match = imdbIdPattern().firstMatch(decodedSidecar(bytes))) return match->text();
    }
    return std::nullopt;
}

ParsedMovieName parseMovieInfo(std::string_view filePath, const MovieInfoScope& scope) {
    const std::filesystem::path file{std::string(filePath)};
    const std::string root = standardizedPath(scope.locationRoot.empty() ? "/" : scope.locationRoot);
    const std::string parent = standardizedPath(file.parent_path().string());
    auto sidecarId = [&](const std::string& directory) {
        return scope.readSidecars ? findIMDbId(directory) : std::nullopt;
    };

    // A file loose in the root: the root folder's name says nothing about this one file.
    if (!isBelowRoot(parent, root)) return parseMovieName(nameWithoutExtension(file.filename().string()));

    ParsedMovieName result = parseMovieName(lastComponent(parent));
    if (result.year) {
        result.imdbId = sidecarId(parent);
        return result;
    }
    const std::string grandparent = standardizedPath(std::filesystem::path(parent).parent_path().string());
    if (isBelowRoot(grandparent, root)) {
        ParsedMovieName outer = parseMovieName(lastComponent(grandparent));
        if (outer.year) {
            outer.imdbId = sidecarId(grandparent);
            if (!outer.imdbId) outer.imdbId = sidecarId(parent);
            return outer;
        }
    }
    result.imdbId = sidecarId(parent);
    return result;
}

ParsedShowName parseShowName(std::string_view rawName) {
    const std::string name = text::makeValidUTF8(rawName);
    if (auto match = yearInParentheses().firstMatch(name))
        return {trimHorizontal(captured(*match, 1)), numberOf(captured(*match, 2))};
    return {trimHorizontal(name), std::nullopt};
}

ParsedTrackName parseTrackNumber(std::string_view fileName) {
    const std::string name = trimHorizontal(nameWithoutExtension(text::makeValidUTF8(fileName)));
    for (const Regex* pattern : {&trackWithSeparator(), &trackWithSpace()}) {
        if (auto match = pattern->firstMatch(name)) {
            std::string title = trimHorizontal(captured(*match, 2));
            if (!title.empty()) return {numberOf(captured(*match, 1)), std::move(title)};
        }
    }
    return {std::nullopt, name};
}

std::optional<int> parseSeasonNumber(std::string_view folderName) {
    const std::string lower = text::lowercase(folderName);
    if (auto match = seasonShort().firstMatch(lower)) return numberOf(captured(*match, 1));
    if (auto match = seasonLong().firstMatch(lower)) return numberOf(captured(*match, 1));
    return std::nullopt;
}

ParsedSeasonEpisode parseSeasonEpisode(std::string_view fileName) {
    const std::string lower = text::lowercase(fileName);
    if (auto match = seasonEpisodeSE().firstMatch(lower))
        return {numberOf(captured(*match, 1)), numberOf(captured(*match, 2))};
    if (auto match = seasonEpisodeBareE().firstMatch(lower)) {
        ParsedSeasonEpisode result{numberOf(captured(*match, 1)), numberOf(captured(*match, 2))};
        if (result.season && result.episode) return result;
    }
    if (auto match = episodeOnlyE().firstMatch(lower)) return {std::nullopt, numberOf(captured(*match, 1))};
    if (auto match = seasonEpisodeX().firstMatch(lower))
        return {numberOf(captured(*match, 1)), numberOf(captured(*match, 2))};
    if (auto match = episodeOfCount().firstMatch(lower)) return {std::nullopt, numberOf(captured(*match, 1))};
    return {};
}

std::optional<int> parseEpisodeNumber(std::string_view fileName, int season) {
    const std::string name = nameWithoutExtension(text::makeValidUTF8(fileName));
    for (const auto& match : seasonCodedEpisode().allMatches(name)) {
        auto value = numberOf(captured(match, 1));
        if (value && *value / 100 == season && *value % 100 > 0) return *value % 100;
    }
    for (const auto& match : bareEpisode().allMatches(name)) {
        auto value = numberOf(captured(match, 1));
        if (value && *value > 0) return value;
    }
    return std::nullopt;
}

std::optional<int> parsePartNumber(std::string_view name) {
    auto match = partNumberPattern().firstMatch(text::makeValidUTF8(name));
    if (!match) return std::nullopt;
    if ((*match)[1].matched) {
        if (auto number = numberOf(captured(*match, 1))) return number;
    }
    return numberOf(captured(*match, 2));
}

}  // namespace quillmoor::DirectoryParser
