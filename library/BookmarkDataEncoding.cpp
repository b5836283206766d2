#include "library/BookmarkDataEncoding.h"

#include <openssl/evp.h>

namespace quillmoor {

std::string encodeBookmarkData(const std::vector<uint8_t>& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                        static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(written));
    return out;
}

std::optional<std::vector<uint8_t>> decodeBookmarkData(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<uint8_t> out(text.size() / 4 * 3);
    const int written = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<int>(text.size()));
    if (written < 0) return std::nullopt;
    size_t padding = 0;
    if (!text.empty() && text.back() == '=') ++padding;
    if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
    out.resize(static_cast<size_t>(written) - padding);
    return out;
}

std::optional<std::vector<std::vector<uint8_t>>> decodeBookmarkList(
    const std::optional<nlohmann::json>& stored) {
    if (!stored || !stored->is_array()) return std::nullopt;
    std::vector<std::vector<uint8_t>> list;
    for (const auto& entry : *stored) {
        if (!entry.is_string()) return std::nullopt;
        auto bytes = decodeBookmarkData(entry.get<std::string>());
        if (!bytes) return std::nullopt;
        list.push_back(std::move(*bytes));
    }
    return list;
}

}  // namespace quillmoor
