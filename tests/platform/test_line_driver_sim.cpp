// The port's driver settings against the simulated UART: the kernel's RS-485 mode by the serial
// core's rules (forced RTS levels, the 100 ms clamp, what the driver lacks, the refusal of a
// driver without the mode, the restore at close), low latency and the latency timer, and the
// line error counters.
#include "platform/line_driver.h"
#include "platform/serial_port_posix.h"
#include "support/fake_proc.h"
#include "support/sim_uart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>

using namespace porvik;
using porvik::test::DriverKind;
using porvik::test::FakeProc;
using porvik::test::kEm485Support;
using porvik::test::Rs485Support;
using porvik::test::SimUart;

namespace {

// Device name for the simulated port; status texts are expected to start with it, as in "ttySim:
// ...".
constexpr const char *kDevice = "ttySim";
// What the kernel holds with the mode off: every field zero.
constexpr Rs485Config kOff { false, false, false, false, false, 0, 0 };

// Builds an enabled config with the two RTS levels and the delays in ms. The fourth and fifth
// fields stay off; the ReceiveAndTermination cases show these are receive during send and bus
// termination.
Rs485Config mode(bool onSend, bool afterSend, uint32_t before = 0, uint32_t after = 0)
{
    return { true, onSend, afterSend, false, false, before, after };
}

// Counts how many times a call name appears in the simulator's trace of calls.
std::size_t countOf(const std::vector<std::string> &trace, const std::string &call)
{
    return std::size_t(std::count(trace.begin(), trace.end(), call));
}

// One driver capability set, the config asked for, the config the driver must end up holding, and
// the texts expected from rs485Changes and from the simulated kernel.
struct Rs485Case
{
    const char *name;
    Rs485Support support;
    Rs485Config wanted;
    Rs485Config accepted;
    std::vector<std::string> changes; // what the window and the log say
    std::vector<std::string> warnings; // the serial core's dev_warn lines
    friend void PrintTo(const Rs485Case &c, std::ostream *os) { *os << c.name; }
};

// An 8250 port whose RS-485 engine drives RTS only one way, as max310x did.
constexpr Rs485Support kOnSendOnly { true, true, false, false, false, true, true };
// A driver that only drives RTS the other way: an active-high request is turned into RTS after
// send, as ActiveHighOnAnAfterSendOnlyDriver expects.
constexpr Rs485Support kAfterSendOnly { true, false, true, false, false, true, true };
// Mode and both RTS directions but no delays: a 5 ms after-send delay comes back as 0.
constexpr Rs485Support kNoDelays { true, true, true, false, false, false, false };
// Supports every option, so receive during send, termination and a 100 ms delay all come back
// unchanged.
constexpr Rs485Support kEverything { true, true, true, true, true, true, true };

// Worked cases: with both RTS levels equal, the core falls back to RTS on send, so mode(true,
// true) comes back as on-send high and after-send low. Delays of 250 and 101 ms both become 100.
// Each change appears as a line from rs485Changes and, where the core warns, as the matching
// kernel line; an empty changes list means nothing was altered.
const Rs485Case kRs485Cases[] = {
    { "TakenAsWanted", kEm485Support, mode(true, false, 2, 3), mode(true, false, 2, 3), {}, {} },
    { "ActiveLowTakenAsWanted", kEm485Support, mode(false, true), mode(false, true), {}, {} },
    { "BothHighForcedToOnSend", kEm485Support, mode(true, true), mode(true, false),
      { "driver forced RTS after send = low" },
      { "invalid RTS setting, using RTS_ON_SEND instead" } },
    { "BothLowForcedToOnSend", kEm485Support, mode(false, false), mode(true, false),
      { "driver forced RTS while sending = high" },
      { "invalid RTS setting, using RTS_ON_SEND instead" } },
    { "ActiveLowOnADriverThatCannot", kOnSendOnly, mode(false, true), mode(true, false),
      { "driver forced RTS while sending = high", "driver forced RTS after send = low" },
      { "invalid RTS setting, using RTS_ON_SEND instead" } },
    { "ActiveHighOnAnAfterSendOnlyDriver", kAfterSendOnly, mode(true, false), mode(false, true),
      { "driver forced RTS while sending = low", "driver forced RTS after send = high" },
      { "invalid RTS setting, using RTS_AFTER_SEND instead" } },
    { "DelaysClampedTo100ms", kEm485Support, mode(true, false, 250, 101),
      mode(true, false, 100, 100),
      { "delay before send clamped to 100 ms", "delay after send clamped to 100 ms" },
      { "RTS delay before sending clamped to 100 ms", "RTS delay after sending clamped to 100 ms" } },
    { "DelaysADriverLacksAreDropped", kNoDelays, mode(true, false, 0, 5), mode(true, false),
      { "driver has no delay after send: 0 ms" }, { "RTS delay after sending not supported" } },
    { "ReceiveAndTerminationADriverLacks", kEm485Support,
      { true, true, false, true, true, 0, 0 }, mode(true, false),
      { "driver has no receive during send", "driver has no bus termination" }, {} },
    { "ReceiveAndTerminationTaken", kEverything, { true, true, false, true, true, 0, 100 },
      { true, true, false, true, true, 0, 100 }, {}, {} },
};

class Rs485Rules : public testing::TestWithParam<Rs485Case>
{
protected:
    FakeProc proc;
    // Each case gets a fresh simulated 8250 port, so no config from an earlier case carries over.
    SimUart sim { DriverKind::Uart8250, kDevice };
};

TEST_P(Rs485Rules, TheDriverAcceptsWhatTheSerialCoreLetsThroughAndTheChangesAreNamed)
{
    const Rs485Case &c = GetParam();
    sim.setRs485Support(c.support);
    // Opens through the simulator with the fake proc tree and the simulator's sys root, so no real
    // device is touched.
    OpenResult opened = openSerialPort(sim, kDevice, proc.root(), sim.sysRoot());
    ASSERT_TRUE(opened.port) << opened.status.text;
    Rs485Config accepted;
    // setRs485 reports success even when the driver altered the request. The config it settled on
    // comes back in accepted, and sim.rs485() must read back the same.
    const PortStatus status = opened.port->setRs485(c.wanted, accepted);
    ASSERT_TRUE(status.ok()) << status.text;
    EXPECT_EQ(accepted, c.accepted) << rs485Text(accepted);
    EXPECT_EQ(sim.rs485(), c.accepted) << "the read-back is what the driver holds";
    EXPECT_EQ(rs485Changes(c.wanted, accepted), c.changes);
    EXPECT_EQ(sim.kernelWarnings(), c.warnings);
}

INSTANTIATE_TEST_SUITE_P(SerialCore, Rs485Rules, testing::ValuesIn(kRs485Cases),
                         [](const auto &caseInfo) { return std::string(caseInfo.param.name); });

TEST(Rs485Mode, TheDriversOwnConfigIsPutBackAtCloseAndRtsIsTheModesWhileItIsOn)
{
    // A port that finds the mode off sets it and is destroyed, which must turn the mode off again.
    // Another program then leaves the mode on, and our port, after changing it twice, must put
    // back that program's config at close rather than its own first change.
    FakeProc proc;
    SimUart sim { DriverKind::Uart8250, kDevice };
    sim.setRs485Support(kEm485Support);
    // Active low, with delays.
    const Rs485Config theirs = mode(false, true, 7, 9);
    {
        OpenResult first = openSerialPort(sim, kDevice, proc.root(), sim.sysRoot());
        ASSERT_TRUE(first.port);
        Rs485Config accepted;
        ASSERT_TRUE(first.port->setRs485(theirs, accepted).ok());
    }
    ASSERT_EQ(sim.rs485(), kOff) << "the first opener put back the mode it found off";
    // A program that sets the mode and leaves it on.
    const int fd = sim.open(kDevice, O_RDWR | O_NONBLOCK);
    serial_rs485 left {};
    left.flags = SER_RS485_ENABLED | SER_RS485_RTS_AFTER_SEND;
    left.delay_rts_before_send = 7;
    left.delay_rts_after_send = 9;
    ASSERT_EQ(sim.ioctl(fd, TIOCSRS485, &left), 0);
    sim.close(fd);
    ASSERT_EQ(sim.rs485(), theirs);

    Rs485Config accepted;
    OpenResult opened = openSerialPort(sim, kDevice, proc.root(), sim.sysRoot());
    ASSERT_TRUE(opened.port) << opened.status.text;
    ASSERT_TRUE(opened.port->setRs485(mode(true, false, 1, 2), accepted).ok());
    ASSERT_TRUE(opened.port->setRs485(mode(true, false, 3, 4), accepted).ok());
    EXPECT_EQ(sim.rs485(), mode(true, false, 3, 4));
    // Only the mode moves RTS: it rests low (after-send level) whatever user space asks.
    EXPECT_FALSE(sim.rts());
    // With the mode on and RTS after send low, asking for RTS high must leave the line unchanged.
    ASSERT_TRUE(opened.port->setRts(true).ok());
    EXPECT_FALSE(sim.rts());

    opened.port->close();
    EXPECT_EQ(sim.rs485(), theirs) << "the config found before the first change, not the second";
}

// Drivers without the mode: the plain 8250 of a PC (the core answers the read, the driver
// refuses the write) and every USB adapter (neither).
class Rs485Refusal : public testing::TestWithParam<DriverKind>
{
protected:
    FakeProc proc;
    SimUart sim { GetParam(), kDevice };
};

TEST_P(Rs485Refusal, IsUnsupportedWithENOTTYAndLeavesThePortAsItWas)
{
    OpenResult opened = openSerialPort(sim, kDevice, proc.root(), sim.sysRoot());
    ASSERT_TRUE(opened.port) << opened.status.text;
    // accepted starts nonzero, so the check below shows that a refusal resets it to the empty
    // config.
    Rs485Config accepted = mode(true, true);
    const PortStatus status = opened.port->setRs485(mode(true, false), accepted);
    EXPECT_EQ(status.error, PortError::Unsupported);
    EXPECT_EQ(status.text, std::string(kDevice) + ": No kernel RS-485 mode (ENOTTY)");
    EXPECT_EQ(accepted, Rs485Config {});
    // The USB kinds must show no TIOCSRS485 at all, since their refusal already comes at the read.
    EXPECT_EQ(countOf(sim.trace(), "TIOCSRS485"), GetParam() == DriverKind::Uart8250 ? 1u : 0u)
        << "the 8250's core answers TIOCGRS485, so only the write tells";

    // The port goes on as before: RTS steps move RTS, writes go out.
    ASSERT_TRUE(opened.port->setRts(true).ok());
    // Without the mode, RTS follows setRts directly, unlike the RS-485 test above, where it stayed
    // low.
    EXPECT_TRUE(sim.rts());
    std::size_t written = 0;
    const uint8_t bytes[] = { 'A', 'B' };
    EXPECT_TRUE(opened.port->write(bytes, 2, written).ok());
    EXPECT_EQ(written, 2u);
    // Counted just before close, so any TIOCSRS485 issued by close would show as a difference.
    const std::size_t setsBefore = countOf(sim.trace(), "TIOCSRS485");
    opened.port->close();
    EXPECT_EQ(countOf(sim.trace(), "TIOCSRS485"), setsBefore) << "nothing to put back";
}

INSTANTIATE_TEST_SUITE_P(Drivers, Rs485Refusal,
                         testing::Values(DriverKind::Uart8250, DriverKind::Ftdi, DriverKind::Cp210x,
                                         DriverKind::Ch341Pl2303, DriverKind::CdcAcm),
                         [](const auto &caseInfo) { return std::string(driverKindName(caseInfo.param)); });

struct LatencyCase
{
    DriverKind kind;
    bool kept; // the driver keeps ASYNC_LOW_LATENCY
    const char *refusal; // the status text after the device name, when refused
    int timerBefore, timerDuring; // the latency timer sysfs shows, -1 for none
    friend void PrintTo(const LatencyCase &c, std::ostream *os) { *os << driverKindName(c.kind); }
};

// FTDI shows a latency timer of 16 ms that low latency turns to 1 ms; the 8250 keeps the flag but
// shows no timer. CDC-ACM accepts the request but the flag does not stay set, and the last two
// refuse with ENOTTY.
const LatencyCase kLatencyCases[] = {
    { DriverKind::Uart8250, true, "", -1, -1 },
    { DriverKind::Ftdi, true, "", 16, 1 },
    { DriverKind::CdcAcm, false, "The driver did not keep low latency", -1, -1 },
    { DriverKind::Ch341Pl2303, false, "No low latency setting (ENOTTY)", -1, -1 },
    { DriverKind::Cp210x, false, "No low latency setting (ENOTTY)", -1, -1 },
};

class LowLatency : public testing::TestWithParam<LatencyCase>
{
protected:
    FakeProc proc;
    SimUart sim { GetParam().kind, kDevice };
};

TEST_P(LowLatency, IsSetWhereTheDriverKeepsItRefusedElsewhereAndPutBackAtClose)
{
    const LatencyCase &c = GetParam();
    OpenResult opened = openSerialPort(sim, kDevice, proc.root(), sim.sysRoot());
    ASSERT_TRUE(opened.port) << opened.status.text;
    EXPECT_EQ(opened.port->latencyTimerMs(), c.timerBefore);
    // The status is checked per kind, but the timer read after it must match timerDuring either
    // way, with -1 where no timer is shown.
    const PortStatus status = opened.port->setLowLatency(true);
    if (c.kept) {
        EXPECT_TRUE(status.ok()) << status.text;
        EXPECT_TRUE(sim.lowLatency());
    } else {
        EXPECT_EQ(status.error, PortError::Unsupported);
        EXPECT_EQ(status.text, std::string(kDevice) + ": " + c.refusal);
    }
    EXPECT_EQ(opened.port->latencyTimerMs(), c.timerDuring);
    // Closing must clear the low-latency flag, and a fresh open must find the timer at its
    // original value, such as 16 for FTDI.
    opened.port->close();
    EXPECT_FALSE(sim.lowLatency());
    OpenResult again = openSerialPort(sim, kDevice, proc.root(), sim.sysRoot());
    ASSERT_TRUE(again.port);
    EXPECT_EQ(again.port->latencyTimerMs(), c.timerBefore) << "the next opener finds it as it was";
}

INSTANTIATE_TEST_SUITE_P(Drivers, LowLatency, testing::ValuesIn(kLatencyCases),
                         [](const auto &caseInfo) { return std::string(driverKindName(caseInfo.param.kind)); });

TEST(LineCounters, TellTheDriversCountsAndTheirDifferences)
{
    FakeProc proc;
    SimUart sim { DriverKind::Ftdi, kDevice };
    // This frame error is already in the counts taken at open, so the later difference shows only
    // what came after the open.
    sim.countLineErrors({ 1, 0, 0, 0, 0 }); // before the open: not this session's
    OpenResult opened = openSerialPort(sim, kDevice, proc.root(), sim.sysRoot());
    ASSERT_TRUE(opened.port);
    LineErrorCounts atOpen;
    ASSERT_TRUE(opened.port->lineCounters(atOpen));
    // These add to the counts, since the delta equals them exactly; lineErrorText shows the field
    // order: frame, parity, overrun, break, buffer overrun.
    sim.countLineErrors({ 2, 1, 3, 1, 4 });
    LineErrorCounts now;
    ASSERT_TRUE(opened.port->lineCounters(now));
    const LineErrorCounts delta = lineErrorsSince(atOpen, now);
    EXPECT_EQ(delta, (LineErrorCounts { 2, 1, 3, 1, 4 }));
    EXPECT_EQ(lineErrorText(delta), "frame 2, parity 1, overrun 3, break 1, buffer overrun 4");
    // A counter below its earlier value (a device replugged) counts from zero.
    EXPECT_EQ(lineErrorsSince({ 5, 0, 0, 0, 0 }, { 2, 0, 0, 0, 0 }).frame, 2u);
    // clearErrors still turns the same counters into the line-error flags.
    PortErrorState state;
    // The flags are checked after a second call that follows one added parity count; the first
    // call's result is not checked.
    ASSERT_TRUE(opened.port->clearErrors(state).ok());
    sim.countLineErrors({ 0, 1, 0, 0, 0 });
    ASSERT_TRUE(opened.port->clearErrors(state).ok());
    EXPECT_EQ(state.errors, 0x04u);
    opened.port->close();
    EXPECT_FALSE(opened.port->lineCounters(now)) << "a closed port reads none";
}

} // namespace
