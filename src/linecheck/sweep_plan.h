// A baud-rate sweep: which rates, how much of each, and what each rate showed.
//
// Each rate gets a budget of bits or of time. A bit budget proves an error rate: zero errors in
// n bits bound it below about 3/n, so 3e6 clean bits prove 1e-6. A time budget keeps the sweep's
// length known: at 8N1 a byte takes 10 bit times, so `seconds` at `rate` carries
// rate * seconds / 10 bytes.
#pragma once

#include "linecheck/bit_checker.h"
#include "platform/line_driver.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace porvik {

// The standard rates from 9600 up, the default list; a sweep keeps those both ports accept.
std::span<const unsigned> standardSweepRates();

struct SweepBudget
{
    uint64_t bits = 0; // when non-zero, the bits to check at each rate
    std::chrono::milliseconds time { 0 }; // otherwise the line time at each rate
};

inline constexpr unsigned kBitsPerChar = 10; // 8N1: start, 8 data, stop

// The bytes a rate sends for its budget (at least one).
uint64_t bytesForBudget(unsigned rate, const SweepBudget &budget);
// How long `bytes` take on the wire at `rate`.
std::chrono::nanoseconds lineTime(unsigned rate, uint64_t bytes);

// "9600,19200,115200": the rates in the order given; nullopt with `error` set when an entry is
// not a whole number from 50 to 20000000 or appears twice.
std::optional<std::vector<unsigned>> parseRateList(std::string_view text, std::string &error);

// One direction at one rate.
struct RateResult
{
    unsigned rate = 0;
    CheckTally tally;
    LineErrorCounts senderBefore, senderAfter; // TIOCGICOUNT of both ports around the step
    LineErrorCounts receiverBefore, receiverAfter;
    // The rate the bytes arrived at: received bytes times 10 bits over the time from each
    // block's send to its last byte read, summed; 0 when nothing arrived.
    double achievedRate = 0.0;

    double upperBound() const; // the 95 % upper bound of the bit error rate
    LineErrorCounts receiverErrors() const;
    LineErrorCounts senderErrors() const;
    // Under half the line rate: a driver that fell back to another rate (the next standard
    // rate down is half). Less than the line rate alone proves nothing: the gaps between
    // sends, a USB adapter's transfers and a pty's relay all cost some.
    bool rateShort() const;
    // No bit error, no byte lost or inserted, no line error, and the bytes came at the line rate.
    bool clean() const;
};

// The verdict: the highest rate with no error at all.
std::optional<unsigned> highestCleanRate(std::span<const RateResult> results);

} // namespace porvik
