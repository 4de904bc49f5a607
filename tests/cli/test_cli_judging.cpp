// How a finished run is judged: each limit at and past its edge, the default that any failing
// frame fails an echo-checked run, and how the run ended outranking every limit.
#include "cli/thresholds.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace porvik;
using namespace porvik::cli;
using namespace std::chrono_literals;

namespace {

// One row of the table: the stop reason and the figures given to judgeRun, the thresholds as given
// on the command line, whether echo is checked, and the expected exit status and missed text.
struct JudgeCase
{
    const char *name;
    StopReason reason;
    uint64_t sent, failing;
    std::size_t timed; // frames with a round trip
    std::chrono::microseconds p99;
    Thresholds given;
    bool echo;
    int exitStatus;
    const char *missed; // a piece of missedText, "" when nothing is missed
};

// gtest prints a parameter through PrintTo, so failure messages show just the case name.
void PrintTo(const JudgeCase &c, std::ostream *os)
{
    *os << c.name;
}

class Judging : public testing::TestWithParam<JudgeCase>
{
};

TEST_P(Judging, EarnsItsExitStatus)
{
    const JudgeCase &c = GetParam();
    LinkTestFigures f;
    f.framesSent = c.sent;
    f.failing = c.failing;
    // The rate is a fraction: 11 failing of 1000 sent gives 0.011, which the missed text shows as
    // 1.1 %. A run with nothing sent gets 0 instead of a division by zero.
    f.frameErrorRate = c.sent ? double(c.failing) / double(c.sent) : 0.0;
    f.roundTrip.count = c.timed;
    f.roundTrip.p99 = c.p99;
    // The thresholds pass through effectiveThresholds first, so an echo-checked run with no
    // --max-fer is judged against 0 %, as the NoLimitWithEcho cases expect.
    const LinkTestJudgement j = judgeRun(c.reason, f, effectiveThresholds(c.given, c.echo));
    EXPECT_EQ(j.exitStatus, c.exitStatus);
    const std::string missed = missedText(j);
    // An empty fragment requires the missed text to be exactly empty; otherwise the fragment only
    // has to appear somewhere in it.
    if (*c.missed)
        EXPECT_NE(missed.find(c.missed), std::string::npos) << missed;
    else
        EXPECT_EQ(missed, "");
}

constexpr auto kDone = StopReason::CountReached;

// Each helper sets one of the three limits, in the order the brace initialisers also use: frame
// error percent, round-trip 99th percentile in ms, and minimum frames.
Thresholds fer(double percent)
{
    return { percent, std::nullopt, std::nullopt };
}
Thresholds rtt(double ms)
{
    return { std::nullopt, ms, std::nullopt };
}
Thresholds minFrames(uint64_t n)
{
    return { std::nullopt, std::nullopt, n };
}

// The edges show that limits are inclusive: 1 failing of 100 is exactly 1 % and passes, and a
// 12.500 ms round trip passes while 12.501 ms fails. Ending by user stop (130) or by device loss
// or a closed port (3) sets the exit status even when limits are also missed, and those misses are
// still listed in the text.
INSTANTIATE_TEST_SUITE_P(
    Cases, Judging,
    testing::Values(
        JudgeCase { "FerExactlyAtLimitPasses", kDone, 100, 1, 99, 1ms, fer(1), true, 0, "" },
        JudgeCase { "FerJustAboveLimitFails", kDone, 1000, 11, 989, 1ms, fer(1), true, 1,
                    "frame error rate 1.1 % above --max-fer 1 %" },
        JudgeCase { "NoLimitWithEchoAllowsNoFailure",
                    kDone,
                    1000,
                    1,
                    999,
                    1ms,
                    {},
                    true,
                    1,
                    "above --max-fer 0 %" },
        JudgeCase { "NoLimitWithEchoCleanRunPasses", kDone, 1000, 0, 1000, 1ms, {}, true, 0, "" },
        JudgeCase { "NoEchoNoLimitPasses", kDone, 10, 0, 0, 0ms, {}, false, 0, "" },
        JudgeCase { "RttAtLimitPasses", kDone, 10, 0, 10, 12'500us, rtt(12.5), true, 0, "" },
        JudgeCase { "RttAboveLimitFails", kDone, 10, 0, 10, 12'501us, rtt(12.5), true, 1,
                    "round trip 99th percentile 12.501 ms above --max-rtt-p99 12.5 ms" },
        JudgeCase { "NothingTimedFailsRtt",
                    kDone,
                    10,
                    10,
                    0,
                    0ms,
                    { 100.0, 50.0, std::nullopt },
                    true,
                    1,
                    "no round trip was timed" },
        JudgeCase { "TooFewFramesFails", StopReason::DurationReached, 9, 0, 9, 1ms, minFrames(10),
                    true, 1, "9 frames sent, below --min-frames 10" },
        JudgeCase { "EnoughFramesPasses", StopReason::DurationReached, 10, 0, 10, 1ms,
                    minFrames(10), true, 0, "" },
        JudgeCase { "InterruptedOutranksMissedLimits", StopReason::StoppedByUser, 10, 10, 0, 0ms,
                    fer(0), true, 130, "above --max-fer" },
        JudgeCase { "LostDeviceOutranksMissedLimits", StopReason::DeviceLost, 5, 1, 4, 1ms, fer(0),
                    true, 3, "above --max-fer" },
        JudgeCase {
            "ClosedPortIsALostDevice", StopReason::PortClosed, 0, 0, 0, 0ms, {}, true, 3, "" }),
    [](const testing::TestParamInfo<JudgeCase> &p) { return std::string(p.param.name); });

} // namespace
