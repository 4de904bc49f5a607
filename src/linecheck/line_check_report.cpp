/*
 * Turns the results of a two-port line check into a pass or fail judgement and then into a text
 * report and a JSON report. judgeLineCheck goes through each direction, keeps the highest rate
 * that ratePasses accepts, attaches a diagnosis built from that direction's evidence, and records
 * the first reason the run falls short, which sets the exit status. lineCheckReport and
 * lineCheckJson both read the same summary, run and judgement. They emit one row per rate, grouped
 * by the directions in the judgement, then the turnaround table, then the outcome. The judgement
 * should come from the same run's results, so that each direction's rows and verdict agree.
 */
#include "linecheck/line_check_report.h"

#include <cstdio>

namespace porvik {

namespace {

// Formats through a printf format into a 64-byte buffer, which snprintf truncates if longer; with
// the default "%.3g", 0.000123456 becomes "0.000123" and 1.23456e-7 becomes "1.23e-07".
std::string number(double value, const char *format = "%.3g")
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string jsonText(const std::string &text)
{
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            // The cast matters where char is signed: without it every byte from 0x80 up would be
            // negative and be escaped as a control byte.
            if (static_cast<unsigned char>(c) < 0x20)
                out += "\\u00" + number(static_cast<unsigned char>(c), "%02x");
            else
                out += c;
        }
    }
    return out + "\"";
}

// The field brk is written under the key "break".
std::string countsJson(const LineErrorCounts &c)
{
    return "{\"frame\": " + std::to_string(c.frame) + ", \"parity\": " + std::to_string(c.parity)
        + ", \"overrun\": " + std::to_string(c.overrun) + ", \"break\": " + std::to_string(c.brk)
        + ", \"bufferOverrun\": " + std::to_string(c.bufferOverrun) + "}";
}

// Writes bytesExpected under the key "bytesSent", and only six of the tally's counters.
std::string tallyJson(const CheckTally &t)
{
    return "{\"bytesSent\": " + std::to_string(t.bytesExpected) + ", \"bytesReceived\": "
        + std::to_string(t.bytesReceived) + ", \"bitsChecked\": " + std::to_string(t.bitsChecked)
        + ", \"bitErrors\": " + std::to_string(t.bitErrors)
        + ", \"bytesLost\": " + std::to_string(t.bytesLost)
        + ", \"bytesInserted\": " + std::to_string(t.bytesInserted) + "}";
}

// The p % answer time in milliseconds, or `none` without an answer.
std::string turnaroundMs(const TurnaroundResult &t, double p, const char *format, const char *none)
{
    // `none` is returned as given, not formatted, so the text table can show "-" and the JSON can
    // show null.
    if (t.answered == 0)
        return none;
    return number(std::chrono::duration<double, std::milli>(t.percentile(p)).count(), format);
}

} // namespace

// A rate fails outright if no bit was checked, any byte was lost or inserted, the achieved rate
// fell short, or either port counted a line error. Only then is the bit error count weighed:
// against the result's upper bound when --max-ber is given, otherwise it must be zero.
bool ratePasses(const RateResult &result, const LineCheckThresholds &thresholds)
{
    const CheckTally &t = result.tally;
    if (t.bitsChecked == 0 || t.bytesLost > 0 || t.bytesInserted > 0 || result.rateShort()
        || result.receiverErrors().any() || result.senderErrors().any())
        return false;
    if (thresholds.maxBer)
        return result.upperBound() <= *thresholds.maxBer;
    return t.bitErrors == 0;
}

// Builds one verdict for direction 0, and also one for direction 1 when bothWays is set.
// highestPassing is the largest passing rate of that direction, even if a lower rate failed.
LineCheckJudgement judgeLineCheck(std::span<const DirectionResult> results,
                                  const LineCheckThresholds &thresholds, bool bothWays)
{
    LineCheckJudgement j;
    for (int from = 0; from < (bothWays ? 2 : 1); ++from) {
        DirectionVerdict v;
        v.from = from;
        for (const DirectionResult &d : results) {
            if (d.from == from && ratePasses(d.result, thresholds)
                && (!v.highestPassing || d.result.rate > *v.highestPassing))
                v.highestPassing = d.result.rate;
        }
        v.diagnosis = diagnoseLine(rateEvidence(results, from));
        // Only the first reason is kept, because each branch checks that why is still empty. The
        // --min-rate test runs only when some rate passed.
        if (!v.highestPassing && j.why.empty())
            j.why = thresholds.maxBer ? "no rate met --max-ber " + number(*thresholds.maxBer)
                                      : "no rate without an error";
        else if (v.highestPassing && thresholds.minRate && *v.highestPassing < *thresholds.minRate
                 && j.why.empty())
            j.why = "highest passing rate " + std::to_string(*v.highestPassing)
                + " is below --min-rate " + std::to_string(*thresholds.minRate);
        j.directions.push_back(std::move(v));
    }
    // Any recorded reason turns the outcome into kLineCheckThresholdMissed.
    j.exitStatus = j.why.empty() ? kLineCheckPassed : kLineCheckThresholdMissed;
    return j;
}

