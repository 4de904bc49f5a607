// The patterns a two-port line check sends. Every pattern is periodic in bytes, so one period is
// kept as a table and the checker compares against it at any position without regenerating.
//
// The PRBS patterns are the bit streams on the wire: bit 0 of each byte is the first data bit a
// UART sends, so the pattern's bits follow each other in the order the line carries them (start
// and stop bits between the bytes aside).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace porvik {

enum class LinePattern {
    Prbs15, // x^15 + x^14 + 1, sent inverted (ITU-T O.150, the 2^15 - 1 sequence)
    Prbs7, // x^7 + x^6 + 1, a short sequence for short blocks
    Alternating, // 0x55: an edge at every bit, start and stop bits included
    Zeros, // 0x00
    Ones, // 0xFF
    Counting, // 0x00, 0x01, ... 0xFF, 0x00, ...
};

// "prbs15", "prbs7", "0x55", "0x00", "0xff", "counting": the names the command line takes.
std::string_view linePatternName(LinePattern pattern);
// "PRBS-15 (x^15 + x^14 + 1, inverted, ITU-T O.150)", for reports.
std::string_view linePatternDescription(LinePattern pattern);
std::optional<LinePattern> linePatternFromName(std::string_view name);

class PatternStream
{
public:
    // The seed picks where in the period the stream starts.
    PatternStream(LinePattern pattern, uint64_t seed);

    LinePattern pattern() const { return m_pattern; }
    std::size_t periodLength() const { return m_period.size(); }
    // The byte at position `index` of the stream (0 is the first byte sent).
    uint8_t at(uint64_t index) const { return m_period[(m_start + index) % m_period.size()]; }
    void fill(uint64_t from, std::span<uint8_t> out) const;
    // Where in the stream, modulo the period, two bytes in a row occur; nullopt if nowhere or
    // if the pair occurs more than once per period (the fixed patterns).
    std::optional<uint64_t> locate(uint8_t first, uint8_t second) const;

private:
    LinePattern m_pattern;
    std::vector<uint8_t> m_period;
    std::size_t m_start = 0;
    std::vector<int32_t> m_pairIndex; // 65536 entries, -1 absent, -2 ambiguous
};

} // namespace porvik
