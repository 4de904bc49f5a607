// The line check against a simulated line between two simulated UARTs: each staged wiring fault
// is named for what it is, and a clean line clean, over ten seeds each. The bytes go through
// Porvik's own port backend at both ends (SimUart under openSerialPort), the line's errors reach
// the receiving port's TIOCGICOUNT counters, and the check reads them back through the port.
#include "sim_line.h"

#include "linecheck/bit_checker.h"
#include "linecheck/wiring_diagnosis.h"
#include "platform/serial_port_posix.h"
#include "support/fake_proc.h"
#include "support/sim_uart.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace porvik;
using namespace porvik::test;

namespace {

// Six rates per sweep; each fault is expected to be named from the evidence of all six together.
constexpr unsigned kRates[] = { 9600, 38400, 115200, 230400, 460800, 921600 };
// 24 blocks of 128 bytes give 3072 PRBS bytes per rate, followed by 1024 bytes of 0x55.
constexpr std::size_t kBlocks = 24;
constexpr std::size_t kBlockBytes = 128;
constexpr std::size_t kAlternatingBytes = 1024;

// Two ports joined by a simulated line: A sends, B receives.
class TwoPorts
{
public:
    // Both ports are opened through the real backend over the simulated UARTs; either one may come
    // back empty, which opened() reports.
    TwoPorts(LineFault fault, uint32_t seed)
        : m_line(fault, seed)
    {
        m_a = openSerialPort(m_simA, "ttySimA", m_proc.root()).port;
        m_b = openSerialPort(m_simB, "ttySimB", m_proc.root()).port;
    }

    bool opened() const { return m_a && m_b; }

    // One rate of a sweep: the PRBS in blocks with pauses, then a block of 0x55.
    RateEvidence runRate(unsigned rate, uint64_t seed)
    {
        // Both ends are set to the same rate, so any mismatch comes from the simulated line's
        // fault alone.
        EXPECT_TRUE(m_a->configure(static_cast<int>(rate)).ok());
        EXPECT_TRUE(m_b->configure(static_cast<int>(rate)).ok());
        RateEvidence evidence;
        evidence.rate = rate;
        LineErrorCounts before, after;
        // B's counters are read before and after, so the evidence holds only this rate's line
        // errors.
        EXPECT_TRUE(m_b->lineCounters(before));

        const PatternStream prbs(LinePattern::Prbs15, seed);
        BitChecker prbsCheck(prbs);
        std::vector<uint8_t> block(kBlockBytes);
        for (std::size_t b = 0; b < kBlocks; ++b) {
            // Each block is filled from offset b × 128, so the blocks join into one continuous
            // stream for the checker.
            prbs.fill(b * kBlockBytes, block);
            sendBlock(block, rate, prbsCheck);
        }
        prbsCheck.finish(kBlocks * kBlockBytes);

        const PatternStream alternating(LinePattern::Alternating, 0);
        BitChecker alternatingCheck(alternating);
        block.assign(kAlternatingBytes, 0x55);
        sendBlock(block, rate, alternatingCheck);
        alternatingCheck.finish(kAlternatingBytes);

        EXPECT_TRUE(m_b->lineCounters(after));
        evidence.prbs = prbsCheck.tally();
        evidence.alternating = alternatingCheck.tally();
        evidence.receiverErrors = lineErrorsSince(before, after);
        return evidence;
    }

private:
    void sendBlock(const std::vector<uint8_t> &bytes, unsigned rate, BitChecker &check)
    {
        // Only bytes beyond this count belong to this block, both for the check below and for
        // their stop times.
        const std::size_t already = m_simA.sent().size();
        std::size_t written = 0;
        ASSERT_TRUE(m_a->write(bytes.data(), bytes.size(), written).ok());
        ASSERT_EQ(written, bytes.size());
        // A's clock is advanced by four character times more than the block needs, so every byte
        // has left the UART.
        m_simA.advance(m_simA.charTime() * (bytes.size() + 4));
        ASSERT_EQ(m_simA.sent().size(), already + bytes.size());

        // Stop-bit times in seconds from A's start time are what the line uses to place each byte.
        std::vector<double> stops;
        for (std::size_t i = already; i < m_simA.sent().size(); ++i)
            stops.push_back(
                std::chrono::duration<double>(m_simA.stopBits()[i] - m_simA.startTime()).count());
        // Only the difference from this snapshot is added to B, so each block's line errors are
        // counted once.
        const LineErrorCounts countedBefore = m_line.counted();
        std::string arrived;
        for (const ReceivedChar &c : m_line.carry(bytes, stops, rate))
            arrived.push_back(static_cast<char>(c.value));
        m_simB.countLineErrors(lineErrorsSince(countedBefore, m_line.counted()));
        m_simB.farEndSends(arrived);

        // Each block follows a pause, so the checker is told idle before B's bytes for it are fed.
        check.markIdle();
        uint32_t waiting = 0;
        ASSERT_TRUE(m_b->waiting(waiting).ok());
        ASSERT_EQ(waiting, arrived.size());
        std::vector<uint8_t> read(waiting);
        std::size_t got = 0;
        // A read is made only when bytes are waiting; got then stays 0, which matches the empty
        // buffer.
        if (waiting > 0) {
            ASSERT_TRUE(m_b->read(read.data(), read.size(), got).ok());
        }
        ASSERT_EQ(got, read.size());
        check.feed(read);
    }

