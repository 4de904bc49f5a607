// Names the likely wiring fault from the pattern of errors a sweep saw, with the evidence.
//
// Each rate sends the seeded PRBS in blocks with pauses between them (so the line idles and, on
// a two-wire bus, turns around) and a block of 0x55, whose edge at every bit suffers most from
// reflections. The receiving port's TIOCGICOUNT counters add what the UART saw on the line:
//
//   A and B swapped    the line rests at space: a break at the pauses, framing errors on a
//                      large share of the bytes, the data garbled
//   rate or format     nearly every byte wrong while about as many bytes arrive as were sent,
//   mismatch           with framing (or parity) errors and no breaks
//   no fail-safe bias  errors gather at the pauses: stray 0x00/0xFF bytes, a bad first byte
//   reflections        errors that grow with the rate, worse on 0x55 than on the PRBS
//   noise              errors spread evenly, independent of rate and pattern
//
// The causes are tried in that order, and each is a guess: the text says "likely" and gives
// the figures it rests on. A clean line is called clean, with the bound it proves.
#pragma once

#include "linecheck/bit_checker.h"
#include "platform/line_driver.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace porvik {

enum class LineCause { Clean, NoSignal, Swapped, Mismatch, NoBias, Reflections, Noise, Unclear };

// "clean", "no-signal", "a-b-swapped", "mismatch", "no-fail-safe-bias", "reflections", "noise",
// "unclear": the names in reports.
std::string_view lineCauseName(LineCause cause);

struct RateEvidence
{
    unsigned rate = 0;
    CheckTally prbs; // the PRBS blocks and their pauses
    CheckTally alternating; // the 0x55 block
    LineErrorCounts receiverErrors; // the receiving port's counters, after minus before
};

struct LineDiagnosis
{
    LineCause cause = LineCause::Unclear;
    std::string summary; // one sentence: "Likely A and B swapped."
    std::vector<std::string> evidence; // the figures behind it, one per line
};

LineDiagnosis diagnoseLine(std::span<const RateEvidence> rates);

} // namespace porvik
