#pragma once

#include <chrono>
#include <cstdint>

namespace quillmoor {

// Times that the messages carry as whole milliseconds since 1970-01-01 UTC: the nearest whole
// millisecond, halves rounded away from zero (so times before 1970 are negative and round
// symmetrically).
class UnixMilliseconds {
public:
    // From seconds since 1970 with fractions. A value that is not a number gives 0; values beyond
    // the 64-bit range give its nearest end.
    static int64_t fromSeconds(double secondsSince1970);
    static int64_t fromTimePoint(std::chrono::system_clock::time_point time);
};

}  // namespace quillmoor
