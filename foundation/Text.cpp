#include "foundation/Text.h"

#include <memory>
#include <mutex>

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace quillmoor::text {
namespace {

icu::UnicodeString fromUTF8(std::string_view text) {
    // Invalid sequences become U+FFFD here.
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

bool isASCII(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

const icu::Normalizer2& nfcInstance() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || normalizer == nullptr) std::abort();  // ICU data missing: unusable build
    return *normalizer;
}

const icu::Normalizer2& nfdInstance() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status) || normalizer == nullptr) std::abort();
    return *normalizer;
}

icu::UnicodeString normalize(const icu::Normalizer2& normalizer, const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString out = normalizer.normalize(text, status);
    return U_SUCCESS(status) ? out : text;
}

icu::UnicodeString withoutNonspacingMarks(const icu::UnicodeString& decomposed) {
    icu::UnicodeString out;
    for (int32_t i = 0; i < decomposed.length();) {
        UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) out.append(c);
        i += U16_LENGTH(c);
    }
    return out;
}

// Collators are costly to create and not meant to be shared between threads: one prototype per
// kind, one clone per thread.
std::unique_ptr<icu::Collator> makeCollator(bool numeric) {
    // The C and POSIX locales map to en_US_POSIX, whose collation is plain code-point order;
    // sort by the root collation there instead.
    const icu::Locale& fallback = icu::Locale::getRoot();
    const icu::Locale& preferred = icu::Locale::getDefault();
    const bool posix = std::string_view(preferred.getVariant()) == "POSIX" || preferred.isBogus();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(posix ? fallback : preferred, status));
    if (U_FAILURE(status) || !collator) {
        status = U_ZERO_ERROR;
        collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    }
    if (U_FAILURE(status) || !collator) std::abort();
    collator->setStrength(icu::Collator::TERTIARY);
    collator->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, status);
    if (numeric) collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    return collator;
}

icu::Collator& threadCollator(bool numeric) {
    static const std::unique_ptr<icu::Collator> numericPrototype = makeCollator(true);
    static const std::unique_ptr<icu::Collator> plainPrototype = makeCollator(false);
    thread_local std::unique_ptr<icu::Collator> numericCollator(numericPrototype->clone());
    thread_local std::unique_ptr<icu::Collator> plainCollator(plainPrototype->clone());
    return numeric ? *numericCollator : *plainCollator;
}

int compareWith(icu::Collator& collator, std::string_view a, std::string_view b) {
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult result =
        collator.compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                             icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (U_FAILURE(status)) return a < b ? -1 : (a == b ? 0 : 1);
    return result == UCOL_LESS ? -1 : (result == UCOL_EQUAL ? 0 : 1);
}

icu::BreakIterator& threadCharacterIterator() {
    static const std::unique_ptr<icu::BreakIterator> prototype = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> iterator(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !iterator) std::abort();
        return iterator;
    }();
    thread_local std::unique_ptr<icu::BreakIterator> iterator(prototype->clone());
    return *iterator;
}

// Walks the grapheme boundaries of `text` (already valid UTF-8); calls `stop(byteOffset, count)`
// after each cluster and ends early when it returns true. Returns the number of clusters seen.
template <class Stop>
std::size_t walkGraphemes(std::string_view text, Stop stop) {
    if (isASCII(text)) {
        // In ASCII only CR LF forms a cluster of two.
        std::size_t count = 0;
        for (std::size_t i = 0; i < text.size();) {
            i += (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
            ++count;
            if (stop(i, count)) break;
        }
        return count;
    }
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status)) return 0;
    icu::BreakIterator& iterator = threadCharacterIterator();
    iterator.setText(utext, status);
    std::size_t count = 0;
    if (U_SUCCESS(status)) {
        iterator.first();
        for (int32_t boundary = iterator.next(); boundary != icu::BreakIterator::DONE; boundary = iterator.next()) {
            ++count;
            if (stop(static_cast<std::size_t>(boundary), count)) break;
        }
    }
    // Detach the iterator from the UText before closing it.
    iterator.setText(icu::UnicodeString());
    utext_close(utext);
    return count;
}

void U_CALLCONV substituteReplacementCharacter(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                                               UConverterCallbackReason reason, UErrorCode* status) {
    if (reason > UCNV_IRREGULAR) return;  // reset, close, clone: nothing to write
    *status = U_ZERO_ERROR;
    const UChar replacement = 0xFFFD;
    ucnv_cbToUWriteUChars(args, &replacement, 1, 0, status);
}

}  // namespace

std::string nfc(std::string_view text) {
    if (isASCII(text)) return std::string(text);
    return toUTF8(normalize(nfcInstance(), fromUTF8(text)));
}

