#include "protocol/BackfillDepth.h"

#include <algorithm>

namespace quillmoor {

int32_t BackfillDepth::normalized(int64_t requested)
{
    if (requested == 0) return defaultDepth;
    return static_cast<int32_t>(std::clamp<int64_t>(requested, minDepth, maxDepth));
}

}  // namespace quillmoor