std::string lineCheckReport(const LineCheckSummary &summary, const TwoPortRun &run,
                            const LineCheckJudgement &judgement)
{
    std::string r = "Porvik two-port line check\n";
    r += "  Started: " + summary.startedAt + "\n";
    r += "  Ports: A " + summary.devices[0] + ", B " + summary.devices[1] + "\n";
    r += "  Pattern: " + summary.pattern + ", seed " + std::to_string(summary.seed) + "\n";
    r += "  Budget: " + summary.budget + "\n";
    // Each rate row comes from run.results() in their own order, filtered to the verdict's
    // direction.
    r += "  Took: " + number(std::chrono::duration<double>(run.took()).count(), "%.2f") + " s\n";
    for (const DirectionVerdict &v : judgement.directions) {
        r += "\n" + lineCheckDirectionName(summary, v.from) + "\n";
        r += "      rate  bits checked  bit errors  BER bound 95%  lost  inserted  "
             "rx frame/parity/overrun/break  tx errors  achieved\n";
        for (const DirectionResult &d : run.results()) {
            if (d.from != v.from)
                continue;
            const RateResult &x = d.result;
            const LineErrorCounts rx = x.receiverErrors();
            const LineErrorCounts tx = x.senderErrors();
            // The row has fixed column widths in a 256-byte buffer; snprintf cuts off anything
            // longer.
            char line[256];
            // The rx column joins four receiver counts with slashes. The tx column is the sum of
            // the same four sender counts. The achieved column shows "-" when achievedRate is 0.
            std::snprintf(
                line, sizeof line, "  %8u  %12llu  %10llu  %13s  %4llu  %8llu  %29s  %9llu  %s%s\n",
                x.rate, static_cast<unsigned long long>(x.tally.bitsChecked),
                static_cast<unsigned long long>(x.tally.bitErrors), number(x.upperBound()).c_str(),
                static_cast<unsigned long long>(x.tally.bytesLost),
                static_cast<unsigned long long>(x.tally.bytesInserted),
                (std::to_string(rx.frame) + "/" + std::to_string(rx.parity) + "/"
                 + std::to_string(rx.overrun) + "/" + std::to_string(rx.brk))
                    .c_str(),
                static_cast<unsigned long long>(tx.frame + tx.parity + tx.overrun + tx.brk),
                x.achievedRate > 0 ? number(x.achievedRate, "%.0f").c_str() : "-",
                x.rateShort() ? " (below the line rate)" : "");
            r += line;
        }
        r += "  Verdict: "
            + (v.highestPassing ? "highest rate without error " + std::to_string(*v.highestPassing)
                                : std::string("no rate without error"))
            + "\n";
        r += "  Diagnosis: " + v.diagnosis.summary + "\n";
        for (const std::string &e : v.diagnosis.evidence)
            r += "    - " + e + "\n";
    }
    // This section appears only when the run timed any turnarounds. Percentiles 0, 50, 99 and 100
    // fill the min, median, 99% and max columns.
    if (!run.turnarounds().empty()) {
        r += "\nTurnaround: " + summary.devices[0] + " sends, " + summary.devices[1]
            + " answers, timed at " + summary.devices[0] + "\n";
        r += "      rate  frames  answered       min    median       99%       max\n";
        for (const TurnaroundResult &t : run.turnarounds()) {
            const auto ms = [&t](double p) { return turnaroundMs(t, p, "%.2f ms", "-"); };
            char line[160];
            std::snprintf(line, sizeof line, "  %8u  %6llu  %8llu  %8s  %8s  %8s  %8s%s\n", t.rate,
                          static_cast<unsigned long long>(t.frames),
                          static_cast<unsigned long long>(t.answered), ms(0).c_str(),
                          ms(50).c_str(), ms(99).c_str(), ms(100).c_str(),
                          t.unpaced ? " (from the write: no line)" : "");
            r += line;
        }
    }
    // The outcome reads "passed" only for kLineCheckPassed. Every other status reads "failed", and
    // the number is printed as well.
    r += "\nResult\n  Outcome: "
        + std::string(judgement.exitStatus == kLineCheckPassed ? "passed" : "failed") + " (exit status "
        + std::to_string(judgement.exitStatus) + ")\n";
    if (!judgement.why.empty())
        r += "  Why: " + judgement.why + "\n";
    return r;
}

