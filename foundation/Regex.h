#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uversion.h>

#include "foundation/RegexError.h"

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace quillmoor {

// One match of a Regex. Offsets are byte offsets into the searched text (into its repaired form
// when the text was not valid UTF-8). Group 0 is the whole match.
struct RegexMatch {
    struct Group {
        bool matched = false;
        std::size_t offset = 0;
        std::size_t length = 0;
        std::string text;
    };
    std::vector<Group> groups;

    const Group& operator[](std::size_t index) const { return groups.at(index); }
    std::size_t offset() const { return groups.at(0).offset; }
    std::size_t length() const { return groups.at(0).length; }
    const std::string& text() const { return groups.at(0).text; }
};

// A compiled regular expression in ICU syntax (look-behind, \b, Unicode classes and properties),
// over UTF-8 text. Compiled once; copies share the compiled pattern, and every method is safe from
// any thread. Patterns that come from outside (users, remote catalogues) get a time limit so a
// pathological pattern cannot hang a worker: a match that runs past it throws
// RegexError::Kind::timeLimitExceeded.
class Regex {
public:
    enum Option : unsigned {
        none = 0,
        caseInsensitive = 1u << 0,
        anchorsMatchLines = 1u << 1,         // ^ and $ match at line breaks
        dotMatchesLineSeparators = 1u << 2,  // . matches line breaks too
        allowCommentsAndWhitespace = 1u << 3,
        ignoreMetacharacters = 1u << 4,  // the pattern is a literal text
        unicodeWordBoundaries = 1u << 5,
    };
    using Options = unsigned;

    // Time limit for patterns from outside, in steps of ICU's match engine (each on the order of
    // a millisecond), applied to each match operation.
    static constexpr int32_t kOutsidePatternTimeLimit = 1000;

    // Throws RegexError::Kind::invalidPattern. A time limit of 0 means none.
    explicit Regex(std::string_view pattern, Options options = none, int32_t timeLimit = 0);
    // A pattern from outside: compiled with kOutsidePatternTimeLimit.
    static Regex fromOutside(std::string_view pattern, Options options = none);

    // The pattern with every metacharacter escaped, so that it matches `literal` as written.
    static std::string escapedPattern(std::string_view literal);

    const std::string& pattern() const { return pattern_; }
    std::size_t groupCount() const;
    // The number of the named group, or -1 when the pattern has no group of that name.
    int groupIndex(std::string_view name) const;

    // The whole text matches.
    bool matches(std::string_view text) const;
    // Some part of the text matches.
    bool contains(std::string_view text) const;
    std::optional<RegexMatch> firstMatch(std::string_view text) const;
    std::vector<RegexMatch> allMatches(std::string_view text) const;
    // Every match replaced by `replacementTemplate` ("$1", "${name}"; "\$" is a literal dollar).
    // Throws RegexError::Kind::invalidReplacement when the template names a missing group.
    std::string replaceAll(std::string_view text, std::string_view replacementTemplate) const;

private:
    std::string pattern_;
    std::shared_ptr<const icu::RegexPattern> compiled_;
    int32_t timeLimit_ = 0;
};

}  // namespace quillmoor
