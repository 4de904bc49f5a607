// The two-port run on two ptys joined by a wire: the turnaround measure, B answering each of
// A's frames and A timing the answers, and what it reports when no answer comes back.
#include "linecheck/line_check_report.h"
#include "linecheck/two_port_run.h"
#include "support/pty_pair.h"
#include "support/pty_wire.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace porvik;
using namespace std::chrono_literals;
using porvik::test::PtyPair;
using porvik::test::PtyWire;

namespace {

TwoPortConfig turnaroundConfig(const PtyPair &a, const PtyPair &b, std::size_t frames)
{
    TwoPortConfig config;
    config.devices[0] = a.slavePath();
    config.devices[1] = b.slavePath();
    config.rates = { 9600, 115200 };
    config.budget = { 0, 200ms };
    config.turnaroundFrames = frames;
    return config;
}

TEST(TwoPortTurnaround, EachFrameIsAnsweredAndTimedAtTheSender)
{
    PtyPair a, b;
    PtyWire wire(a, b);
    TwoPortRun run(turnaroundConfig(a, b, 20));
    std::vector<SweepProgress> steps;
    ASSERT_TRUE(run.run([&](const SweepProgress &p) { steps.push_back(p); })) << run.error();
    // Each rate: the sweep's direction, then the turnaround, with its line time in the estimate.
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[1].rate, 9600u);
    EXPECT_EQ(steps[3].rate, 115200u);
    EXPECT_EQ(steps[3].left, lineTime(115200, 2 * 20 * 8));
    EXPECT_EQ(run.results().size(), 2u);

    ASSERT_EQ(run.turnarounds().size(), 2u);
    for (const TurnaroundResult &t : run.turnarounds()) {
        EXPECT_EQ(t.frames, 20u) << t.rate;
        EXPECT_EQ(t.answered, 20u) << t.rate;
        ASSERT_EQ(t.times.size(), 20u);
        EXPECT_TRUE(t.unpaced); // a pty: from the write to the read
        EXPECT_GT(t.percentile(0), 0ns);
        EXPECT_LE(t.percentile(50), t.percentile(99));
        EXPECT_LT(t.percentile(100), 500ms) << t.rate;
    }
    EXPECT_EQ(run.turnarounds()[0].rate, 9600u);

    LineCheckSummary summary;
    summary.devices[0] = "A";
    summary.devices[1] = "B";
    const LineCheckJudgement judgement = judgeLineCheck(run.results(), {}, false);
    const std::string report = lineCheckReport(summary, run, judgement);
    EXPECT_NE(report.find("\nTurnaround: A sends, B answers, timed at A\n"), std::string::npos)
        << report;
    EXPECT_NE(report.find("      9600      20        20  "), std::string::npos) << report;
    const std::string json = lineCheckJson(summary, run, judgement);
    EXPECT_NE(json.find("\"turnaround\": [\n    {\"rate\": 9600, \"frames\": 20, \"answered\": 20, "
                        "\"timedFromWrite\": true, \"minMs\": "),
              std::string::npos)
        << json;
}

// B hears A but is not wired back: every frame waits out its time-out, none is answered, and
// the times say so rather than show zeros.
TEST(TwoPortTurnaround, NoAnswerIsMissedNotTimed)
{
    PtyPair a, b;
    PtyWire wire(a, b, 0, false);
    TwoPortConfig config = turnaroundConfig(a, b, 4);
    config.rates = { 9600 };
    config.answerTimeout = 50ms;
    TwoPortRun run(config);
    ASSERT_TRUE(run.run()) << run.error();
    ASSERT_EQ(run.turnarounds().size(), 1u);
    const TurnaroundResult &t = run.turnarounds()[0];
    EXPECT_EQ(t.frames, 4u);
    EXPECT_EQ(t.answered, 0u);
    EXPECT_EQ(t.percentile(50), 0ns);

    LineCheckSummary summary;
    const LineCheckJudgement judgement = judgeLineCheck(run.results(), {}, false);
    EXPECT_NE(lineCheckReport(summary, run, judgement)
                  .find("      9600       4         0         -         -         -         -"),
              std::string::npos);
    EXPECT_NE(lineCheckJson(summary, run, judgement)
                  .find("\"answered\": 0, \"timedFromWrite\": true, \"minMs\": null, "
                        "\"medianMs\": null, \"p99Ms\": null, \"maxMs\": null}"),
              std::string::npos);
}

} // namespace
