#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

namespace quillmoor {

// A stored 64-bit number put into an int32 message field: values outside the range become its
// nearest end instead of wrapping.
inline int32_t clampToInt32(int64_t value)
{
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

}  // namespace quillmoor
