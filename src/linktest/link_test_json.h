// The link test's report as JSON, for scripts: every figure the plain-text report has, the
// failing frames it keeps, and, from the command line, how the run was judged. The window's
// "Save report…" and porvik-linktest write the same document; docs/linktest-report.schema.json
// describes it. Bump kLinkTestJsonVersion when a member changes meaning or goes away; adding
// one does not need it.
#pragma once

#include "linktest/link_test_report.h"
#include "linktest/link_test_run.h"

#include <optional>
#include <string>
#include <vector>

namespace porvik {

inline constexpr int kLinkTestJsonVersion = 1;

// One limit the run was held to, e.g. the frame error rate against --max-fer.
struct ThresholdCheck
{
    std::string name; // "max-fer", "max-rtt-p99", "min-frames"
    double limit = 0;
    std::optional<double> actual; // none when the run gave nothing to compare (no round trip)
    bool passed = false;
};

// How a command-line run was judged; the window leaves it out.
struct LinkTestJudgement
{
    // "passed", "threshold missed", "device lost", "interrupted".
    std::string outcome;
    int exitStatus = 0;
    std::vector<ThresholdCheck> checks;
};

// The document, with a newline at the end. Bytes outside ASCII in text (a device path) are
// read as Latin-1, as everywhere in the program, so the output is always valid UTF-8.
std::string linkTestJson(const LinkSettingsSummary &settings, const LinkTestRun &run,
                         const std::string &startedAt,
                         const std::optional<LinkTestJudgement> &judgement = std::nullopt);

// "count_reached", "duration_reached", "stopped_by_user", "device_lost", "port_closed",
// "running": the stop reason as the JSON names it.
const char *stopReasonKey(StopReason reason);

} // namespace porvik
