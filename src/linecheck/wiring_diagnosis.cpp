/*
 * Turns the per-rate evidence of a sweep into one named likely cause, with the figures behind it.
 * diagnoseLine sums every rate's tallies and receiver counters (totalsOf). It calls the line
 * no-signal if nothing arrived, and clean if no rate shows an error. Otherwise it tries the
 * swapped, no-bias, reflections and mismatch tests in turn, and the first that returns a diagnosis
 * wins. Each test returns nullopt when its case does not fit. Reflections and the noise fallback
 * rest on trendOf, which compares 95 % bounds between every pair of rates; anything left is
 * unclear.
 */
#include "linecheck/wiring_diagnosis.h"

#include "linecheck/error_bound.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace porvik {

namespace {

std::string formatRate(double rate)
{
    // "%.2g" keeps two significant digits, so 0.000123 prints as "0.00012" and 3e-7 as "3e-07"; 32
    // chars holds any double in that form.
    char text[32];
    std::snprintf(text, sizeof text, "%.2g", rate);
    return text;
}

std::string percent(double share)
{
    // A share of 0.234 prints as "23 %"; "%%" is the literal percent sign.
    char text[32];
    std::snprintf(text, sizeof text, "%.0f %%", 100.0 * share);
    return text;
}

double ratio(uint64_t part, uint64_t whole)
{
    // An empty whole gives 0, so a tally that expected or received nothing reads as no errors
    // instead of dividing by zero.
    return whole == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(whole);
}

uint64_t wrongBytes(const CheckTally &tally)
{
    // Corrupted, missing and extra bytes count alike; against bytesExpected the share can pass 1
    // when many stray bytes were inserted.
    return tally.bytesInError + tally.bytesLost + tally.bytesInserted;
}

bool hasErrors(const RateEvidence &rate)
{
    // A rate counts as having errors when either pattern's tally is not clean or the receiver
    // counted any line error, even if every data byte checked right.
    return !rate.prbs.clean() || !rate.alternating.clean() || rate.receiverErrors.any();
}

struct Totals
{
    CheckTally all; // both patterns, every rate
    LineErrorCounts lineErrors;
};

Totals totalsOf(std::span<const RateEvidence> rates)
{
    Totals totals;
    for (const RateEvidence &rate : rates) {
        totals.all += rate.prbs;
        totals.all += rate.alternating;
        totals.lineErrors += rate.receiverErrors;
    }
    return totals;
}

// The PRBS bit error rate at each rate, as one line of evidence.
std::string rateProfile(std::span<const RateEvidence> rates)
{
    // diagnoseLine only calls this with at least one rate, since an empty span has received
    // nothing and returns NoSignal first.
    std::string text = "PRBS bit error rate by baud rate:";
    for (const RateEvidence &rate : rates) {
        // A rate with no bit error shows the upper bound its checked bits prove, not a bare 0.
        text += " " + std::to_string(rate.rate) + ": "
            + (rate.prbs.bitErrors == 0
                   ? "0 (< " + formatRate(errorRateUpperBound(0, rate.prbs.bitsChecked)) + ")"
                   : formatRate(ratio(rate.prbs.bitErrors, rate.prbs.bitsChecked)));
        text += ";";
    }
    // Drops the trailing ";" of the last rate.
    text.pop_back();
    return text;
}

// Whether some higher rate has surely more error bursts per byte than a lower rate (the lower
// 95 % bound of one above the upper bound of the other), and the other way round. Bursts, not
// bits: one slipped start bit garbles several bytes, and only the bursts are independent.
struct RateTrend
{
    bool grows = false;
    bool falls = false;
};

RateTrend trendOf(std::span<const RateEvidence> rates)
{
    RateTrend trend;
    for (const RateEvidence &low : rates) {
        for (const RateEvidence &high : rates) {
            const CheckTally &a = low.prbs;
            const CheckTally &b = high.prbs;
            // Each unordered pair is seen once, as (lower, higher); rates that expected no bytes
            // give no bound and are skipped.
            if (low.rate >= high.rate || a.bytesExpected == 0 || b.bytesExpected == 0)
                continue;
            // The intervals must not overlap, so a difference within the statistical spread sets
            // neither flag; both flags can end up true.
            if (errorRateLowerBound(b.errorBursts, b.bytesExpected)
                > errorRateUpperBound(a.errorBursts, a.bytesExpected))
                trend.grows = true;
            if (errorRateLowerBound(a.errorBursts, a.bytesExpected)
                > errorRateUpperBound(b.errorBursts, b.bytesExpected))
                trend.falls = true;
        }
    }
    return trend;
}

std::optional<LineDiagnosis> swapped(const Totals &totals)
{
    // Framing errors as a share of the bytes received; under 20 % rules the case out.
    const double framed = ratio(totals.lineErrors.frame, totals.all.bytesReceived);
    // With no idle marks the divisor is 1, so at least one break is still needed.
    const uint64_t pauses = std::max<uint64_t>(totals.all.idleMarks, 1);
    // Needs breaks at half the pauses or more: with 16 pauses, 8 breaks pass and 7 do not.
    if (framed < 0.2 || totals.lineErrors.brk * 2 < pauses)
        return std::nullopt;
    return LineDiagnosis {
        LineCause::Swapped,
        "Likely A and B swapped: the line rests at space when idle and the bytes arrive garbled.",
        { "framing errors on " + percent(framed) + " of the bytes received ("
              + std::to_string(totals.lineErrors.frame) + " of "
              + std::to_string(totals.all.bytesReceived) + ")",
          std::to_string(totals.lineErrors.brk) + " breaks for " + std::to_string(pauses)
              + " pauses: an idle line that reads as a break rests at 0, not at 1",
          std::to_string(totals.all.invertedBytes) + " bytes arrived with every bit inverted, "
              + percent(ratio(wrongBytes(totals.all), totals.all.bytesExpected))
              + " of the bytes sent arrived wrong or not at all" },
    };
}

std::optional<LineDiagnosis> noBias(const Totals &totals)
{
    const CheckTally &all = totals.all;
    const uint64_t atPauses = all.errorsAfterIdle;
    // The bytes that lie within kNearPause of some pause.
    const uint64_t nearBytes = all.idleMarks * BitChecker::kNearPause;
    const uint64_t bad = all.bytesInError + all.bytesInserted;
    const double nearRate = ratio(atPauses, nearBytes);
    // The min() keeps the unsigned subtractions from wrapping when the counts near the pauses
    // exceed the totals.
    const double elsewhere = ratio(bad - std::min(bad, atPauses),
                                   all.bytesReceived - std::min(all.bytesReceived, nearBytes));
    // Needs at least 3 errors at the pauses, at four times the rate elsewhere or more: 10 % near
    // against 2 % elsewhere passes, 6 % against 2 % does not. With no errors elsewhere, any three
    // pass.
    if (atPauses < 3 || nearRate < 4.0 * elsewhere)
        return std::nullopt;
    return LineDiagnosis {
        LineCause::NoBias,
        "Likely no fail-safe bias: the errors gather where the line idles or turns around.",
        { std::to_string(atPauses) + " wrong or stray bytes among the first "
              + std::to_string(BitChecker::kNearPause) + " after each of "
              + std::to_string(all.idleMarks) + " pauses (" + percent(nearRate) + "), against "
              + percent(elsewhere) + " of the bytes elsewhere",
          std::to_string(all.strayZeroOrFf) + " stray 0x00 or 0xFF bytes, "
              + std::to_string(all.bytesInserted) + " stray bytes in all, "
              + std::to_string(totals.lineErrors.brk) + " breaks",
          "an undriven bus floats between the levels; bias resistors hold it at mark" },
    };
}

std::optional<LineDiagnosis> reflections(std::span<const RateEvidence> rates, RateTrend trend)
{
    CheckTally prbs;
    CheckTally alternating;
    bool graded = false; // some rate with errors where most bytes still came through right
    for (const RateEvidence &rate : rates) {
        if (!hasErrors(rate))
            continue;
        prbs += rate.prbs;
        alternating += rate.alternating;
        // Only rates with errors count; one of them must have fewer than half its PRBS bytes
        // wrong, which sets a partly failing line apart from one that garbles everything.
        graded = graded || ratio(wrongBytes(rate.prbs), rate.prbs.bytesExpected) < 0.5;
    }
    // Needs a rise with the rate and no fall, since a fall at some pair contradicts reflections.
    if (!trend.grows || trend.falls || !graded)
        return std::nullopt;
    return LineDiagnosis {
        LineCause::Reflections,
        "Likely reflections (missing or wrong termination): errors grow with the rate.",
        { rateProfile(rates),
          "at the rates with errors, 0x55 "
              + formatRate(ratio(alternating.bitErrors, alternating.bitsChecked)) + " against PRBS "
              + formatRate(ratio(prbs.bitErrors, prbs.bitsChecked))
              + " (ringing after each edge hits 0x55 at every bit, though a receiver that "
                "slips on 0x55 still reads 0x55)",
          "the ringing lasts as long as the cable makes it: the shorter the bit, the more of "
          "it the ringing covers" },
    };
}

std::optional<LineDiagnosis> mismatch(std::span<const RateEvidence> rates)
{
    std::vector<std::string> evidence;
    std::string cleanRates;
    for (const RateEvidence &rate : rates) {
        if (!hasErrors(rate)) {
            cleanRates += (cleanRates.empty() ? "" : ", ") + std::to_string(rate.rate);
            continue;
        }
        const double wrong = ratio(wrongBytes(rate.prbs), rate.prbs.bytesExpected);
        const double count = ratio(rate.prbs.bytesReceived, rate.prbs.bytesExpected);
        const uint64_t format = rate.receiverErrors.frame + rate.receiverErrors.parity;
        const double flagged = ratio(format, rate.prbs.bytesReceived);
        // Every byte wrong, or every byte flagged: a format mismatch may keep the data bits.
        if ((wrong < 0.5 || format == 0) && flagged < 0.5)
            continue;
        // About as many bytes must arrive as were sent: 400 received for 1000 expected (0.4) is
        // skipped.
        if (count < 0.5 || count > 2.0)
            continue;
        evidence.push_back("at " + std::to_string(rate.rate) + ": " + percent(wrong)
                           + " of the bytes wrong, " + std::to_string(rate.prbs.bytesReceived)
                           + " bytes arrived for " + std::to_string(rate.prbs.bytesExpected)
                           + " sent, " + std::to_string(rate.receiverErrors.frame) + " framing and "
                           + std::to_string(rate.receiverErrors.parity) + " parity errors, "
                           + std::to_string(rate.receiverErrors.brk) + " breaks");
    }
    if (evidence.empty())
        return std::nullopt;
    // Clean rates beside garbled ones point at one end running at a different rate than asked.
    if (!cleanRates.empty())
        evidence.push_back("clean at " + cleanRates
                           + ": one end may run at another rate than it was asked for");
    return LineDiagnosis { LineCause::Mismatch,
                           "Likely a baud-rate or format mismatch between the ends: nearly "
                           "every byte is wrong or flagged, yet about as many arrive as were "
                           "sent.",
                           std::move(evidence) };
}

} // namespace

