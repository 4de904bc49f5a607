// How the two-port check judges a sweep: a rate passes without any error, or under --max-ber
// when its 95 % bound is at most that; the verdict is the highest passing rate; --min-rate
// holds the verdict to a floor; and the exit status follows.
#include "cli/cli_options.h"
#include "cli/linecheck_report.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace porvik;
using namespace porvik::cli;

namespace {

// One rate's tally. lost and framing default to 0, so a three-value brace such as { 9600, 80000, 0
// } describes a rate with no lost bytes and no line errors.
struct Step
{
    unsigned rate;
    uint64_t bits, bitErrors, lost = 0;
    uint64_t framing = 0;
};

// thresholds is braced as { max-ber, min-rate }, going by the cases below: { 2e-6, std::nullopt }
// sets only --max-ber. verdict is std::nullopt when no rate passes.
struct JudgeCase
{
    const char *name;
    std::vector<Step> steps;
    LineCheckThresholds thresholds;
    std::optional<unsigned> verdict;
    int exitStatus;
    const char *why; // a piece of it; "" when passed
};

void PrintTo(const JudgeCase &c, std::ostream *os)
{
    *os << c.name;
}

class LineCheckJudging : public testing::TestWithParam<JudgeCase>
{
};

// Every step becomes a result of the same single direction, which the size check of 1 confirms.
TEST_P(LineCheckJudging, EarnsItsVerdictAndExitStatus)
{
    const JudgeCase &c = GetParam();
    std::vector<DirectionResult> results;
    for (const Step &s : c.steps) {
        DirectionResult d;
        d.result.rate = s.rate;
        d.result.tally.bitsChecked = s.bits;
        d.result.tally.bitErrors = s.bitErrors;
        d.result.tally.bytesLost = s.lost;
        // The framing count goes in as the receiver's frame counter after the step. In
        // LostBytesOrLineErrorsFailARate, a single framing error fails 19200 even though it has no
        // bit errors.
        d.result.receiverAfter.frame = s.framing;
        results.push_back(d);
    }
    const LineCheckJudgement j = judgeLineCheck(results, c.thresholds, false);
    ASSERT_EQ(j.directions.size(), 1u);
    EXPECT_EQ(j.directions[0].highestPassing, c.verdict);
    EXPECT_EQ(j.exitStatus, c.exitStatus);
    // An empty why means a pass must give an empty explanation. Otherwise only a piece of the text
    // is matched.
    if (*c.why)
        EXPECT_NE(j.why.find(c.why), std::string::npos) << j.why;
    else
        EXPECT_EQ(j.why, "");
}

// The verdict is the highest passing rate, not the top of an unbroken run of passes. In
// ALowerRateMayFailWhereAHigherPasses, 9600 fails with one error and 115200 still passes. Under
// --max-ber, one error in 3e6 bits passes a 2e-6 limit but not 1e-6. Zero errors in 1e5 bits still
// fails 1e-6, because that many bits cannot bring the bound down to it.
INSTANTIATE_TEST_SUITE_P(
    Sweep, LineCheckJudging,
    testing::Values(
        JudgeCase { "CleanSingleRate", { { 9600, 80000, 0 } }, {}, 9600u, kExitPassed, "" },
        JudgeCase { "TopRatesFail",
                    { { 9600, 80000, 0 }, { 115200, 80000, 0 }, { 921600, 80000, 3 } },
                    {},
                    115200u,
                    kExitPassed,
                    "" },
        JudgeCase { "ALowerRateMayFailWhereAHigherPasses",
                    { { 9600, 80000, 1 }, { 115200, 80000, 0 } },
                    {},
                    115200u,
                    kExitPassed,
                    "" },
        JudgeCase { "LostBytesOrLineErrorsFailARate",
                    { { 9600, 80000, 0, 1 }, { 19200, 80000, 0, 0, 1 } },
                    {},
                    std::nullopt,
                    kExitThresholdMissed,
                    "no rate without an error" },
        JudgeCase { "BelowMinRate",
                    { { 9600, 80000, 0 }, { 115200, 80000, 2 } },
                    { std::nullopt, 115200u },
                    9600u,
                    kExitThresholdMissed,
                    "--min-rate 115200" },
        // One error in 3e6 bits: 95 % bound 1.58e-6.
        JudgeCase { "MaxBerMet",
                    { { 115200, 3'000'000, 1 } },
                    { 2e-6, std::nullopt },
                    115200u,
                    kExitPassed,
                    "" },
        JudgeCase { "MaxBerNotProven",
                    { { 115200, 3'000'000, 1 } },
                    { 1e-6, std::nullopt },
                    std::nullopt,
                    kExitThresholdMissed,
                    "--max-ber 1e-06" },
        // Zero errors in too few bits proves nothing under --max-ber.
        JudgeCase { "TooFewBitsForMaxBer",
                    { { 9600, 100'000, 0 } },
                    { 1e-6, std::nullopt },
                    std::nullopt,
                    kExitThresholdMissed,
                    "--max-ber" }),
    [](const testing::TestParamInfo<JudgeCase> &p) { return std::string(p.param.name); });

} // namespace
