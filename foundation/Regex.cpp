#include "foundation/Regex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "foundation/Text.h"

namespace quillmoor {
namespace {

icu::UnicodeString fromUTF8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

uint32_t icuFlags(Regex::Options options) {
    uint32_t flags = 0;
    if (options & Regex::caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
    if (options & Regex::anchorsMatchLines) flags |= UREGEX_MULTILINE;
    if (options & Regex::dotMatchesLineSeparators) flags |= UREGEX_DOTALL;
    if (options & Regex::allowCommentsAndWhitespace) flags |= UREGEX_COMMENTS;
    if (options & Regex::ignoreMetacharacters) flags |= UREGEX_LITERAL;
    if (options & Regex::unicodeWordBoundaries) flags |= UREGEX_UWORD;
    return flags;
}

[[noreturn]] void throwForStatus(UErrorCode status) {
    if (status == U_REGEX_TIME_OUT) {
        throw RegexError(RegexError::Kind::timeLimitExceeded, "Regular expression match exceeded its time limit");
    }
    throw RegexError(RegexError::Kind::matchFailed,
                     std::string("Regular expression match failed: ") + u_errorName(status));
}

// Maps UTF-16 indexes of the matcher to byte offsets of the same text in UTF-8. Indexes are
// mostly visited in rising order, so the walk resumes from the last position (or from a
// checkpoint at the current match's start when a group lies before it).
class OffsetMap {
public:
    explicit OffsetMap(const icu::UnicodeString& text) : text_(text) {}

    std::size_t byteOffset(int32_t index) {
        if (index < index_) {
            index_ = checkpointIndex_;
            offset_ = checkpointOffset_;
            if (index < index_) index_ = 0, offset_ = 0;
        }
        while (index_ < index) {
            char16_t unit = text_.charAt(index_);
            if (unit < 0x80) {
                offset_ += 1;
            } else if (unit < 0x800) {
                offset_ += 2;
            } else if (U16_IS_LEAD(unit) && index_ + 1 < text_.length() && U16_IS_TRAIL(text_.charAt(index_ + 1))) {
                offset_ += 4;
                ++index_;
            } else {
                offset_ += 3;
            }
            ++index_;
        }
        return offset_;
    }

    void checkpoint(int32_t index) {
        byteOffset(index);
        checkpointIndex_ = index_;
        checkpointOffset_ = offset_;
    }

private:
    const icu::UnicodeString& text_;
    int32_t index_ = 0;
    std::size_t offset_ = 0;
    int32_t checkpointIndex_ = 0;
    std::size_t checkpointOffset_ = 0;
};

// One matcher over one text; owns the UTF-16 copy the matcher reads.
struct MatchRun {
    MatchRun(const icu::RegexPattern& pattern, std::string_view input, int32_t timeLimit)
        : valid(text::makeValidUTF8(input)), unicode(fromUTF8(valid)), offsets(unicode) {
        UErrorCode status = U_ZERO_ERROR;
        matcher.reset(pattern.matcher(unicode, status));
        if (U_FAILURE(status) || !matcher) throwForStatus(status);
        if (timeLimit > 0) {
            matcher->setTimeLimit(timeLimit, status);
            if (U_FAILURE(status)) throwForStatus(status);
        }
    }

    bool find() {
        UErrorCode status = U_ZERO_ERROR;
        bool found = matcher->find(status);
        if (U_FAILURE(status)) throwForStatus(status);
        return found;
    }

    RegexMatch current() {
        RegexMatch match;
        const int32_t count = matcher->groupCount();
        match.groups.resize(static_cast<std::size_t>(count) + 1);
        UErrorCode status = U_ZERO_ERROR;
        offsets.checkpoint(matcher->start(status));
        for (int32_t group = 0; group <= count; ++group) {
            status = U_ZERO_ERROR;
            int32_t start = matcher->start(group, status);
            int32_t end = matcher->end(group, status);
            if (U_FAILURE(status) || start < 0) continue;
            RegexMatch::Group& out = match.groups[static_cast<std::size_t>(group)];
            out.matched = true;
            out.offset = offsets.byteOffset(start);
            out.length = offsets.byteOffset(end) - out.offset;
            out.text = valid.substr(out.offset, out.length);
        }
        return match;
    }

    std::string valid;
    icu::UnicodeString unicode;
    OffsetMap offsets;
    std::unique_ptr<icu::RegexMatcher> matcher;
};

}  // namespace

Regex::Regex(std::string_view pattern, Options options, int32_t timeLimit)
    : pattern_(pattern), timeLimit_(timeLimit) {
    UParseError parseError{};
    UErrorCode status = U_ZERO_ERROR;
    std::shared_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(fromUTF8(pattern), icuFlags(options), parseError, status));
    if (U_FAILURE(status) || !compiled) {
        throw RegexError(RegexError::Kind::invalidPattern,
                         std::string("Invalid regular expression: ") + u_errorName(status) + " at offset " +
                             std::to_string(parseError.offset));
    }
    compiled_ = std::move(compiled);
}

Regex Regex::fromOutside(std::string_view pattern, Options options) {
    return Regex(pattern, options, kOutsidePatternTimeLimit);
}

std::string Regex::escapedPattern(std::string_view literal) {
    static constexpr std::string_view kMetacharacters = "\\^$.|?*+()[]{}-/#&~ \t\n\r";
    std::string out;
    out.reserve(literal.size() * 2);
    for (char c : literal) {
        if (kMetacharacters.find(c) != std::string_view::npos) {
            if (c == '\t') {
                out += "\\t";
                continue;
            }
            if (c == '\n') {
                out += "\\n";
                continue;
            }
            if (c == '\r') {
                out += "\\r";
                continue;
            }
            out.push_back('\\');
        }
        out.push_back(c);
    }
    return out;
}

std::size_t Regex::groupCount() const {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->matcher(status));
    return U_SUCCESS(status) && matcher ? static_cast<std::size_t>(matcher->groupCount()) : 0;
}

