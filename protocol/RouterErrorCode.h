#pragma once

#include <cstdint>

namespace quillmoor {

// Values of the envelope's "error_code" field. Only the message router's error response sets one.
struct RouterErrorCode {
    RouterErrorCode() = delete;

    static constexpr int32_t none = 0;
    static constexpr int32_t handlerFailed = 1;
    static constexpr int32_t invalidRequest = 2;
    // Held back for future use; nothing sets or reads them.
    static constexpr int32_t reserved3 = 3;
    static constexpr int32_t reserved4 = 4;
};

}  // namespace quillmoor
