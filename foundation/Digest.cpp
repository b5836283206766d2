#include "foundation/Digest.h"

#include <openssl/sha.h>

namespace quillmoor {

SHA256Digest sha256(std::string_view bytes) {
    SHA256Digest digest{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
    return digest;
}

std::string sha256Hex(const SHA256Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(digest.size() * 2);
    for (unsigned char byte : digest) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0f];
    }
    return hex;
}

std::string shortSHA256Hex(std::string_view text, std::size_t length) {
    std::string hex = sha256Hex(sha256(text));
    if (length < hex.size()) hex.resize(length);
    return hex;
}

}  // namespace quillmoor