int Regex::groupIndex(std::string_view name) const {
    UErrorCode status = U_ZERO_ERROR;
    int32_t index = compiled_->groupNumberFromName(fromUTF8(name), status);
    return U_SUCCESS(status) ? index : -1;
}

bool Regex::matches(std::string_view text) const {
    MatchRun run(*compiled_, text, timeLimit_);
    UErrorCode status = U_ZERO_ERROR;
    bool matched = run.matcher->matches(status);
    if (U_FAILURE(status)) throwForStatus(status);
    return matched;
}

bool Regex::contains(std::string_view text) const {
    MatchRun run(*compiled_, text, timeLimit_);
    return run.find();
}

std::optional<RegexMatch> Regex::firstMatch(std::string_view text) const {
    MatchRun run(*compiled_, text, timeLimit_);
    if (!run.find()) return std::nullopt;
    return run.current();
}

std::vector<RegexMatch> Regex::allMatches(std::string_view text) const {
    MatchRun run(*compiled_, text, timeLimit_);
    std::vector<RegexMatch> matches;
    while (run.find()) matches.push_back(run.current());
    return matches;
}

std::string Regex::replaceAll(std::string_view text, std::string_view replacementTemplate) const {
    MatchRun run(*compiled_, text, timeLimit_);
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString replaced = run.matcher->replaceAll(fromUTF8(replacementTemplate), status);
    if (status == U_REGEX_TIME_OUT) throwForStatus(status);
    if (U_FAILURE(status)) {
        throw RegexError(RegexError::Kind::invalidReplacement,
                         std::string("Invalid replacement template: ") + u_errorName(status));
    }
    std::string out;
    replaced.toUTF8String(out);
    return out;
}

}  // namespace quillmoor
