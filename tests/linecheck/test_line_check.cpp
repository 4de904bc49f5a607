// The line check's core: the patterns are the sequences their polynomials define, the checker
// counts exactly what was done to a stream (flips, lost and inserted bytes, at pauses or not),
// the bounds agree with an independent computation, and a sweep's rates and verdict.
#include "linecheck/bit_checker.h"
#include "linecheck/error_bound.h"
#include "linecheck/sweep_plan.h"
#include "linecheck/test_pattern.h"
#include "linecheck/two_port_run.h"
#include "linecheck/wiring_diagnosis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <random>

using namespace porvik;

namespace {

// The bits of a byte stream in the order a UART sends them: bit 0 of each byte first.
std::vector<int> wireBits(const PatternStream &stream, std::size_t bytes)
{
    // Collects exactly 8 × bytes values, least significant bit first within each byte; for
    // example, byte 0x01 gives 1 followed by seven 0s.
    std::vector<int> bits;
    for (std::size_t i = 0; i < bytes; ++i) {
        for (int bit = 0; bit < 8; ++bit)
            bits.push_back((stream.at(i) >> bit) & 1);
    }
    return bits;
}

// One period of the stream, 32767 bytes, plus four more is read, so the recurrence and the run
// count are also checked across the point where at() starts again from the beginning.
TEST(LinePattern, Prbs15IsTheInvertedO150Sequence)
{
    const PatternStream stream(LinePattern::Prbs15, 0);
    ASSERT_EQ(stream.periodLength(), 32767u);
    const std::vector<int> bits = wireBits(stream, 32767 + 4);
    // Inverted output of x^15 + x^14 + 1: b[n] = b[n-15] ^ b[n-14] ^ 1 on the inverted bits.
    for (std::size_t n = 15; n < bits.size(); ++n)
        ASSERT_EQ(bits[n], bits[n - 15] ^ bits[n - 14] ^ 1) << "bit " << n;
    // O.150: the longest run of zeros of the inverted signal is 15 bits.
    int run = 0, longest = 0;
    // The run count resets on every 1 and keeps its maximum, so a run of zeros that spans a byte
    // boundary is counted whole.
    for (int bit : bits) {
        run = bit == 0 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    EXPECT_EQ(longest, 15);
}

// Two periods of 127 bytes are read; this recurrence has no ^ 1, so PRBS7 is checked without
// inversion.
TEST(LinePattern, Prbs7FollowsItsPolynomialAndRepeats)
{
    const PatternStream stream(LinePattern::Prbs7, 0);
    ASSERT_EQ(stream.periodLength(), 127u);
    const std::vector<int> bits = wireBits(stream, 2 * 127);
    for (std::size_t n = 7; n < bits.size(); ++n)
        ASSERT_EQ(bits[n], bits[n - 7] ^ bits[n - 6]) << "bit " << n;
}

// The seed is a position in the stream: b's byte 0 is a's byte 1000, and b's byte 32767 + 5 wraps
// to b's byte 5, which is a's byte 1005.
TEST(LinePattern, SeedPicksThePhaseAndFillAgreesWithAt)
{
    const PatternStream a(LinePattern::Prbs15, 0);
    const PatternStream b(LinePattern::Prbs15, 1000);
    EXPECT_EQ(b.at(0), a.at(1000));
    EXPECT_EQ(b.at(32767 + 5), a.at(1005));
    std::vector<uint8_t> filled(40000);
    // fill(7, ...) writes at(7), at(8), and so on; 40000 bytes is longer than one period, so the
    // wrap inside fill is covered too.
    b.fill(7, filled);
    for (std::size_t i = 0; i < filled.size(); ++i)
        ASSERT_EQ(filled[i], b.at(7 + i));
    // locate() takes two consecutive bytes and returns where they start in this stream's own
    // numbering.
    EXPECT_EQ(b.locate(b.at(500), b.at(501)), 500u);
    // Counting starts at its seed, 3, and wraps at 256: 3 + 253 = 256, which reads back as 0.
    const PatternStream counting(LinePattern::Counting, 3);
    EXPECT_EQ(counting.at(0), 3);
    EXPECT_EQ(counting.at(253), 0);
}

// Every pattern's name maps back to the same pattern; "PRBS15" and "0xFF" are accepted as inputs,
// and "prbs" matches no pattern.
TEST(LinePattern, NamesRoundTrip)
{
    for (LinePattern p : { LinePattern::Prbs15, LinePattern::Prbs7, LinePattern::Alternating,
                           LinePattern::Zeros, LinePattern::Ones, LinePattern::Counting })
        EXPECT_EQ(linePatternFromName(linePatternName(p)), p);
    EXPECT_EQ(linePatternFromName("PRBS15"), LinePattern::Prbs15);
    EXPECT_EQ(linePatternFromName("0xFF"), LinePattern::Ones);
    EXPECT_EQ(linePatternFromName("prbs"), std::nullopt);
}

// What happens to the stream on its way, at a position of the sent stream.
enum class Event { Flip, Invert, Drop, DropMany, Insert, IdleStray };

// One thing done to the sent stream at byte position 'at'; more than one may share a position.
struct Damage
{
    std::size_t at;
    Event event;
    unsigned arg = 0; // the bit to flip, the bytes to drop, the byte to insert
};

// A sent stream, the damage done to it and the tally the checker should report.
struct CheckCase
{
    const char *name;
    LinePattern pattern;
    std::size_t sent;
    std::size_t arrived; // bytes of the stream that reach the receiver at all
    std::vector<Damage> damage;
    // CountsWhatWasDone does not compare these three; it checks bytesExpected against sent and
    // ties bitsChecked to bytesReceived instead.
    CheckTally expected; // bytesExpected, bytesReceived and bitsChecked are worked out
};

// Gives gtest the case's name to print in place of a dump of its bytes.
void PrintTo(const CheckCase &c, std::ostream *os)
{
    *os << c.name;
}

// The received bytes for a case, and the idle marks before each byte, given to the checker in
// chunks of `chunk` bytes.
CheckTally runCase(const CheckCase &c, std::size_t chunk)
{
    // Every case uses the same seed, so 'at' positions count from this phase of the pattern.
    const PatternStream stream(c.pattern, 12345);
    BitChecker checker(stream);
    std::vector<uint8_t> received;
    // Sends the bytes collected so far in slices of 'chunk'; for example, 10 bytes with a chunk of
    // 7 go in as 7 and then 3.
    auto flush = [&] {
        for (std::size_t i = 0; i < received.size(); i += chunk)
            checker.feed(std::span(received).subspan(i, std::min(chunk, received.size() - i)));
        received.clear();
    };
    // Index of the next damage entry; the entries must be sorted by 'at', since they are applied
    // only while the current one matches i.
    std::size_t next = 0;
    // Only the first 'arrived' bytes are produced; the rest of 'sent' never reaches the checker
    // and must show up as lost.
    for (std::size_t i = 0; i < c.arrived; ++i) {
        uint8_t byte = stream.at(i);
        bool dropped = false;
        // Applies every entry at this position, so two flips in one byte both take effect.
        for (; next < c.damage.size() && c.damage[next].at == i; ++next) {
            const Damage &d = c.damage[next];
            switch (d.event) {
            case Event::Flip:
                byte ^= static_cast<uint8_t>(1u << d.arg);
                break;
            case Event::Invert:
                byte = static_cast<uint8_t>(~byte);
                break;
            case Event::Drop:
                dropped = true;
                break;
            case Event::DropMany:
                dropped = true;
                // Skips 'arg' bytes in total: arg - 1 here and one from the loop's ++i. For
                // example, at 2000 with 16, bytes 2000 to 2015 are dropped and byte 2016 comes
                // next.
                i += d.arg - 1;
                break;
            case Event::Insert:
                // The inserted byte goes in before the byte at this position, which still follows
                // unless it is also dropped.
                received.push_back(static_cast<uint8_t>(d.arg));
                break;
            case Event::IdleStray:
                // Flushing first puts the idle mark between the bytes already fed and the stray
                // byte that follows the pause.
                flush();
                checker.markIdle();
                received.push_back(static_cast<uint8_t>(d.arg));
                break;
            }
        }
        if (!dropped)
            received.push_back(byte);
    }
    flush();
    // Telling the checker how many bytes were sent is what lets it count a tail that never arrived
    // as lost.
    checker.finish(c.sent);
    return checker.tally();
}

class Checker : public testing::TestWithParam<CheckCase>
{
};

// The same case is fed one byte at a time, in 7-byte slices and in one block, so the tally must
// not depend on where the stream is split.
TEST_P(Checker, CountsWhatWasDone)
{
    const CheckCase &c = GetParam();
    for (std::size_t chunk : { std::size_t { 1 }, std::size_t { 7 }, std::size_t { 4096 } }) {
        SCOPED_TRACE("chunks of " + std::to_string(chunk));
        const CheckTally t = runCase(c, chunk);
        EXPECT_EQ(t.bitErrors, c.expected.bitErrors);
        EXPECT_EQ(t.bytesInError, c.expected.bytesInError);
        EXPECT_EQ(t.invertedBytes, c.expected.invertedBytes);
        EXPECT_EQ(t.bytesLost, c.expected.bytesLost);
        EXPECT_EQ(t.bytesInserted, c.expected.bytesInserted);
        EXPECT_EQ(t.strayZeroOrFf, c.expected.strayZeroOrFf);
        EXPECT_EQ(t.errorsAfterIdle, c.expected.errorsAfterIdle);
        EXPECT_EQ(t.bytesExpected, c.sent);
        // Each received byte is either checked, adding 8 bits, or counted as inserted: bitsChecked
        // + 8 × inserted = 8 × received.
        EXPECT_EQ(t.bitsChecked + 8 * t.bytesInserted, 8 * t.bytesReceived);
    }
}

// Sets the four counts most cases need; fields not set keep CheckTally's defaults.
CheckTally expect(uint64_t bitErrors, uint64_t inError, uint64_t lost, uint64_t inserted)
{
    CheckTally t;
    t.bitErrors = bitErrors;
    t.bytesInError = inError;
    t.bytesLost = lost;
    t.bytesInserted = inserted;
    return t;
}

// Adds the pause-related counts, with inverted bytes defaulting to none.
CheckTally withIdle(CheckTally t, uint64_t stray, uint64_t afterIdle, uint64_t inverted = 0)
{
    t.strayZeroOrFf = stray;
    t.errorsAfterIdle = afterIdle;
    t.invertedBytes = inverted;
    return t;
}

using P = LinePattern;
using E = Event;

// Worked counts: ScatteredFlips has 4 flips in bytes 10, 11 and 3000, giving 4 bit errors in 3
// bytes; an inverted byte is 8 bit errors in 1 byte and is also counted as inverted; at the
// pauses, 0x00 and 0xFF count as stray zero or FF but 0xF0 does not, and all three count as errors
// after idle and as insertions; a tail of 5000 − 4000 = 1000 bytes is lost.
INSTANTIATE_TEST_SUITE_P(
    LineCheck, Checker,
    testing::Values(
        CheckCase { "Clean", P::Prbs15, 50000, 50000, {}, expect(0, 0, 0, 0) },
        CheckCase {
            "ScatteredFlips",
            P::Prbs15,
            5000,
            5000,
            { { 10, E::Flip, 0 }, { 11, E::Flip, 7 }, { 3000, E::Flip, 3 }, { 3000, E::Flip, 4 } },
            expect(4, 3, 0, 0) },
        CheckCase {
            "OneByteDropped", P::Prbs15, 5000, 5000, { { 2000, E::Drop } }, expect(0, 0, 1, 0) },
        CheckCase { "SixteenBytesDropped",
                    P::Prbs15,
                    5000,
                    5000,
                    { { 2000, E::DropMany, 16 } },
                    expect(0, 0, 16, 0) },
        CheckCase { "AFifoOfBytesDropped",
                    P::Prbs15,
                    9000,
                    9000,
                    { { 2000, E::DropMany, 4096 } },
                    expect(0, 0, 4096, 0) },
        CheckCase { "OneByteInserted",
                    P::Prbs15,
                    5000,
                    5000,
                    { { 100, E::Insert, 0x3C } },
                    expect(0, 0, 0, 1) },
        CheckCase { "DropThenFlipNearby",
                    P::Prbs15,
                    5000,
                    5000,
                    { { 700, E::Drop }, { 705, E::Flip, 2 } },
                    expect(1, 1, 1, 0) },
        CheckCase { "InsertBesideAFlip",
                    P::Prbs15,
                    5000,
                    5000,
                    { { 700, E::Insert, 0xA7 }, { 702, E::Flip, 6 } },
                    expect(1, 1, 0, 1) },
        CheckCase { "SlipsAtTheStartAndEnd",
                    P::Prbs15,
                    5000,
                    5000,
                    { { 0, E::Drop }, { 4999, E::Drop } },
                    expect(0, 0, 2, 0) },
        CheckCase { "DropAndInsertNearTheEnd",
                    P::Prbs15,
                    5000,
                    5000,
                    { { 4970, E::Drop }, { 4990, E::Insert, 0x12 } },
                    expect(0, 0, 1, 1) },
        CheckCase { "TailNeverArrives", P::Prbs15, 5000, 4000, {}, expect(0, 0, 1000, 0) },
        CheckCase { "InvertedByte",
                    P::Prbs15,
                    5000,
                    5000,
                    { { 42, E::Invert } },
                    withIdle(expect(8, 1, 0, 0), 0, 0, 1) },
        CheckCase { "StrayBytesAtPauses",
                    P::Prbs15,
                    5000,
                    5000,
                    { { 1000, E::IdleStray, 0x00 },
                      { 2000, E::IdleStray, 0xFF },
                      { 3000, E::IdleStray, 0xF0 } },
                    withIdle(expect(0, 0, 0, 3), 2, 3) },
        CheckCase { "Prbs7Drop",
                    P::Prbs7,
                    3000,
                    3000,
                    { { 300, E::Drop }, { 900, E::Flip, 1 } },
                    expect(1, 1, 1, 0) },
        CheckCase { "CountingDrop",
                    P::Counting,
                    3000,
                    3000,
                    { { 300, E::DropMany, 3 } },
                    expect(0, 0, 3, 0) },
        // In a fixed pattern a byte lost in the middle cannot be seen; the count at the end says.
        CheckCase { "AlternatingFlipAndDrop",
                    P::Alternating,
                    3000,
                    3000,
                    { { 10, E::Flip, 5 }, { 20, E::Drop } },
                    expect(1, 1, 1, 0) }),
    [](const testing::TestParamInfo<CheckCase> &param) { return std::string(param.param.name); });

// Random damage, spaced so that each event is told apart, against its ground truth.
TEST(Checker, MatchesTheGroundTruthOfRandomDamage)
{
    // Ten seeds give ten reproducible layouts of damage.
    for (uint32_t seed = 1; seed <= 10; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        CheckCase c { "random", P::Prbs15, 200000, 200000, {}, {} };
        // Events start at byte 50 and stop 50 before the end, with gaps of 40 to 439 bytes, so the
        // checker resynchronises between events.
        std::size_t at = 50;
        while (at < c.sent - 50) {
            // Flip, drop and insert are chosen with about equal odds, and each adds exactly one to
            // its expected count.
            const unsigned kind = random() % 3;
            if (kind == 0) {
                const unsigned bit = random() % 8;
                c.damage.push_back({ at, E::Flip, bit });
                ++c.expected.bitErrors;
                ++c.expected.bytesInError;
            } else if (kind == 1) {
                c.damage.push_back({ at, E::Drop });
                ++c.expected.bytesLost;
            } else {
                c.damage.push_back({ at, E::Insert, static_cast<unsigned>(random() % 256) });
                ++c.expected.bytesInserted;
            }
            at += 40 + random() % 400;
        }
        // A chunk of 255 does not divide the stream evenly, so events fall at slice edges too;
        // only bit errors, lost and inserted bytes are compared here.
        const CheckTally t = runCase(c, 255);
        EXPECT_EQ(t.bitErrors, c.expected.bitErrors);
        EXPECT_EQ(t.bytesLost, c.expected.bytesLost);
        // An inserted byte equal to the one expected next is only a delay, not an insertion;
        // then the byte it displaces is. Either way one insertion.
        EXPECT_EQ(t.bytesInserted, c.expected.bytesInserted);
    }
}

// A reference error count and bit count, with the bounds expected for them.
struct BoundCase
{
    uint64_t errors, bits;
    double upper, lower; // tests/linecheck/bound_reference.py
};

void PrintTo(const BoundCase &c, std::ostream *os)
{
    *os << c.errors << " in " << c.bits;
}

class Bound : public testing::TestWithParam<BoundCase>
{
};

TEST_P(Bound, AgreesWithTheReference)
{
    const BoundCase &c = GetParam();
    // The tolerance is relative, 1e-9 of the expected value, so an expected lower bound of 0 must
    // come back exactly 0.
    EXPECT_NEAR(errorRateUpperBound(c.errors, c.bits), c.upper, 1e-9 * c.upper);
    EXPECT_NEAR(errorRateLowerBound(c.errors, c.bits), c.lower, 1e-9 * c.lower);
}

// The values fit one-sided 95% bounds. For 0 errors in n bits the upper bound is 1 − 0.05^(1/n):
// 0.95 for n = 1 and 0.2589 for n = 10. For 1 error in 10 bits the lower bound is 1 − 0.95^(1/10),
// which is 0.005116.
INSTANTIATE_TEST_SUITE_P(
    ClopperPearson, Bound,
    testing::Values(BoundCase { 0, 1, 0.95, 0.0 }, BoundCase { 0, 10, 0.25886555089305228, 0.0 },
                    BoundCase { 0, 1000, 0.0029912495450952962, 0.0 },
                    BoundCase { 0, 3000000, 9.9857692593972658e-7, 0.0 },
                    BoundCase { 0, 1000000000, 2.9957322690667851e-9, 0.0 },
                    BoundCase { 1, 10, 0.39416330243650478, 0.0051161968918237011 },
                    BoundCase { 1, 1000, 0.0047349935754997777, 5.1291978909017808e-5 },
                    BoundCase { 1, 3000000, 1.5812871861090884e-6, 1.7097764649683398e-8 },
                    BoundCase { 5, 100, 0.10225337764327451, 0.019905563662171838 },
                    BoundCase { 10, 10000, 0.001695631453645378, 0.00054263757529089345 },
                    BoundCase { 50, 1000000, 6.3286653642595926e-5, 3.8964928096472483e-5 },
                    BoundCase { 100, 10000000, 1.1807916604253525e-5, 8.4139339737030532e-6 },
                    BoundCase { 3, 4, 0.98725854490143381, 0.24860462573018147 },
                    BoundCase { 400, 1000, 0.42617658666469145, 0.37426088184572238 },
                    BoundCase { 10, 11, 0.9953478282678027, 0.63564051075275749 }),
    [](const testing::TestParamInfo<BoundCase> &param) {
        // Names each case like "5_in_100".
        return std::to_string(param.param.errors) + "_in_" + std::to_string(param.param.bits);
    });

// With no errors the bound 1 − 0.05^(1/n) is 1 − e^(−2.9957/n), which is never above 2.9957/n; the
// two agree to within 2/n of each other.
TEST(Bound, ZeroErrorsIsTheRuleOfThree)
{
    for (uint64_t n :
         { uint64_t { 1'000'000 }, uint64_t { 3'000'000 }, uint64_t { 1'000'000'000 } }) {
        const double ruleOfThree = -std::log(0.05) / static_cast<double>(n);
        EXPECT_LE(errorRateUpperBound(0, n), ruleOfThree);
        EXPECT_NEAR(errorRateUpperBound(0, n), ruleOfThree,
                    2.0 / static_cast<double>(n) * ruleOfThree);
    }
    // The figure: 3e6 clean bits prove 1e-6.
    EXPECT_LT(errorRateUpperBound(0, 3'000'000), 1e-6);
    // With no bits, or with every bit in error, nothing is proved and the bound is 1.
    EXPECT_EQ(errorRateUpperBound(0, 0), 1.0);
    EXPECT_EQ(errorRateUpperBound(7, 7), 1.0);
}

// A bit budget counts 8 data bits per byte, rounding up: 3e6 bits become 375000 bytes and 9 bits
// become 2 bytes.
TEST(Sweep, BudgetsBecomeBytes)
{
    EXPECT_EQ(bytesForBudget(9600, { 3'000'000, {} }), 375'000u);
    EXPECT_EQ(bytesForBudget(9600, { 9, {} }), 2u);
    // 2 s at 115200 8N1: 23040 bytes, which take those 2 s.
    EXPECT_EQ(bytesForBudget(115200, { 0, std::chrono::milliseconds(2000) }), 23040u);
    EXPECT_EQ(lineTime(115200, 23040), std::chrono::seconds(2));
    // 50 baud for 1 ms comes to 0.05 bytes, which rounds up to one byte.
    EXPECT_EQ(bytesForBudget(50, { 0, std::chrono::milliseconds(1) }), 1u);
}

// Each malformed list must give nullopt together with a non-empty reason.
TEST(Sweep, RateListsParseOrSayWhy)
{
    std::string error;
    EXPECT_EQ(parseRateList("9600,115200,921600", error),
              (std::vector<unsigned> { 9600, 115200, 921600 }));
    for (const char *bad : { "", "9600,", "96OO", "9600,9600", "10", ",9600", "9600;19200" }) {
        // Clearing the error means each bad list must set its own message.
        error.clear();
        EXPECT_EQ(parseRateList(bad, error), std::nullopt) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

// Four rates of 80000 checked bits each; one error of any kind at a rate fails that rate.
TEST(Sweep, VerdictIsTheHighestRateWithoutAnyError)
{
    std::vector<RateResult> results(4);
    const unsigned rates[] = { 9600, 115200, 460800, 921600 };
    for (std::size_t i = 0; i < results.size(); ++i) {
        results[i].rate = rates[i];
        results[i].tally.bitsChecked = 80000;
    }
    results[1].tally.bitErrors = 1; // a lower rate may fail where a higher one passed
    results[3].receiverAfter.frame = 1; // one framing error fails a rate
    // Rates 115200 and 921600 fail, so the verdict is the highest remaining rate, 460800, even
    // though 115200 failed below it.
    EXPECT_EQ(highestCleanRate(results), 460800u);
    // A result whose achieved rate differs from the one requested is not clean, leaving only 9600.
    results[2].achievedRate = 9600; // the driver fell back
    EXPECT_FALSE(results[2].clean());
    EXPECT_EQ(highestCleanRate(results), 9600u);
    results[0].tally.bytesLost = 1;
    // Once 9600 fails as well, no rate is clean and there is no verdict.
    EXPECT_EQ(highestCleanRate(results), std::nullopt);
}

} // namespace

namespace {

// Nearest rank over the answers' times, whatever order they came in; none gives zero.
TEST(Turnaround, PercentilesAreNearestRanks)
{
    using std::chrono::milliseconds;
    // With no times recorded, every percentile is zero.
    TurnaroundResult t;
    EXPECT_EQ(t.percentile(50), std::chrono::nanoseconds(0));
    // The times are stored out of order; percentile() must rank them itself.
    for (const int ms : { 5, 1, 3, 2, 4 })
        t.times.push_back(milliseconds(ms));
    const struct
    {
        double p;
        int ms;
    } ranks[] = { { 0, 1 }, { 20, 1 }, { 21, 2 }, { 50, 3 }, { 99, 5 }, { 100, 5 } };
    // Nearest rank over 5 times is ceil(p / 100 × 5): p = 20 gives rank 1 (1 ms), 21 gives rank 2
    // (2 ms), 50 gives rank 3 (3 ms) and 99 gives rank 5 (5 ms), while p = 0 gives the smallest
    // time.
    for (const auto &r : ranks)
        EXPECT_EQ(t.percentile(r.p), milliseconds(r.ms)) << r.p;
}

TEST(Diagnosis, CleanLineAndSilentLineSaySo)
{
    std::vector<RateEvidence> rates(2);
    rates[0].rate = 9600;
    rates[1].rate = 115200;
    for (RateEvidence &r : rates) {
        // Every byte arrived and 3e6 bits were checked without error at both rates, with idle
        // marks recorded.
        r.prbs.bytesExpected = r.prbs.bytesReceived = 375'000;
        r.prbs.bitsChecked = 3'000'000;
        r.prbs.idleMarks = 10;
    }
    const LineDiagnosis clean = diagnoseLine(rates);
    EXPECT_EQ(clean.cause, LineCause::Clean);
    EXPECT_NE(clean.summary.find("clean"), std::string::npos);
    ASSERT_EQ(clean.evidence.size(), 2u);
    EXPECT_NE(clean.evidence[1].find("5e-07"), std::string::npos) << clean.evidence[1];

    for (RateEvidence &r : rates)
        r.prbs = {};
    // 100 bytes were expected and nothing was received or checked, at one rate only.
    rates[0].prbs.bytesExpected = 100;
    EXPECT_EQ(diagnoseLine(rates).cause, LineCause::NoSignal);
}

} // namespace