    FakeProc m_proc;
    SimUart m_simA { DriverKind::Uart8250, "ttySimA" };
    SimUart m_simB { DriverKind::Uart8250, "ttySimB" };
    SimLine m_line;
    std::unique_ptr<SerialPort> m_a, m_b;
};

struct FaultCase
{
    LineFault fault;
    LineCause expected;
};

void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << lineFaultName(c.fault);
}

class StagedFault : public testing::TestWithParam<FaultCase>
{
};

TEST_P(StagedFault, IsNamedInTenRunsOfTen)
{
    const FaultCase &c = GetParam();
    for (uint32_t seed = 1; seed <= 10; ++seed) {
        TwoPorts ports(c.fault, seed);
        ASSERT_TRUE(ports.opened());
        std::vector<RateEvidence> rates;
        for (const unsigned rate : kRates)
            rates.push_back(ports.runRate(rate, seed * 977));
        const LineDiagnosis diagnosis = diagnoseLine(rates);
        std::string told = diagnosis.summary;
        for (const std::string &line : diagnosis.evidence)
            told += "\n  " + line;
        EXPECT_EQ(diagnosis.cause, c.expected)
            << "seed " << seed << ": " << lineCauseName(diagnosis.cause) << "\n"
            << told;
        // A guess says so; only a clean line is stated as fact.
        if (c.expected != LineCause::Clean) {
            // rfind with position 0 tests whether the summary starts with "Likely".
            EXPECT_EQ(diagnosis.summary.rfind("Likely", 0), 0u) << diagnosis.summary;
        }
    }
}

// Wrong rate and wrong format are both expected to be named as a mismatch.
INSTANTIATE_TEST_SUITE_P(SimLine, StagedFault,
                         testing::Values(FaultCase { LineFault::None, LineCause::Clean },
                                         FaultCase { LineFault::Noise, LineCause::Noise },
                                         FaultCase { LineFault::Swapped, LineCause::Swapped },
                                         FaultCase { LineFault::NoBias, LineCause::NoBias },
                                         FaultCase { LineFault::Reflections,
                                                     LineCause::Reflections },
                                         FaultCase { LineFault::WrongRate, LineCause::Mismatch },
                                         FaultCase { LineFault::WrongFormat, LineCause::Mismatch }),
                         [](const testing::TestParamInfo<FaultCase> &param) {
                             return std::string(lineFaultName(param.param.fault));
                         });

} // namespace
