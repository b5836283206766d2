#include "library/scanner/TitleMatching.h"

#include <set>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "foundation/Text.h"

namespace quillmoor {
namespace {

std::set<std::string_view> wordSet(std::string_view text) {
    std::set<std::string_view> words;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) words.insert(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

}  // namespace

std::string normalizeTitleForMatching(std::string_view title) {
    const std::string lowered = text::lowercase(title);
    std::string kept;
    kept.reserve(lowered.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(lowered.data());
    const auto length = static_cast<int32_t>(lowered.size());
    for (int32_t offset = 0; offset < length;) {
        const int32_t start = offset;
        UChar32 c = 0;
        U8_NEXT(bytes, offset, length, c);
        if (c == '-' || c == '_' || c == ' ') {
            kept.push_back(' ');
            continue;
        }
        if (c < 0) continue;
        const uint32_t mask = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK;
        if ((U_GET_GC_MASK(c) & mask) != 0) {
            kept.append(lowered, static_cast<std::size_t>(start), static_cast<std::size_t>(offset - start));
        }
    }
    // Only spaces remain as white space: collapse their runs and trim.
    std::string out;
    out.reserve(kept.size());
    for (char c : kept) {
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out.push_back(c);
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

double titleWordSimilarity(std::string_view first, std::string_view second) {
    const auto a = wordSet(first);
    const auto b = wordSet(second);
    if (a.empty() && b.empty()) return 0;
    std::size_t shared = 0;
    for (const auto& word : a) shared += b.count(word);
    const std::size_t either = a.size() + b.size() - shared;
    return static_cast<double>(shared) / static_cast<double>(either);
}

}  // namespace quillmoor
