/*
 * Turns the command line's limits into checks on a finished run's figures, then decides the
 * outcome and exit status, and words the missed checks. effectiveThresholds adds a 0 % frame-error
 * limit when the echo is checked and none was given; judgeRun builds one check per limit set, then
 * lets the stop reason override them; missedText reads the checks back by name.
 */
#include "cli/thresholds.h"

#include "linktest/link_test_report.h"

#include <chrono>

namespace porvik::cli {

namespace {

// 1.500 becomes "1.5" and 2.000 becomes "2".
std::string numberText(double value)
{
    // Shortest fixed text that still shows what the limit was given as.
    std::string text = fixedText(value, 3);
    while (text.back() == '0')
        text.pop_back();
    if (text.back() == '.')
        text.pop_back();
    return text;
}

} // namespace

Thresholds effectiveThresholds(const Thresholds &given, bool echoChecked)
{
    Thresholds t = given;
    // Only an unset limit is filled; an explicit --max-fer, however high, stays.
    if (echoChecked && !t.maxFerPercent)
        t.maxFerPercent = 0.0;
    return t;
}

LinkTestJudgement judgeRun(StopReason reason, const LinkTestFigures &f, const Thresholds &t)
{
    LinkTestJudgement judgement;
    if (t.maxFerPercent) {
        // Compared as counts, so 1 failing frame in 100 meets a limit of exactly 1 %.
        const double limit = *t.maxFerPercent;
        // With no frames sent both sides are 0, so the check passes.
        const bool passed = double(f.failing) * 100.0 <= limit * double(f.framesSent);
        judgement.checks.push_back({ "max-fer", limit, f.frameErrorRate * 100.0, passed });
    }
    if (t.maxRttP99Ms) {
        ThresholdCheck check { "max-rtt-p99", *t.maxRttP99Ms, std::nullopt, false };
        // No echo came back whole: nothing shows the round trip is within the limit.
        if (f.roundTrip.count) {
            check.actual = std::chrono::duration<double, std::milli>(f.roundTrip.p99).count();
            check.passed = *check.actual <= check.limit;
        }
        judgement.checks.push_back(check);
    }
    if (t.minFrames) {
        judgement.checks.push_back({ "min-frames", double(*t.minFrames), double(f.framesSent),
                                     f.framesSent >= *t.minFrames });
    }

    // The checks are built first so they appear in the judgement even when the stop reason alone
    // decides the outcome.
    switch (reason) {
    case StopReason::StoppedByUser:
        judgement.outcome = "interrupted";
        judgement.exitStatus = kExitInterrupted;
        return judgement;
    case StopReason::DeviceLost:
    case StopReason::PortClosed:
        judgement.outcome = "device lost";
        judgement.exitStatus = kExitDevice;
        return judgement;
    case StopReason::Running:
    case StopReason::CountReached:
    case StopReason::DurationReached:
        break;
    }
    // With no limits set the list is empty and the run passes.
    bool passed = true;
    for (const ThresholdCheck &check : judgement.checks)
        passed = passed && check.passed;
    judgement.outcome = passed ? "passed" : "threshold missed";
    judgement.exitStatus = passed ? kExitPassed : kExitThresholdMissed;
    return judgement;
}

std::string missedText(const LinkTestJudgement &judgement)
{
    std::string text;
    for (const ThresholdCheck &check : judgement.checks) {
        if (check.passed)
            continue;
        if (!text.empty())
            text += "; ";
        // The wording is chosen by the check's name, so these names must match judgeRun's; any
        // other name is worded as min-frames.
        if (check.name == "max-fer")
            text += "frame error rate " + numberText(check.actual.value_or(0))
                + " % above --max-fer " + numberText(check.limit) + " %";
        else if (check.name == "max-rtt-p99" && check.actual)
            text += "round trip 99th percentile " + numberText(*check.actual)
                + " ms above --max-rtt-p99 " + numberText(check.limit) + " ms";
        else if (check.name == "max-rtt-p99")
            text += "no round trip was timed (no echo came back whole), so --max-rtt-p99 "
                + numberText(check.limit) + " ms is not shown to hold";
        else
            text += numberText(check.actual.value_or(0)) + " frames sent, below --min-frames "
                + numberText(check.limit);
    }
    return text;
}

} // namespace porvik::cli
