// The catalogue's text rules: the search form of a text, the article sort key and the white-space
// and control-character checks. The store's SQL functions use the same rules, so stored sort orders
// and search matches agree with in-memory ones.

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/Text.h"
#include "foundation/WhitespaceTrimming.h"

namespace quillmoor::text {

namespace {

bool isAscii(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

// Calls `visit(codePoint)` for every scalar of valid UTF-8 text.
template <class Visit>
void forEachScalar(std::string_view text, Visit&& visit) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) c = 0xFFFD;
        visit(c, text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
}

bool isSearchCharacter(UChar32 c) {
    if (c == 0x09) return true;
    int8_t type = u_charType(c);
    switch (type) {
        case U_UPPERCASE_LETTER:
        case U_LOWERCASE_LETTER:
        case U_TITLECASE_LETTER:
        case U_MODIFIER_LETTER:
        case U_OTHER_LETTER:
        case U_NON_SPACING_MARK:
        case U_ENCLOSING_MARK:
        case U_COMBINING_SPACING_MARK:
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER:
        case U_SPACE_SEPARATOR:
            return true;
        default:
            return false;
    }
}

// White space and line breaks: separators (Z*), U+000A to U+000D and U+0085.
bool isWhitespaceOrLineBreak(UChar32 c) {
    if (c >= 0x0A && c <= 0x0D) return true;
    if (c == 0x85) return true;
    int8_t type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

bool isControlCharacter(UChar32 c) {
    int8_t type = u_charType(c);
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

bool hasWhiteSpaceProperty(UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0;
}

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

namespace {

constexpr UChar32 kLatinTableEnd = 0x250;

// The search form of every scalar below U+0250, from the whole-text rule applied to that scalar.
const std::vector<std::string>& latinSearchTable() {
    static const std::vector<std::string> table = [] {
        std::vector<std::string> forms(kLatinTableEnd);
        for (UChar32 c = 0; c < kLatinTableEnd; ++c) {
            char bytes[4];
            int32_t length = 0;
            U8_APPEND_UNSAFE(bytes, length, c);
            std::string folded = foldCaseAndAccents(std::string_view(bytes, static_cast<size_t>(length)));
            std::string kept;
            forEachScalar(folded, [&](UChar32 scalar, std::string_view part) {
                if (isSearchCharacter(scalar)) kept.append(part);
            });
            forms[static_cast<size_t>(c)] = kept;
        }
        return forms;
    }();
    return table;
}

bool latinSearchForm(std::string_view value, std::string& out) {
    const auto& table = latinSearchTable();
    const auto* s = reinterpret_cast<const uint8_t*>(value.data());
    int32_t length = static_cast<int32_t>(value.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0 || c >= kLatinTableEnd) return false;
        out.append(table[static_cast<size_t>(c)]);
    }
    return true;
}

}  // namespace

std::string normalizeSearchText(std::string_view value) {
    std::string out;
    normalizeSearchTextInto(value, out);
    return out;
}

void normalizeSearchTextInto(std::string_view value, std::string& out) {
    out.clear();
    if (isAscii(value)) {
        // ASCII folds to lower case; keep letters, digits, space and tab.
        for (char c : value) {
            if (c >= 'A' && c <= 'Z') {
                out.push_back(static_cast<char>(c - 'A' + 'a'));
            } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '\t') {
                out.push_back(c);
            }
        }
        return;
    }
    // Texts made only of Latin letters (below U+0250) fold character by character through a table
    // built once with the same folding; anything else goes through the whole-text folding.
    if (latinSearchForm(value, out)) return;
    out.clear();
    std::string folded = foldCaseAndAccents(makeValidUTF8(value));
    forEachScalar(folded, [&](UChar32 c, std::string_view bytes) {
        if (isSearchCharacter(c)) out.append(bytes);
    });
}

namespace {

// ASCII white space and line breaks (trimming) and ASCII White_Space characters (splitting).
bool isAsciiTrimmed(char c) {
    return c == ' ' || (c >= '\n' && c <= '\r');
}
bool isAsciiSplit(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string_view asciiTrim(std::string_view value) {
    size_t begin = 0, end = value.size();
    while (begin < end && isAsciiTrimmed(value[begin])) ++begin;
    while (end > begin && isAsciiTrimmed(value[end - 1])) --end;
    return value.substr(begin, end - begin);
}

void asciiSortTitleInto(std::string_view value, std::string& out) {
    std::string_view trimmed = asciiTrim(value);
    out.assign(trimmed);
    size_t split = 0;
    while (split < trimmed.size() && !isAsciiSplit(trimmed[split])) ++split;
    if (split == 0 || split > 3 || split == trimmed.size()) return;
    char first[3];
    for (size_t i = 0; i < split; ++i) {
        char c = trimmed[i];
        first[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    std::string_view article(first, split);
    const char* form = article == "a" ? "A" : article == "an" ? "An" : article == "the" ? "The" : nullptr;
    if (form == nullptr) return;
    std::string_view rest = asciiTrim(trimmed.substr(split + 1));
    if (rest.empty()) return;
    out.assign(rest);
    out += ", ";
    out += form;
}

}  // namespace

void sortTitleInto(std::string_view value, std::string& out) {
    if (isAscii(value)) {
        asciiSortTitleInto(value, out);
        return;
    }
    out = sortTitle(value);
}

std::string sortTitle(std::string_view value) {
    if (isAscii(value)) {
        std::string out;
        asciiSortTitleInto(value, out);
        return out;
    }
    std::string trimmed = trimmingCharacters(value, isWhitespaceOrLineBreak);
    // Split once at the first run of white space.
    const auto* s = reinterpret_cast<const uint8_t*>(trimmed.data());
    int32_t length = static_cast<int32_t>(trimmed.size());
    int32_t i = 0;
    int32_t firstEnd = -1;
    while (i < length) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c >= 0 && hasWhiteSpaceProperty(c)) {
            firstEnd = start;
            break;
        }
    }
    if (firstEnd <= 0) return trimmed;  // one part only (or a leading blank cannot remain after trimming)
    // Skip the rest of the white-space run.
    int32_t restStart = i;
    std::string_view first(trimmed.data(), static_cast<size_t>(firstEnd));
    std::string_view second(trimmed.data() + restStart, static_cast<size_t>(length - restStart));
    std::string article = asciiLower(first);
    const char* form = nullptr;
    if (article == "a") {
        form = "A";
    } else if (article == "an") {
        form = "An";
    } else if (article == "the") {
        form = "The";
    }
    if (form == nullptr) return trimmed;
    std::string rest = trimmingCharacters(second, isWhitespaceOrLineBreak);
    if (rest.empty()) return trimmed;
    rest += ", ";
    rest += form;
    return rest;
}

bool containsControlCharacters(std::string_view text) {
    bool found = false;
    forEachScalar(text, [&](UChar32 c, std::string_view) {
        if (isControlCharacter(c)) found = true;
    });
    return found;
}

bool containsWhitespaceOrControlCharacters(std::string_view text) {
    bool found = false;
    forEachScalar(text, [&](UChar32 c, std::string_view) {
        if (isControlCharacter(c) || isWhitespaceOrLineBreak(c)) found = true;
    });
    return found;
}

std::string trimWhitespaceAndLineBreaks(std::string_view text) {
    return trimmingCharacters(text, isWhitespaceOrLineBreak);
}

}  // namespace quillmoor::text
