// Clocks for time-bound cases: wall time to check a wait ends when it should, process CPU
// time to tell waiting on the device from spinning.
#pragma once

#include <chrono>

#include <time.h>

namespace porvik::test {

// "At once", as the user sees it: a pause longer than this is one they notice.
constexpr long kAtOnceMs = 100;

inline long msSince(std::chrono::steady_clock::time_point start)
{
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start)
                    .count());
}

// CPU time of all the process's threads.
inline long processCpuMs()
{
    timespec ts {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

} // namespace porvik::test
