/*
 * Plans and judges a baud-rate sweep: the default rate list, the bytes and line time each rate's
 * budget gives, and parsing a comma-separated rate list. A RateResult is judged by its bit tally,
 * by the change in each port's line error counters across the step, and by its achieved rate.
 * highestCleanRate then keeps the largest rate that passed.
 */
#include "linecheck/sweep_plan.h"

#include "linecheck/error_bound.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace porvik {

std::span<const unsigned> standardSweepRates()
{
    static constexpr std::array<unsigned, 8> rates { 9600,   19200,  38400,  57600,
                                                     115200, 230400, 460800, 921600 };
    return rates;
}

uint64_t bytesForBudget(unsigned rate, const SweepBudget &budget)
{
    uint64_t bytes = 0;
    // A bit budget ignores the rate, so 3000000 bits give 375000 bytes and 1 bit rounds up to 1
    // byte. A time budget of 2000 ms at 9600 gives 9600 * 2000 / (1000 * 10) = 1920 bytes.
    if (budget.bits > 0)
        bytes = (budget.bits + 7) / 8;
    else
        bytes = static_cast<uint64_t>(rate) * static_cast<uint64_t>(budget.time.count())
            / (1000u * kBitsPerChar);
    // A zero budget, or a time too short for one byte at a low rate, still sends one byte.
    return std::max<uint64_t>(bytes, 1);
}

std::chrono::nanoseconds lineTime(unsigned rate, uint64_t bytes)
{
    // Rate zero gives zero time instead of dividing by zero. For example, 1920 bytes at 9600 take
    // 1920 * 10 / 9600 = 2 s.
    if (rate == 0)
        return {};
    const long double seconds = static_cast<long double>(bytes) * kBitsPerChar / rate;
    return std::chrono::nanoseconds(static_cast<int64_t>(seconds * 1e9L));
}

std::optional<std::vector<unsigned>> parseRateList(std::string_view text, std::string &error)
{
    std::vector<unsigned> rates;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        unsigned rate = 0;
        const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), rate);
        // Rejects an empty item (",9600" or "9600,,19200"), digits followed by other text such as
        // "96k", overflow, and rates outside 50 to 20000000.
        if (item.empty() || ec != std::errc {} || end != item.data() + item.size() || rate < 50
            || rate > 20'000'000) {
            error = "not a baud rate: \"" + std::string(item) + "\"";
            return std::nullopt;
        }
        if (std::find(rates.begin(), rates.end(), rate) != rates.end()) {
            error = "rate " + std::to_string(rate) + " given twice";
            return std::nullopt;
        }
        rates.push_back(rate);
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
        if (text.empty()) {
            error = "a rate list ends with a comma";
            return std::nullopt;
        }
    }
    if (rates.empty()) {
        error = "no rates given";
        return std::nullopt;
    }
    return rates;
}

double RateResult::upperBound() const
{
    return errorRateUpperBound(tally.bitErrors, tally.bitsChecked);
}

LineErrorCounts RateResult::receiverErrors() const
{
    return lineErrorsSince(receiverBefore, receiverAfter);
}

LineErrorCounts RateResult::senderErrors() const
{
    return lineErrorsSince(senderBefore, senderAfter);
}

bool RateResult::rateShort() const
{
    // An achievedRate of zero means nothing was timed, so it is not counted as short. At 115200
    // the limit is 57600: 50000 is short, 60000 is not.
    return achievedRate > 0.0 && achievedRate < 0.5 * rate;
}

bool RateResult::clean() const
{
    // Requiring bitsChecked > 0 keeps a rate where nothing arrived from counting as clean.
    return tally.clean() && tally.bitsChecked > 0 && !receiverErrors().any()
        && !senderErrors().any() && !rateShort();
}

std::optional<unsigned> highestCleanRate(std::span<const RateResult> results)
{
    std::optional<unsigned> best;
    for (const RateResult &result : results) {
        if (result.clean() && (!best || result.rate > *best))
            best = result.rate;
    }
    return best;
}

} // namespace porvik
