// The two-port line check's results as text, JSON (docs/linecheck-report.schema.json) and
// JUnit, and how a run is judged: a rate passes with no byte lost or inserted, no line error,
// and no bit error (or, under --max-ber, a 95 % upper bound at or below it); the verdict is the
// highest passing rate; the run passes when there is one, at or above --min-rate if given.
#pragma once

#include "linecheck/two_port_run.h"
#include "linecheck/wiring_diagnosis.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace porvik::cli {

struct LineCheckThresholds
{
    std::optional<double> maxBer;
    std::optional<unsigned> minRate;
};

struct LineCheckSummary
{
    std::string devices[2];
    std::string pattern; // linePatternDescription
    uint64_t seed = 0;
    std::string budget; // "2 s per rate" or "3000000 bits per rate"
    std::string startedAt;
};

struct DirectionVerdict
{
    int from = 0;
    std::optional<unsigned> highestPassing;
    LineDiagnosis diagnosis;
};

struct LineCheckJudgement
{
    std::vector<DirectionVerdict> directions;
    int exitStatus = 0; // kExitPassed or kExitThresholdMissed; the caller's own otherwise
    std::string why; // empty when passed
};

bool ratePasses(const RateResult &result, const LineCheckThresholds &thresholds);
LineCheckJudgement judgeLineCheck(std::span<const DirectionResult> results,
                                  const LineCheckThresholds &thresholds, bool bothWays);

std::string lineCheckReport(const LineCheckSummary &summary, const TwoPortRun &run,
                            const LineCheckJudgement &judgement);
std::string lineCheckJson(const LineCheckSummary &summary, const TwoPortRun &run,
                          const LineCheckJudgement &judgement);
std::string lineCheckJunit(const LineCheckSummary &summary, const TwoPortRun &run,
                           const LineCheckJudgement &judgement,
                           const LineCheckThresholds &thresholds);

} // namespace porvik::cli
