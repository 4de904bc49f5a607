/*
 * Builds the JUnit XML for the two-port check. There is one testcase for each direction result of
 * the run, named by its direction and rate, and a failure element wherever ratePasses rejects that
 * rate against the thresholds. After the cases, each direction's diagnosis summary goes into
 * system-out.
 */
#include "cli/linecheck_report.h"

#include "cli/cli_options.h"
#include "cli/junit_report.h"

namespace porvik::cli {

// The line check's outcome codes must equal the command line's exit statuses, so a line-check
// status can be returned as the program's exit status unchanged.
static_assert(kLineCheckPassed == kExitPassed && kLineCheckThresholdMissed == kExitThresholdMissed
              && kLineCheckPortFailed == kExitDevice && kLineCheckInterrupted == kExitInterrupted);

std::string lineCheckJunit(const LineCheckSummary &summary, const TwoPortRun &run,
                           const LineCheckJudgement &judgement,
                           const LineCheckThresholds &thresholds)
{
    std::string cases;
    std::size_t failures = 0;
    for (const DirectionResult &d : run.results()) {
        const std::string name
            = lineCheckDirectionName(summary, d.from) + " at " + std::to_string(d.result.rate) + " baud";
        cases += "  <testcase classname=\"porvik.linecheck\" name=\"" + xmlText(name) + "\">\n";
        // Failures are counted while the cases are built, because the suite header that reports
        // the count is placed before the cases in the finished text.
        if (!ratePasses(d.result, thresholds)) {
            ++failures;
            const std::string message = std::to_string(d.result.tally.bitErrors) + " bit errors, "
                + std::to_string(d.result.tally.bytesLost) + " lost, "
                + std::to_string(d.result.tally.bytesInserted) + " inserted, "
                + lineErrorText(d.result.receiverErrors());
            cases += "    <failure message=\"" + xmlText(message) + "\"/>\n";
        }
        cases += "  </testcase>\n";
    }
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    x += "<testsuite name=\"porvik-linecheck\" tests=\"" + std::to_string(run.results().size())
        + "\" failures=\"" + std::to_string(failures) + "\" timestamp=\""
        + xmlText(summary.startedAt) + "\">\n" + cases;
    std::string told;
    for (const DirectionVerdict &v : judgement.directions)
        told += lineCheckDirectionName(summary, v.from) + ": " + v.diagnosis.summary + "\n";
    return x + "  <system-out>" + xmlText(told) + "</system-out>\n</testsuite>\n";
}

} // namespace porvik::cli
