#pragma once

#include <string>
#include <string_view>

namespace quillmoor {

// The one title comparison of the scanner's matchers (YouTube channels and videos): a normal form
// and a word-overlap score over it.

// Lower-cased; "-" and "_" become spaces; only letters, marks, numbers (Unicode categories L, M,
// N) and U+0020 kept; runs of white space become one space; trimmed.
std::string normalizeTitleForMatching(std::string_view title);

// The Jaccard index of the two texts' sets of words (split at single spaces, empty pieces
// dropped, case-sensitive); 0 when both are empty.
double titleWordSimilarity(std::string_view first, std::string_view second);

}  // namespace quillmoor
