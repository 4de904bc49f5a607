// The monotonic clock a link test measures its run with; tests put in one they move by hand.
#pragma once

#include <chrono>

namespace porvik {

class RunClock
{
public:
    virtual ~RunClock() = default;
    // Time since an arbitrary fixed point; never goes back.
    virtual std::chrono::nanoseconds now() const = 0;
};

// std::chrono::steady_clock.
const RunClock &steadyRunClock();

} // namespace porvik
