// Judging a finished run: each limit the command line set, checked against the figures, and
// the exit status the run earns. How the run ended comes first: an interrupted run or a lost
// device says nothing about the limits, whatever the figures so far show.
#pragma once

#include "cli/cli_options.h"
#include "linktest/link_test_json.h"
#include "linktest/link_test_stats.h"

namespace porvik::cli {

// With the echo check on and no --max-fer, any failing frame fails the run: a test bench
// that names no limit still must not pass a dead line.
Thresholds effectiveThresholds(const Thresholds &given, bool echoChecked);

LinkTestJudgement judgeRun(StopReason reason, const LinkTestFigures &figures,
                           const Thresholds &thresholds);

// "frame error rate 2.5 % above --max-fer 1 %"; empty when every check passed.
std::string missedText(const LinkTestJudgement &judgement);

} // namespace porvik::cli