// Builds the JSON by hand. Each array uses a "first" flag so that a comma comes before every
// element except the first.
std::string lineCheckJson(const LineCheckSummary &summary, const TwoPortRun &run,
                          const LineCheckJudgement &judgement)
{
    std::string j = "{\n  \"format\": \"porvik-linecheck-report\",\n  \"version\": 1,\n";
    j += "  \"started\": " + jsonText(summary.startedAt) + ",\n";
    j += "  \"ports\": [" + jsonText(summary.devices[0]) + ", " + jsonText(summary.devices[1])
        + "],\n";
    j += "  \"pattern\": " + jsonText(summary.pattern) + ",\n";
    j += "  \"seed\": " + std::to_string(summary.seed) + ",\n";
    j += "  \"budget\": " + jsonText(summary.budget) + ",\n";
    j += "  \"sweepSeconds\": " + number(std::chrono::duration<double>(run.took()).count(), "%.3f")
        + ",\n";
    j += "  \"directions\": [";
    bool firstDirection = true;
    for (const DirectionVerdict &v : judgement.directions) {
        j += firstDirection ? "\n" : ",\n";
        firstDirection = false;
        // "to" is the other port, 1 - from, so `from` must be 0 or 1.
        j += "    {\"from\": " + jsonText(summary.devices[v.from])
            + ", \"to\": " + jsonText(summary.devices[1 - v.from]) + ",\n     \"rates\": [";
        bool firstRate = true;
        for (const DirectionResult &d : run.results()) {
            if (d.from != v.from)
                continue;
            const RateResult &x = d.result;
            j += firstRate ? "\n" : ",\n";
            firstRate = false;
            // "prbs" reports the result's own tally and "alternating" reports the direction's
            // second tally. The counters before and after are written next to their differences.
            j += "      {\"rate\": " + std::to_string(x.rate) + ", \"prbs\": " + tallyJson(x.tally)
                + ", \"alternating\": " + tallyJson(d.alternating)
                + ", \"berUpperBound95\": " + number(x.upperBound(), "%.6g")
                + ", \"receiverErrors\": " + countsJson(x.receiverErrors())
                + ", \"senderErrors\": " + countsJson(x.senderErrors())
                + ", \"receiverCountersBefore\": " + countsJson(x.receiverBefore)
                + ", \"receiverCountersAfter\": " + countsJson(x.receiverAfter)
                + ", \"senderCountersBefore\": " + countsJson(x.senderBefore)
                + ", \"senderCountersAfter\": " + countsJson(x.senderAfter)
                + ", \"achievedRate\": " + number(x.achievedRate, "%.0f")
                + ", \"clean\": " + (x.clean() ? "true" : "false") + "}";
        }
        j += "],\n     \"highestPassingRate\": "
            + (v.highestPassing ? std::to_string(*v.highestPassing) : std::string("null"));
        j += ",\n     \"diagnosis\": {\"cause\": "
            + jsonText(std::string(lineCauseName(v.diagnosis.cause)))
            + ", \"summary\": " + jsonText(v.diagnosis.summary) + ", \"evidence\": [";
        // Evidence strings are joined with ", " and none comes before the first.
        for (std::size_t i = 0; i < v.diagnosis.evidence.size(); ++i)
            j += (i ? ", " : "") + jsonText(v.diagnosis.evidence[i]);
        j += "]}}";
    }
    j += "\n  ],\n  \"turnaround\": [";
    bool firstTurnaround = true;
    for (const TurnaroundResult &t : run.turnarounds()) {
        const auto ms = [&t](double p) { return turnaroundMs(t, p, "%.3f", "null"); };
        j += firstTurnaround ? "\n" : ",\n";
        firstTurnaround = false;
        j += "    {\"rate\": " + std::to_string(t.rate) + ", \"frames\": " + std::to_string(t.frames)
            + ", \"answered\": " + std::to_string(t.answered)
            + ", \"timedFromWrite\": " + (t.unpaced ? "true" : "false") + ", \"minMs\": " + ms(0)
            + ", \"medianMs\": " + ms(50) + ", \"p99Ms\": " + ms(99) + ", \"maxMs\": " + ms(100)
            + "}";
    }
    // With no turnaround the array closes directly as "[]"; otherwise it closes on its own
    // indented line.
    j += firstTurnaround ? "]" : "\n  ]";
    j += ",\n  \"outcome\": "
        + jsonText(judgement.exitStatus == kLineCheckPassed ? "passed" : "failed")
        + ",\n  \"exitStatus\": " + std::to_string(judgement.exitStatus)
        + ",\n  \"why\": " + jsonText(judgement.why) + "\n}\n";
    return j;
}

// Gives the direction as sender and receiver device, e.g. devices "A" and "B" with from 1 give "B
// -> A".
std::string lineCheckDirectionName(const LineCheckSummary &summary, int from)
{
    return summary.devices[from] + " -> " + summary.devices[1 - from];
}

} // namespace porvik
