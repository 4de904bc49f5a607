/*
 * Renders a finished link test as JUnit XML text. xmlText escapes every piece of run-supplied
 * text. junitReport builds one testsuites element holding one testsuite with one testcase, and
 * takes the testcase's counts and its failure or error element from the judgement's exit status.
 */
#include "cli/junit_report.h"

#include "cli/cli_options.h"

#include <cstdio>

namespace porvik::cli {

// Bytes above ASCII are Latin-1 as everywhere in the program; control characters other than
// tab and line ends are not allowed in XML 1.0 at all, even as references.
std::string xmlText(const std::string &text)
{
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\t':
        case '\n':
        case '\r':
            out += c;
            break;
        default:
            // Control bytes other than tab, line feed and carriage return become '?'. Bytes from
            // 0x7F up become hex character references, so 0xE9 gives "&#xE9;".
            if (byte < 0x20) {
                out += '?';
            } else if (byte >= 0x7F) {
                char ref[16];
                std::snprintf(ref, sizeof ref, "&#x%X;", unsigned(byte));
                out += ref;
            } else {
                out += c;
            }
        }
    }
    return out;
}

std::string junitReport(const JunitInputs &in, const LinkTestFigures &figures,
                        const LinkTestJudgement &judgement)
{
    const std::string time = fixedText(std::chrono::duration<double>(figures.elapsed).count(), 3);
    // Only a missed limit counts as a failure. Every other non-zero status, such as a lost device
    // (3) or an interrupt (130), counts as an error, so at most one of the two flags is 1.
    const bool failure = judgement.exitStatus == kExitThresholdMissed;
    const bool error = judgement.exitStatus != kExitPassed && !failure;
    // The same count attributes go on both the testsuites and the testsuite element.
    const std::string counts = " tests=\"1\" failures=\"" + std::to_string(int(failure))
        + "\" errors=\"" + std::to_string(int(error)) + "\"";

    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    x += "<testsuites name=\"" + std::string(kProgramName) + "\"" + counts + " time=\"" + time
        + "\">\n";
    x += "  <testsuite name=\"" + std::string(kProgramName) + "\"" + counts
        + " skipped=\"0\" time=\"" + time + "\" timestamp=\"" + xmlText(in.timestamp) + "\">\n";
    x += "    <testcase classname=\"" + std::string(kProgramName) + "\" name=\""
        + xmlText(in.caseName) + "\" time=\"" + time + "\">\n";
    if (failure || error) {
        const char *element = failure ? "failure" : "error";
        // The reason appears twice, once as the message attribute and once as the element text.
        x += "      <" + std::string(element) + " type=\"" + xmlText(judgement.outcome)
            + "\" message=\"" + xmlText(in.why) + "\">" + xmlText(in.why) + "</" + element + ">\n";
    }
    x += "      <system-out>" + xmlText(in.summary) + "</system-out>\n";
    x += "    </testcase>\n  </testsuite>\n</testsuites>\n";
    return x;
}

} // namespace porvik::cli