std::string nfd(std::string_view text) {
    if (isASCII(text)) return std::string(text);
    return toUTF8(normalize(nfdInstance(), fromUTF8(text)));
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b && isValidUTF8(a)) return true;
    if (isASCII(a) && isASCII(b)) return false;
    return normalize(nfdInstance(), fromUTF8(a)) == normalize(nfdInstance(), fromUTF8(b));
}

std::string foldCase(std::string_view text) {
    icu::UnicodeString unicode = fromUTF8(text);
    unicode.foldCase(U_FOLD_CASE_DEFAULT);
    return toUTF8(normalize(nfcInstance(), unicode));
}

std::string foldCaseAndAccents(std::string_view text) {
    if (isASCII(text)) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    icu::UnicodeString unicode = withoutNonspacingMarks(normalize(nfdInstance(), fromUTF8(text)));
    unicode.foldCase(U_FOLD_CASE_DEFAULT);
    // Folding can bring back decomposable forms; strip marks once more and recompose.
    return toUTF8(normalize(nfcInstance(), withoutNonspacingMarks(normalize(nfdInstance(), unicode))));
}

std::string lowercase(std::string_view text) {
    icu::UnicodeString unicode = fromUTF8(text);
    unicode.toLower(icu::Locale::getRoot());
    return toUTF8(unicode);
}

std::string uppercase(std::string_view text) {
    icu::UnicodeString unicode = fromUTF8(text);
    unicode.toUpper(icu::Locale::getRoot());
    return toUTF8(unicode);
}

bool equalFoldingCaseAndAccents(std::string_view a, std::string_view b) {
    return foldCaseAndAccents(a) == foldCaseAndAccents(b);
}

std::size_t graphemeCount(std::string_view text) {
    if (!isValidUTF8(text)) {
        std::string repaired = makeValidUTF8(text);
        return walkGraphemes(repaired, [](std::size_t, std::size_t) { return false; });
    }
    return walkGraphemes(text, [](std::size_t, std::size_t) { return false; });
}

std::string prefixGraphemes(std::string_view text, std::size_t count) {
    std::string valid = makeValidUTF8(text);
    if (valid.size() <= count) return valid;  // every cluster has at least one byte
    std::size_t cut = count == 0 ? 0 : valid.size();
    if (count > 0) {
        walkGraphemes(valid, [&](std::size_t offset, std::size_t seen) {
            if (seen < count) return false;
            cut = offset;
            return true;
        });
    }
    valid.resize(cut);
    return valid;
}

int compareNumeric(std::string_view a, std::string_view b) {
    return compareWith(threadCollator(true), a, b);
}

int compareLocalized(std::string_view a, std::string_view b) {
    return compareWith(threadCollator(false), a, b);
}

bool isValidUTF8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra;
        uint32_t min;
        uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            extra = 1, min = 0x80, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, min = 0x800, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, min = 0x10000, cp = c & 0x07;
        } else {
            return false;
        }
        if (end - p <= extra) return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        p += extra + 1;
    }
    return true;
}

std::string makeValidUTF8(std::string_view bytes) {
    if (isValidUTF8(bytes)) return std::string(bytes);
    // ICU replaces each maximal invalid subpart by one U+FFFD, as Unicode recommends.
    return toUTF8(fromUTF8(bytes));
}

std::optional<std::string> decode(std::string_view bytes, std::string_view charset) {
    if (charset.empty()) return std::nullopt;  // ICU would take an empty name for its default converter
    UErrorCode status = U_ZERO_ERROR;
    std::string name(charset);
    UConverter* converter = ucnv_open(name.c_str(), &status);
    if (U_FAILURE(status) || converter == nullptr) return std::nullopt;
    std::unique_ptr<UConverter, decltype(&ucnv_close)> guard(converter, &ucnv_close);
    status = U_ZERO_ERROR;
    ucnv_setToUCallBack(converter, substituteReplacementCharacter, nullptr, nullptr, nullptr, &status);
    status = U_ZERO_ERROR;
    icu::UnicodeString unicode(bytes.data(), static_cast<int32_t>(bytes.size()), converter, status);
    if (U_FAILURE(status)) return std::nullopt;
    return toUTF8(unicode);
}

bool isAlphanumeric(std::string_view text, std::string_view alsoAllowed) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t offset = 0;
    while (offset < length) {
        UChar32 scalar = 0;
        U8_NEXT(bytes, offset, length, scalar);
        if (scalar < 0) return false;
        if (scalar < 0x80 && alsoAllowed.find(static_cast<char>(scalar)) != std::string_view::npos) continue;
        if (!u_isalnum(scalar)) return false;
    }
    return true;
}

}  // namespace quillmoor::text
