// The two-port line check's results as text and JSON (docs/linecheck-report.schema.json), for
// porvik-linktest and the link test window alike, and how a run is judged: a rate passes with no byte lost or inserted, no line error,
// and no bit error (or, under --max-ber, a 95 % upper bound at or below it); the verdict is the
// highest passing rate; the run passes when there is one, at or above --min-rate if given.
#pragma once

#include "linecheck/two_port_run.h"
#include "linecheck/wiring_diagnosis.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace porvik {

// The outcomes, numbered as porvik-linktest exits with them.
inline constexpr int kLineCheckPassed = 0;
inline constexpr int kLineCheckThresholdMissed = 1;
inline constexpr int kLineCheckPortFailed = 3;
inline constexpr int kLineCheckInterrupted = 130;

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
    int exitStatus = 0; // kLineCheckPassed or kLineCheckThresholdMissed; the caller's otherwise
    std::string why; // empty when passed
};

bool ratePasses(const RateResult &result, const LineCheckThresholds &thresholds);
LineCheckJudgement judgeLineCheck(std::span<const DirectionResult> results,
                                  const LineCheckThresholds &thresholds, bool bothWays);

std::string lineCheckReport(const LineCheckSummary &summary, const TwoPortRun &run,
                            const LineCheckJudgement &judgement);
std::string lineCheckJson(const LineCheckSummary &summary, const TwoPortRun &run,
                          const LineCheckJudgement &judgement);
// "A -> B": the direction from `from`, by the summary's port names.
std::string lineCheckDirectionName(const LineCheckSummary &summary, int from);

} // namespace porvik
