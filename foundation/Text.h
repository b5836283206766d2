#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillmoor::text {

// Unicode text operations over ICU. Every function takes and returns UTF-8. Input that is not
// valid UTF-8 is read as if every invalid byte were U+FFFD, so no function fails on bad bytes.
// All functions are safe from any thread.

// Canonical composition (NFC) and decomposition (NFD).
std::string nfc(std::string_view text);
std::string nfd(std::string_view text);

// True when both texts are canonically equivalent ("é" precomposed equals "e" + U+0301).
bool canonicallyEqual(std::string_view a, std::string_view b);

// Full Unicode case folding ("Straße" folds to "strasse"); the result is in NFC.
std::string foldCase(std::string_view text);
// Case folding plus removal of combining marks ("Élan" and "elan" fold alike); the result is in NFC.
std::string foldCaseAndAccents(std::string_view text);
// Locale-independent lower and upper case.
std::string lowercase(std::string_view text);
std::string uppercase(std::string_view text);

// True when both texts are equal after foldCaseAndAccents.
bool equalFoldingCaseAndAccents(std::string_view a, std::string_view b);

// Number of user-perceived characters (extended grapheme clusters).
std::size_t graphemeCount(std::string_view text);
// The first `count` grapheme clusters (the whole text when it has no more).
std::string prefixGraphemes(std::string_view text, std::size_t count);

// File-browser ordering: digit runs compare by their numeric value ("file2" before "file10"),
// letters compare case-insensitively first with case only as a tie-break, in the collation
// of the process locale. Returns -1, 0 or 1.
int compareNumeric(std::string_view a, std::string_view b);
// Locale-aware comparison without the numeric rule. Returns -1, 0 or 1.
int compareLocalized(std::string_view a, std::string_view b);

// Strict UTF-8 test: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUTF8(std::string_view bytes);
// True when the text is valid UTF-8 whose every character is a letter or digit of any script or
// one of the ASCII characters in `alsoAllowed`. True for an empty text.
bool isAlphanumeric(std::string_view text, std::string_view alsoAllowed = {});
// The text with every invalid byte sequence replaced by U+FFFD (valid input comes back unchanged).
std::string makeValidUTF8(std::string_view bytes);

// Converts bytes in the named character set (an ICU converter name or alias such as
// "windows-1252", "Shift_JIS", "EUC-JP") to UTF-8. nullopt when the character set is unknown;
// unmappable bytes become U+FFFD.
std::optional<std::string> decode(std::string_view bytes, std::string_view charset);

// The catalogue's text rules (the store's SQL functions `normalize_search` and `article_sort_key`
// apply the same ones, so stored orders and in-memory orders agree).

// The search form of a text: case and diacritics folded, only letters, marks, numbers, space
// separators and tabs kept.
std::string normalizeSearchText(std::string_view value);
void normalizeSearchTextInto(std::string_view value, std::string& out);
// The sort form of a title with a leading English article: "The Matrix" sorts as "Matrix, The",
// "an Affair" as "Affair, An". The title is trimmed of space separators and line breaks (not of
// tabs); the article ends at the first White_Space character (tabs included).
std::string sortTitle(std::string_view value);
void sortTitleInto(std::string_view value, std::string& out);
// Control and format characters (Cc, Cf); with white space and line breaks (Z*, U+000A to U+000D,
// U+0085) in the second form.
bool containsControlCharacters(std::string_view text);
bool containsWhitespaceOrControlCharacters(std::string_view text);
// The text without space separators and line breaks at either end (tabs are kept).
std::string trimWhitespaceAndLineBreaks(std::string_view text);

}  // namespace quillmoor::text
