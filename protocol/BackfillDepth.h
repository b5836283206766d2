#pragma once

#include <cstdint>

namespace quillmoor {

// How many of the newest episodes or videos a podcast or YouTube subscription imports. Applied
// when a requested depth is stored and again when a stored depth is reported.
class BackfillDepth {
public:
    static constexpr int32_t defaultDepth = 50;
    static constexpr int32_t minDepth = 1;
    static constexpr int32_t maxDepth = 500;

    // 0 means 50; below 1 becomes 1, above 500 becomes 500; anything else stays.
    static int32_t normalized(int64_t requested);
};

}  // namespace quillmoor
