/*
 * Supplies the steady clock as a RunClock through one process-wide instance.
 */
#include "linktest/run_clock.h"

namespace porvik {

namespace {

class SteadyRunClock final : public RunClock
{
public:
    std::chrono::nanoseconds now() const override
    {
        return std::chrono::steady_clock::now().time_since_epoch();
    }
};

} // namespace

const RunClock &steadyRunClock()
{
    static const SteadyRunClock clock;
    return clock;
}

} // namespace porvik
