/*
 * Names and describes each line pattern, builds one period of bytes for it, and wraps that period
 * in a PatternStream whose seed sets the starting offset. The constructor indexes every adjacent
 * byte pair of the period by its position in the stream. locate uses that index to map two
 * received bytes back to a stream position. A pair seen more than once per period is marked -2 and
 * cannot be located.
 */
#include "linecheck/test_pattern.h"

#include <array>

namespace porvik {

namespace {

struct PatternInfo
{
    LinePattern pattern;
    std::string_view name;
    std::string_view description;
};

constexpr std::array kPatterns {
    PatternInfo { LinePattern::Prbs15, "prbs15",
                  "PRBS-15 (x^15 + x^14 + 1, inverted, ITU-T O.150)" },
    PatternInfo { LinePattern::Prbs7, "prbs7", "PRBS-7 (x^7 + x^6 + 1)" },
    PatternInfo { LinePattern::Alternating, "0x55", "0x55 (an edge at every bit)" },
    PatternInfo { LinePattern::Zeros, "0x00", "0x00" },
    PatternInfo { LinePattern::Ones, "0xff", "0xFF" },
    PatternInfo { LinePattern::Counting, "counting", "counting (0x00 to 0xFF)" },
};

const PatternInfo &info(LinePattern pattern)
{
    for (const PatternInfo &each : kPatterns) {
        if (each.pattern == pattern)
            return each;
    }
    // Reached only for a value absent from kPatterns, and then the first entry is returned.
    return kPatterns.front();
}

// A Fibonacci shift register of `degree` stages with taps at `degree` and `tap`; its period is
// 2^degree - 1 bits, so 8 periods of bits pack into 2^degree - 1 bytes (8 and the period share
// no factor), and that byte table repeats exactly.
std::vector<uint8_t> prbsPeriod(unsigned degree, unsigned tap, bool inverted)
{
    // Degree 7 gives a mask of 127 and a 127-byte table: 1016 bits, exactly eight 127-bit periods.
    const uint32_t mask = (1u << degree) - 1;
    const std::size_t bytes = mask;
    std::vector<uint8_t> period(bytes);
    uint32_t state = mask; // any state but zero lies on the one cycle
    for (std::size_t i = 0; i < bytes; ++i) {
        uint8_t byte = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
            // The new bit is the XOR of stages `degree` and `tap`. It is shifted in at the bottom
            // and written into the byte least significant bit first, flipped when the pattern is
            // inverted.
            const uint32_t fed = ((state >> (degree - 1)) ^ (state >> (tap - 1))) & 1u;
            state = ((state << 1) | fed) & mask;
            byte |= static_cast<uint8_t>((fed ^ (inverted ? 1u : 0u)) << bit);
        }
        period[i] = byte;
    }
    return period;
}

std::vector<uint8_t> periodOf(LinePattern pattern)
{
    switch (pattern) {
    case LinePattern::Prbs15:
        return prbsPeriod(15, 14, true);
    case LinePattern::Prbs7:
        return prbsPeriod(7, 6, false);
    case LinePattern::Alternating:
        return { 0x55 };
    case LinePattern::Zeros:
        return { 0x00 };
    case LinePattern::Ones:
        return { 0xFF };
    case LinePattern::Counting: {
        std::vector<uint8_t> counting(256);
        for (std::size_t i = 0; i < counting.size(); ++i)
            counting[i] = static_cast<uint8_t>(i);
        return counting;
    }
    }
    // Reached only for a value the switch does not list.
    return { 0x00 };
}

} // namespace

std::string_view linePatternName(LinePattern pattern)
{
    return info(pattern).name;
}

std::string_view linePatternDescription(LinePattern pattern)
{
    return info(pattern).description;
}

std::optional<LinePattern> linePatternFromName(std::string_view name)
{
    for (const PatternInfo &each : kPatterns) {
        if (each.name.size() != name.size())
            continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i) {
            const char c = name[i];
            // Only ASCII capitals are lowered, so "0xFF" and "PRBS15" match the lowercase table
            // names.
            same = (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == each.name[i];
        }
        if (same)
            return each.pattern;
    }
    return std::nullopt;
}

PatternStream::PatternStream(LinePattern pattern, uint64_t seed)
    : m_pattern(pattern)
    , m_period(periodOf(pattern))
    , m_start(static_cast<std::size_t>(seed % m_period.size()))
    , m_pairIndex(65536, -1)
{
    // m_start is computed from m_period, so m_period must be declared before it. periodOf never
    // returns an empty table, so the modulo is always defined.
    const std::size_t n = m_period.size();
    for (std::size_t i = 0; i < n; ++i) {
        // The key holds this byte in the low half and the next one in the high half, with the next
        // one wrapping to index 0 at the end, the same way locate builds it. With n = 127 and
        // m_start = 10, table index 12 becomes position 2 and index 3 becomes 120.
        const unsigned key = m_period[i] | (m_period[(i + 1) % n] << 8);
        // Stored as a position in the stream, not in the table.
        const int32_t position = static_cast<int32_t>((i + n - m_start) % n);
        // A second sighting of the same pair turns the entry into -2, and it stays -2.
        m_pairIndex[key] = m_pairIndex[key] == -1 ? position : -2;
    }
}

void PatternStream::fill(uint64_t from, std::span<uint8_t> out) const
{
    // Position `from` is table index (m_start + from) modulo the period, the same offset at()
    // uses, and the copy wraps back to index 0.
    std::size_t at = static_cast<std::size_t>((m_start + from) % m_period.size());
    for (uint8_t &byte : out) {
        byte = m_period[at];
        if (++at == m_period.size())
            at = 0;
    }
}

std::optional<uint64_t> PatternStream::locate(uint8_t first, uint8_t second) const
{
    const int32_t position = m_pairIndex[first | (second << 8)];
    // Both -1 (never seen) and -2 (seen more than once) give nullopt.
    if (position < 0)
        return std::nullopt;
    return static_cast<uint64_t>(position);
}

} // namespace porvik
