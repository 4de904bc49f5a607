// The run as a JUnit file with one test case, which CI systems show beside their other
// tests: a missed limit is a failure, a lost device or an interrupted run an error.
#pragma once

#include "linktest/link_test_json.h"
#include "linktest/link_test_report.h"

#include <string>

namespace porvik::cli {

struct JunitInputs
{
    std::string caseName; // "link test on /dev/ttyUSB0 at 115200 baud"
    std::string timestamp; // ISO 8601, local time, no zone: what JUnit readers take
    std::string why; // why it failed or erred; empty for a pass
    std::string summary; // the one-line summary, as system-out
};

// Text for an XML attribute or element: the special characters escaped, bytes above ASCII as
// Latin-1 references, and the control characters XML 1.0 forbids as '?'.
std::string xmlText(const std::string &text);

std::string junitReport(const JunitInputs &inputs, const LinkTestFigures &figures,
                        const LinkTestJudgement &judgement);

} // namespace porvik::cli
