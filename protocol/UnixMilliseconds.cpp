#include "protocol/UnixMilliseconds.h"

#include <cmath>
#include <limits>

namespace quillmoor {

int64_t UnixMilliseconds::fromSeconds(double secondsSince1970)
{
    if (std::isnan(secondsSince1970)) return 0;
    const double milliseconds = std::round(secondsSince1970 * 1000.0);
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    constexpr double limit = 9223372036854775808.0;
    if (milliseconds >= limit) return std::numeric_limits<int64_t>::max();
    if (milliseconds < -limit) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(milliseconds);
}

int64_t UnixMilliseconds::fromTimePoint(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<nanoseconds>(time.time_since_epoch()).count();
    // Integer rounding keeps exact halves exact, which a conversion through double would not.
    int64_t whole = sinceEpoch / 1'000'000;
    const int64_t rest = sinceEpoch % 1'000'000;
    if (rest >= 500'000) ++whole;
    if (rest <= -500'000) --whole;
    return whole;
}

}  // namespace quillmoor
