// The simulated line on its own: each fault reaches the reader as a 16550 and the kernel's
// receive path deliver it (sim_line.h), for one block of PRBS bytes sent back to back.
#include "sim_line.h"

#include "linecheck/bit_checker.h"
#include "linecheck/test_pattern.h"

#include <gtest/gtest.h>

#include <bit>

using namespace porvik;
using namespace porvik::test;

namespace {

struct Carried
{
    std::vector<uint8_t> sent, got;
    LineErrorCounts counts;

    std::size_t sameInPlace() const
    {
        std::size_t same = 0;
        for (std::size_t i = 0; i < std::min(sent.size(), got.size()); ++i)
            same += sent[i] == got[i];
        return same;
    }
};

const PatternStream &stream()
{
    static const PatternStream prbs(LinePattern::Prbs15, 7);
    return prbs;
}

Carried carry(LineFault fault, unsigned baud, LineFaultSettings settings = {}, uint32_t seed = 7)
{
    Carried c;
    c.sent.resize(512);
    stream().fill(0, c.sent);
    std::vector<double> stops;
    for (std::size_t i = 0; i < c.sent.size(); ++i)
        stops.push_back(0.01 + 10.0 * static_cast<double>(i + 1) / baud);
    SimLine line(fault, seed, settings);
    for (const ReceivedChar &r : line.carry(c.sent, stops, baud))
        c.got.push_back(r.value);
    c.counts = line.counted();
    return c;
}

TEST(SimLineUart, CleanLineDeliversEveryByte)
{
    const Carried c = carry(LineFault::None, 921600);
    EXPECT_EQ(c.got, c.sent);
    EXPECT_FALSE(c.counts.any());
}

TEST(SimLineUart, SwappedLineRestsAtSpaceAndMisframes)
{
    const Carried c = carry(LineFault::Swapped, 115200);
    // The line at space after the block: one break, read as 0x00.
    EXPECT_EQ(c.counts.brk, 1u);
    ASSERT_FALSE(c.got.empty());
    EXPECT_EQ(c.got.back(), 0x00);
    EXPECT_GT(c.counts.frame, c.got.size() / 5) << c.got.size() << " characters";
    EXPECT_LT(c.sameInPlace(), c.sent.size() / 10);
}

TEST(SimLineUart, FormatMismatchKeepsTheDataAndFlagsTheBytes)
{
    const Carried c = carry(LineFault::WrongFormat, 115200);
    // 8E1 read of 8N1: the data bits are where they were, the stop bit is taken as parity
    // (wrong for about half the bytes) and the next start bit as the stop bit.
    EXPECT_EQ(c.got, c.sent);
    EXPECT_GT(c.counts.parity, c.sent.size() / 3);
    EXPECT_LT(c.counts.parity, 2 * c.sent.size() / 3);
    // The framing errors of the bytes whose parity happened to fit; the last byte ends at mark.
    EXPECT_EQ(c.counts.parity + c.counts.frame, c.sent.size() - 1);
}

TEST(SimLineUart, WrongRateGarblesMostBytesAndFramesMany)
{
    const Carried c = carry(LineFault::WrongRate, 115200);
    EXPECT_LT(c.sameInPlace(), c.sent.size() / 2);
    EXPECT_GT(c.counts.frame, c.sent.size() / 5);
    EXPECT_GT(c.got.size(), c.sent.size() * 3 / 4);
    EXPECT_LT(c.got.size(), c.sent.size() * 5 / 4);
}

TEST(SimLineUart, SagsWithoutBiasAreStrayBytesInThePauses)
{
    LineFaultSettings settings;
    settings.sagPerPause = 1.0;
    settings.glitchPerTurn = 0.0;
    const Carried c = carry(LineFault::NoBias, 115200, settings);
    // One sag in the pause before the block and one after it. A sag of k bit times reads as a
    // start bit and k - 1 data bits at 0: 0xFF << (k - 1), 0x00 from nine on.
    ASSERT_EQ(c.got.size(), c.sent.size() + 2);
    for (const uint8_t stray : { c.got.front(), c.got.back() })
        EXPECT_EQ(std::countr_zero(static_cast<unsigned>(stray) | 0x100u) + std::popcount(stray), 8)
            << "0x" << std::hex << int(stray);
    EXPECT_EQ(std::vector<uint8_t>(c.got.begin() + 1, c.got.end() - 1), c.sent);
}

TEST(SimLineUart, TurnaroundGlitchSpoilsTheFirstBytesOnly)
{
    LineFaultSettings settings;
    settings.sagPerPause = 0.0;
    settings.glitchPerTurn = 1.0;
    const Carried c = carry(LineFault::NoBias, 115200, settings);
    BitChecker check(stream());
    check.feed(c.got);
    check.finish(c.sent.size());
    EXPECT_FALSE(check.tally().clean());
    // The receiver starts on the blip and finds its way back within a few bytes.
    EXPECT_EQ(std::vector<uint8_t>(c.got.end() - 400, c.got.end()),
              std::vector<uint8_t>(c.sent.end() - 400, c.sent.end()));
}

TEST(SimLineUart, ReflectionsSpareLowRatesAndHitHighOnes)
{
    EXPECT_EQ(carry(LineFault::Reflections, 9600).got, carry(LineFault::None, 9600).got);
    const Carried fast = carry(LineFault::Reflections, 921600);
    EXPECT_LT(fast.sameInPlace(), fast.sent.size() - 10);
}

TEST(SimLineUart, NoiseFlipsBitsAtItsRate)
{
    LineFaultSettings none;
    none.noiseFlip = 0.0;
    const Carried quiet = carry(LineFault::Noise, 115200, none);
    EXPECT_EQ(quiet.got, quiet.sent);
    LineFaultSettings some;
    some.noiseFlip = 2e-3;
    const Carried noisy = carry(LineFault::Noise, 115200, some);
    BitChecker check(stream());
    check.feed(noisy.got);
    check.finish(noisy.sent.size());
    // Some 12 of 5120 bit times hit: a few bytes wrong, the rest intact.
    EXPECT_FALSE(check.tally().clean());
    EXPECT_LT(check.tally().bytesInError + check.tally().bytesLost, noisy.sent.size() / 10);
}

} // namespace