std::string_view lineCauseName(LineCause cause)
{
    switch (cause) {
    case LineCause::Clean:
        return "clean";
    case LineCause::NoSignal:
        return "no-signal";
    case LineCause::Swapped:
        return "a-b-swapped";
    case LineCause::Mismatch:
        return "mismatch";
    case LineCause::NoBias:
        return "no-fail-safe-bias";
    case LineCause::Reflections:
        return "reflections";
    case LineCause::Noise:
        return "noise";
    case LineCause::Unclear:
        return "unclear";
    }
    // Reached only by a value cast into LineCause outside its enumerators.
    return "unclear";
}

LineDiagnosis diagnoseLine(std::span<const RateEvidence> rates)
{
    const Totals totals = totalsOf(rates);
    // Even a break alone shows that something drives the line, so a swapped pair is not taken for
    // no signal.
    if (totals.all.bytesReceived == 0 && totals.lineErrors.brk == 0) {
        return { LineCause::NoSignal,
                 "Nothing arrived: likely no connection between the ports.",
                 { std::to_string(totals.all.bytesExpected)
                   + " bytes sent, none received and no line error: check the port names, that "
                     "the transmitter is enabled, and the cable" } };
    }
    // Clean only if every rate passes hasErrors, counter errors included; the bound uses the bits
    // checked at all rates together.
    if (std::none_of(rates.begin(), rates.end(), hasErrors)) {
        const std::string bound = formatRate(errorRateUpperBound(0, totals.all.bitsChecked));
        return { LineCause::Clean,
                 "The line is clean: no error at any rate.",
                 { std::to_string(totals.all.bitsChecked) + " bits checked at "
                       + std::to_string(rates.size()) + " rates without an error",
                   "bit error rate below " + bound + " (95 %)" } };
    }
    // The first test that fits decides, so this order settles cases where more than one would
    // match.
    if (auto found = swapped(totals))
        return *found;
    if (auto found = noBias(totals))
        return *found;
    const RateTrend trend = trendOf(rates);
    if (auto found = reflections(rates, trend))
        return *found;
    if (auto found = mismatch(rates))
        return *found;
    // Noise needs no significant trend either way. A trend that did not fit reflections ends as
    // Unclear.
    if (!trend.grows && !trend.falls) {
        // Taken from totals.all, so both the PRBS and the 0x55 bits are in it.
        const double prbsRate = ratio(totals.all.bitErrors, totals.all.bitsChecked);
        return { LineCause::Noise,
                 "Likely noise: errors spread evenly, independent of the rate and the pattern.",
                 { rateProfile(rates),
                   "overall " + formatRate(prbsRate) + " (" + std::to_string(totals.all.bitErrors)
                       + " bit errors in " + std::to_string(totals.all.bitsChecked) + " bits)",
                   "check the cable's shield and its route past motors and power lines" } };
    }
    // The rate profile and the summed receiver counters are the only evidence left to show.
    return { LineCause::Unclear,
             "Errors that fit no single pattern.",
             { rateProfile(rates), lineErrorText(totals.lineErrors) } };
}

} // namespace porvik
