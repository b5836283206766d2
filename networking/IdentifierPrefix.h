#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmoor {

// How log lines name a client, device, request or session: the first 8 characters of its
// identifier (all of it when shorter). Counts UTF-8 characters, so a multi-byte character at
// the cut is never split.
inline std::string identifierPrefix(std::string_view identifier, std::size_t characters = 8) {
    std::size_t end = 0;
    std::size_t count = 0;
    while (end < identifier.size()) {
        const auto byte = static_cast<unsigned char>(identifier[end]);
        if ((byte & 0xC0) != 0x80) {
            if (count == characters) break;
            ++count;
        }
        ++end;
    }
    return std::string(identifier.substr(0, end));
}

}  // namespace quillmoor
