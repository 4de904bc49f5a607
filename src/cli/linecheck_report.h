// porvik-linktest's JUnit report of the two-port check: one test case per direction and rate,
// failing where the rate does not pass; the text and JSON reports are the line check's own
// (linecheck/line_check_report.h).
#pragma once

#include "linecheck/line_check_report.h"

#include <string>

namespace porvik::cli {

std::string lineCheckJunit(const LineCheckSummary &summary, const TwoPortRun &run,
                           const LineCheckJudgement &judgement,
                           const LineCheckThresholds &thresholds);

} // namespace porvik::cli
