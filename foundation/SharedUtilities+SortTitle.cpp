#include "foundation/SharedUtilities.h"

// sortTitle has a translation unit of its own, so that linking the other utilities never brings
// in a second definition next to a library that defines the same rule itself.

#include <array>
#include <optional>
#include <utility>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "foundation/Text.h"
#include "foundation/WhitespaceTrimming.h"

namespace quillmoor {
namespace {

// Byte range [first, end) of the first run of Unicode white space in `text`, if any.
std::optional<std::pair<std::size_t, std::size_t>> firstWhitespaceRun(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    std::optional<std::size_t> start;
    for (int32_t i = 0; i < length;) {
        const int32_t at = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        const bool space = c >= 0 && u_isUWhiteSpace(c);
        if (space && !start) start = static_cast<std::size_t>(at);
        if (!space && start) return std::make_pair(*start, static_cast<std::size_t>(at));
    }
    if (start) return std::make_pair(*start, text.size());
    return std::nullopt;
}

}  // namespace

std::string sortTitle(std::string_view title) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kArticles = {{
        {"a", "A"},
        {"an", "An"},
        {"the", "The"},
    }};
    const std::string trimmed = trimmingWhitespaceAndNewlines(title);
    auto run = firstWhitespaceRun(trimmed);
    if (!run) return trimmed;
    const std::string firstWord = text::lowercase(std::string_view(trimmed).substr(0, run->first));
    for (const auto& [word, article] : kArticles) {
        if (firstWord != word) continue;
        std::string rest = trimmingWhitespaceAndNewlines(std::string_view(trimmed).substr(run->second));
        if (rest.empty()) return trimmed;
        return rest + ", " + std::string(article);
    }
    return trimmed;
}

}  // namespace quillmoor
