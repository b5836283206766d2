#include "foundation/LogText.h"

#include <utility>

#include "foundation/DecimalText.h"

namespace quillmoor {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Length of the valid UTF-8 sequence at the start of `bytes` and its code point; 0 when the
// bytes there are not a valid sequence (overlong forms, surrogates and values above U+10FFFF
// included).
std::size_t validSequence(std::string_view bytes, char32_t& codePoint) {
    const auto byte = [&](std::size_t index) { return static_cast<unsigned char>(bytes[index]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    std::size_t length = 0;
    char32_t value = 0;
    char32_t lowest = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
        lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        lowest = 0x10000;
    } else {
        return 0;
    }
    if (bytes.size() < length) return 0;
    for (std::size_t index = 1; index < length; ++index) {
        if ((byte(index) & 0xC0) != 0x80) return 0;
        value = (value << 6) | (byte(index) & 0x3F);
    }
    if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    codePoint = value;
    return length;
}

void appendHexByte(std::string& out, unsigned char value) {
    out.append("\\x").push_back(kHexDigits[value >> 4]);
    out.push_back(kHexDigits[value & 0x0F]);
}

void appendUnicodeEscape(std::string& out, char32_t value) {
    out.append("\\u");
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHexDigits[(value >> shift) & 0x0F]);
}

bool needsEscape(char32_t codePoint) {
    return codePoint < 0x20 || codePoint == 0x7F || (codePoint >= 0x80 && codePoint <= 0x9F) ||
           codePoint == 0x2028 || codePoint == 0x2029;
}

}  // namespace

std::string logSafeText(std::string_view text, std::size_t maxBytes) {
    std::string out;
    out.reserve(text.size() < maxBytes ? text.size() : maxBytes);
    const auto cut = [&] {
        out.append(" \u2026 [cut, ");
        appendDecimal(out, static_cast<long>(text.size()), 1);
        out.append(" bytes in all]");
        return std::move(out);
    };
    std::size_t position = 0;
    std::string piece;
    while (position < text.size()) {
        // Printable ASCII, by far the most common, is copied in runs.
        std::size_t run = position;
        while (run < text.size() && text[run] >= 0x20 && text[run] < 0x7F) ++run;
        if (run > position) {
            const std::size_t length = run - position;
            if (out.size() + length > maxBytes) {
                out.append(text.substr(position, maxBytes - out.size()));
                return cut();
            }
            out.append(text.substr(position, length));
            position = run;
            continue;
        }
        piece.clear();
        char32_t codePoint = 0;
        std::size_t length = validSequence(text.substr(position), codePoint);
        if (length == 0) {
            length = 1;
            appendHexByte(piece, static_cast<unsigned char>(text[position]));
        } else if (!needsEscape(codePoint)) {
            piece.assign(text.substr(position, length));
        } else if (codePoint == '\n') {
            piece = "\\n";
        } else if (codePoint == '\r') {
            piece = "\\r";
        } else if (codePoint == '\t') {
            piece = "\\t";
        } else if (codePoint < 0x80) {
            appendHexByte(piece, static_cast<unsigned char>(codePoint));
        } else {
            appendUnicodeEscape(piece, codePoint);
        }
        if (out.size() + piece.size() > maxBytes) return cut();
        out.append(piece);
        position += length;
    }
    return out;
}

}  // namespace quillmoor
