// The link on simulated adapters (support/sim_uart.h), one table over the driver kinds the
// kernel has: an on-board UART with an exact line status register, FTDI with a stale one and a
// tcdrain that asks the chip, CP210x, CH341/PL2303 whose tcdrain ends while the chip still
// holds the bytes, and cdc-acm, whose TIOCOUTQ overcounts. Each tells a different lie about
// when the last byte has gone; RTS must fall only after its stop bit and within the hold the
// port names for its driver, the wait must end at the write time-out when the line never
// drains, and DTR and RTS must be low after every open.
#include "controls/stored_check_box.h"
#include "link/link_window.h"
#include "link/serial_link.h"
#include "platform/locale.h"
#include "platform/serial_port_posix.h"
#include "support/fake_proc.h"
#include "support/link_fakes.h"
#include "support/scripted_dialogs.h"
#include "support/link_wait.h"
#include "support/sim_uart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>

using namespace porvik;
using porvik::test::DriverKind;
using porvik::test::FakeProc;
using porvik::test::FakeSettings;
using porvik::test::RecordingLog;
using porvik::test::SimUart;
using Clock = PosixCalls::Clock;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

namespace {

constexpr const char *kDevice = "ttySim";

struct DriverCase
{
    DriverKind kind;
    // At 9600 baud: the UART's LSR look, a jiffy and two control transfers for tcdrain (and a
    // character more on CP210x), the queue look and a control transfer elsewhere.
    std::chrono::microseconds holdMax;
    friend void PrintTo(const DriverCase &c, std::ostream *os) { *os << driverKindName(c.kind); }
};

// When the line last went to the given state.
std::optional<Clock::time_point> lastChange(const SimUart &sim, bool rts)
{
    std::optional<Clock::time_point> at;
    bool before = false;
    for (const auto &change : sim.lineChanges()) {
        if (change.rts == rts && before != rts)
            at = change.at;
        before = change.rts;
    }
    return at;
}

// Every open is followed at once by the clearing of both lines.
bool everyOpenClearsTheLinesFirst(const SimUart &sim)
{
    const auto &trace = sim.trace();
    for (std::size_t i = 0; i < trace.size(); ++i)
        if (trace[i] == "open" && (i + 1 == trace.size() || trace[i + 1] != "TIOCMBIC DTR RTS"))
            return false;
    return std::count(trace.begin(), trace.end(), "open") > 0;
}

class AdapterTimeline : public testing::TestWithParam<DriverCase>
{
protected:
    AdapterTimeline()
    {
        link.setErrorLog(&log);
        link.setEvents(&events);
        link.setClock([this] { return sim.now(); });
    }
    ~AdapterTimeline() override { link.setEvents(nullptr); }

    PortOpener opener()
    {
        return [this](int) {
            OpenResult result = openSerialPort(sim, kDevice, proc.root(), sim.sysRoot());
            result.device = kDevice;
            return result;
        };
    }

    porvik::test::ScriptedDialogs boxes;
    FakeProc proc;
    SimUart sim { GetParam().kind, kDevice };
    FakeSettings settings;
    RecordingLog log;
    porvik::test::RecordingEvents events;
    SerialLink link { settings, opener() };
};

TEST_P(AdapterTimeline, RtsFallsNoEarlierThanTheLastStopBit)
{
    settings.on = { SendOption::SetRTS, SendOption::WaitTXEmpty, SendOption::ClearRTS };
    ASSERT_TRUE(link.openPort());
    const std::string data = "The quick brown fox jumps over the lazy."; // 40 bytes, 41.7 ms
    ASSERT_TRUE(link.send(data));
    EXPECT_EQ(sim.sent(), data);
    ASSERT_EQ(sim.stopBits().size(), data.size());

    const auto rise = lastChange(sim, true);
    const auto fall = lastChange(sim, false);
    ASSERT_TRUE(rise && fall);
    EXPECT_LE(*rise, sim.stopBits().front() - sim.charTime()) << "RTS came up after the start bit";
    EXPECT_GE(*fall, sim.stopBits().back()) << "RTS cut the last byte short";
    // Each driver lets RTS fall no sooner than its strategy allows (test_serial_port_sim's
    // Turnaround table proves the port's own figures; this is the link on top of it).
    EXPECT_LE(*fall - sim.stopBits().back(), GetParam().holdMax)
        << "RTS held the bus long after the frame";
    EXPECT_TRUE(log.errors().empty());

    // The UART's status register is exact; every USB driver is asked through tcdrain, and
    // FTDI's stale status register never.
    const bool drained = std::count(sim.trace().begin(), sim.trace().end(), "tcdrain") > 0;
    EXPECT_EQ(drained, GetParam().kind != DriverKind::Uart8250);
    const bool lsr = std::count(sim.trace().begin(), sim.trace().end(), "TIOCSERGETLSR") > 0;
    EXPECT_EQ(lsr, GetParam().kind == DriverKind::Uart8250);
}

TEST_P(AdapterTimeline, TheWaitEndsAtTheWriteTimeOutWhenTheLineNeverDrains)
{
    settings.on = { SendOption::SetRTS, SendOption::WaitTXEmpty, SendOption::ClearRTS };
    ASSERT_TRUE(link.openPort());
    sim.stall(true);
    const Clock::time_point start = sim.now();
    EXPECT_TRUE(link.send(std::string(255, 'U'))); // the kernel takes all of it
    const auto fall = lastChange(sim, false);
    ASSERT_TRUE(fall);
    // 20 ms a byte and 500 ms, from the start of the write; on USB, raising RTS before the
    // write and lowering it after the wait are a control transfer each.
    const auto lines = isUsb(GetParam().kind) ? 2 * SimUart::kControlTransfer : 0ms;
    EXPECT_GE(*fall - start, 5600ms + lines);
    EXPECT_LE(*fall - start, 5600ms + lines + 1ms);
    EXPECT_EQ(sim.sent(), "");
}

TEST_P(AdapterTimeline, LinesAreLowAfterOpenPortAndEveryReopenOfTheSettingsWindow)
{
    porvik::ScopedSeparators separators { '.', ',' };
    std::ofstream("porvik.ini") << "[Com485-Params]\nPort=3\nBaud=9600\n";
    LinkWindow window(nullptr, opener());
    ASSERT_TRUE(window.openPort());
    EXPECT_FALSE(sim.dtr() || sim.rts());

    // A send that leaves RTS up; OK in the window reopens the port with both lines low.
    window.optionBox(SendOption::SetRTS)->setChecked(true);
    window.optionBox(SendOption::SetDTR)->setChecked(true);
    ASSERT_TRUE(window.send("x"));
    ASSERT_TRUE(porvik::test::waitLinkIdle(window));
    EXPECT_TRUE(sim.dtr() && sim.rts());
    window.reopenAndClose();
    EXPECT_TRUE(window.isOpen());
    EXPECT_FALSE(sim.dtr() || sim.rts());

    // So does a new baud rate, which reopens the port too.
    ASSERT_TRUE(window.send("y"));
    ASSERT_TRUE(porvik::test::waitLinkIdle(window));
    window.setBaud(19200);
    EXPECT_EQ(sim.baud(), 19200u);
    EXPECT_FALSE(sim.dtr() || sim.rts());
    EXPECT_TRUE(everyOpenClearsTheLinesFirst(sim));
    EXPECT_EQ(std::count(sim.trace().begin(), sim.trace().end(), "open"), 3);
    EXPECT_TRUE(boxes.warnings.empty());
}

TEST_P(AdapterTimeline, APulledAdapterClosesTheLinkAndComesBackWithItsLinesLow)
{
    settings.baudRate = 19200;
    ASSERT_TRUE(link.openPort());
    sim.hangUp();
    EXPECT_EQ(link.inCount(), 0);
    EXPECT_FALSE(link.isOpen());
    EXPECT_EQ(events.events.back(), "lost COM3 ttySim ttySim: Input/output error");

    sim.advance(2s);
    EXPECT_FALSE(link.reconnectIfBack()) << "opened a device that is not there";
    sim.plugIn();
    sim.advance(1s);
    EXPECT_TRUE(link.reconnectIfBack());
    EXPECT_TRUE(link.isOpen());
    EXPECT_EQ(sim.baud(), 19200u);
    EXPECT_FALSE(sim.dtr() || sim.rts());
    EXPECT_TRUE(everyOpenClearsTheLinesFirst(sim));
    // Back, and then how its transmitter-empty wait works, as at every open.
    ASSERT_GE(events.events.size(), 2u);
    EXPECT_EQ(events.events[events.events.size() - 2], "back COM3 ttySim");
    EXPECT_TRUE(events.events.back().starts_with("turnaround COM3 RTS falls "))
        << events.events.back();
    EXPECT_TRUE(log.errors().empty());
}

INSTANTIATE_TEST_SUITE_P(Drivers, AdapterTimeline,
                         testing::Values(DriverCase { DriverKind::Uart8250, 1042us },
                                         DriverCase { DriverKind::Ftdi, 6000us },
                                         DriverCase { DriverKind::Cp210x, 7042us },
                                         DriverCase { DriverKind::Ch341Pl2303, 1500us },
                                         DriverCase { DriverKind::CdcAcm, 1500us }),
                         [](const testing::TestParamInfo<DriverCase> &p) {
                             return std::string(driverKindName(p.param.kind));
                         });

// The line driver settings on every driver kind: none has the kernel's RS-485 mode as it comes
// (a PC's 8250 port included), so each refuses it with the way out named, and the RTS steps
// go on as before; low latency is set where the driver keeps it.
TEST_P(AdapterTimeline, KernelModeRefusedLeavesThePortAndItsRtsStepsAsTheyWere)
{
    settings.on = { SendOption::SetRTS, SendOption::WaitTXEmpty, SendOption::ClearRTS };
    settings.driver.kernelMode = true;
    settings.driver.lowLatency = true;
    ASSERT_TRUE(link.openPort());
    ASSERT_EQ(events.driverStates.size(), 1u);
    const LineDriverState &state = events.driverStates.back();
    EXPECT_TRUE(state.kernelModeWanted);
    EXPECT_FALSE(state.kernelModeOn);
    EXPECT_EQ(state.kernelModeText,
              std::string(kNoKernelRs485) + " (ttySim: No kernel RS-485 mode (ENOTTY))");
    const bool keepsLowLatency
        = GetParam().kind == DriverKind::Uart8250 || GetParam().kind == DriverKind::Ftdi;
    EXPECT_EQ(state.lowLatencyOn, keepsLowLatency) << state.lowLatencyText;
    EXPECT_EQ(state.latencyTimerMs, GetParam().kind == DriverKind::Ftdi ? 1 : -1);

    ASSERT_TRUE(link.send("ABCD"));
    EXPECT_TRUE(lastChange(sim, true).has_value()) << "Set RTS before still raises RTS";
    EXPECT_FALSE(sim.rts()) << "Clear RTS after still lowers it";
    EXPECT_TRUE(log.errors().empty());
    link.closePort();
    EXPECT_FALSE(sim.lowLatency()) << "the driver's own flag is back";
}

struct KernelModeCase
{
    const char *name;
    porvik::test::Rs485Support support;
    bool rtsOnSend, rtsAfterSend;
    int delayAfter;
    std::string text; // what the session log and the line driver window say
    friend void PrintTo(const KernelModeCase &c, std::ostream *os) { *os << c.name; }
};

const KernelModeCase kKernelModeCases[] = {
    { "Accepted", porvik::test::kEm485Support, true, false, 2,
      "Kernel RS-485 mode: RTS high while sending, low after, delays 0 and 2 ms, receive during "
      "send off, bus termination off" },
    { "PolarityForced", porvik::test::kEm485Support, true, true, 0,
      "Kernel RS-485 mode: RTS high while sending, low after, delays 0 and 0 ms, receive during "
      "send off, bus termination off; driver forced RTS after send = low" },
    { "DelayClamped", porvik::test::kEm485Support, false, true, 250,
      "Kernel RS-485 mode: RTS low while sending, high after, delays 0 and 100 ms, receive during "
      "send off, bus termination off; delay after send clamped to 100 ms" },
};

class KernelMode : public testing::TestWithParam<KernelModeCase>
{
protected:
    KernelMode() { link.setEvents(&events); }
    ~KernelMode() override { link.setEvents(nullptr); }

    porvik::test::ScriptedDialogs boxes;
    FakeProc proc;
    SimUart sim { DriverKind::Uart8250, kDevice };
    FakeSettings settings;
    porvik::test::RecordingEvents events;
    SerialLink link { settings, [this](int) {
                         OpenResult result
                             = openSerialPort(sim, kDevice, proc.root(), sim.sysRoot());
                         result.device = kDevice;
                         return result;
                     } };
};

// A UART with the mode (an em485 8250): the driver's acceptance is told as read back, only the
// kernel moves RTS while the mode is on (the RTS steps are not even asked), and the close
// puts the driver's own config back.
TEST_P(KernelMode, TheDriverDrivesRtsAloneAndItsOwnConfigComesBackAtClose)
{
    const KernelModeCase &c = GetParam();
    sim.setRs485Support(c.support);
    settings.on = { SendOption::SetRTS, SendOption::WaitTXEmpty, SendOption::ClearRTS };
    settings.driver.kernelMode = true;
    settings.driver.rtsOnSend = c.rtsOnSend;
    settings.driver.rtsAfterSend = c.rtsAfterSend;
    settings.driver.delayAfterMs = c.delayAfter;
    ASSERT_TRUE(link.openPort());
    ASSERT_EQ(events.driverStates.size(), 1u);
    EXPECT_TRUE(events.driverStates[0].kernelModeOn);
    EXPECT_EQ(events.driverStates[0].kernelModeText, c.text);
    EXPECT_TRUE(link.kernelDrivesRts());

    const std::size_t before = sim.trace().size();
    ASSERT_TRUE(link.send("ABCD"));
    EXPECT_EQ(sim.sent(), "ABCD");
    const std::vector<std::string> during(sim.trace().begin() + long(before), sim.trace().end());
    for (const std::string &call : during)
        EXPECT_FALSE(call.starts_with("TIOCMBIS") || call.starts_with("TIOCMBIC")) << call;

    link.closePort();
    EXPECT_FALSE(sim.rs485().enabled) << "the mode found off is off again";
    EXPECT_FALSE(link.kernelDrivesRts());
}

INSTANTIATE_TEST_SUITE_P(Em485, KernelMode, testing::ValuesIn(kKernelModeCases),
                         [](const auto &caseInfo) { return std::string(caseInfo.param.name); });

// Line errors: those of a Send go with its outcome, and those since the open are told when
// they grow, also when they come with received bytes.
TEST(LineErrors, EachSendGetsItsOwnAndTheTotalSinceTheOpenIsToldAsItGrows)
{
    porvik::test::ScriptedDialogs boxes;
    FakeProc proc;
    SimUart sim { DriverKind::Ftdi, kDevice };
    sim.countLineErrors({ 9, 9, 9, 9, 9 }); // an earlier session's
    FakeSettings settings;
    RecordingLog log;
    porvik::test::RecordingEvents events;
    SerialLink link { settings, [&](int) {
                         OpenResult result
                             = openSerialPort(sim, kDevice, proc.root(), sim.sysRoot());
                         result.device = kDevice;
                         return result;
                     } };
    link.setErrorLog(&log);
    link.setEvents(&events);
    ASSERT_TRUE(link.openPort());

    sim.countLineErrors({ 0, 1, 0, 0, 0 }); // between sends: not the next Send's
    // A framing error and two overruns while the Send runs (its debug line is written then).
    log.onAdd = [&](int, const std::string &line) {
        if (line.find("Write:") != std::string::npos)
            sim.countLineErrors({ 1, 0, 2, 0, 0 });
    };
    ASSERT_TRUE(link.send("AB"));
    EXPECT_EQ(link.lastSend().lineErrors, (LineErrorCounts { 1, 0, 2, 0, 0 }));
    ASSERT_EQ(events.lineErrorCounts.size(), 1u);
    EXPECT_EQ(events.lineErrorCounts.back(), (LineErrorCounts { 1, 1, 2, 0, 0 }));

    log.onAdd = nullptr;
    ASSERT_TRUE(link.send("CD"));
    EXPECT_FALSE(link.lastSend().lineErrors.any());
    EXPECT_EQ(events.lineErrorCounts.size(), 1u) << "told again though nothing grew";

    sim.farEndSends("xyz");
    sim.countLineErrors({ 0, 0, 0, 1, 0 }); // a break with the bytes
    ShortString got;
    link.receive(3, got);
    EXPECT_EQ(got, "xyz");
    ASSERT_EQ(events.lineErrorCounts.size(), 2u);
    EXPECT_EQ(events.lineErrorCounts.back(), (LineErrorCounts { 1, 1, 2, 1, 0 }));
    link.setEvents(nullptr);
}

} // namespace

// What a streaming line's wake costs: the bytes the driver holds are taken by reads alone,
// and only a read that filled up asks what is left, so each chunk's stamp still says how
// many bytes were held when its read began.
TEST(ReadingWhatWaits, TakesTheBytesWithoutAskingTheCountUnlessAReadFillsUp)
{
    porvik::test::ScriptedDialogs boxes;
    FakeProc proc;
    SimUart sim { DriverKind::Uart8250, kDevice };
    FakeSettings settings;
    RecordingLog log;
    struct Chunks final : LinkEvents
    {
        std::vector<std::pair<std::string, std::size_t>> got; // bytes, held
        void received(const ShortString &bytes, const ReceiveStamp &stamp) override
        {
            got.emplace_back(bytes, stamp.held);
        }
    } chunks;
    SerialLink link { settings, [&](int) {
                         OpenResult result
                             = openSerialPort(sim, kDevice, proc.root(), sim.sysRoot());
                         result.device = kDevice;
                         return result;
                     } };
    link.setErrorLog(&log);
    link.setEvents(&chunks);
    ASSERT_TRUE(link.openPort());
    const auto countAsks = [&] {
        return std::count(sim.trace().begin(), sim.trace().end(), std::string("FIONREAD"));
    };

    ShortString bytes;
    const auto asksBefore = countAsks();
    link.receiveWaiting(bytes); // nothing waits
    EXPECT_TRUE(bytes.empty());
    sim.farEndSends("0123456789");
    link.receiveWaiting(bytes);
    EXPECT_EQ(bytes, "0123456789");
    EXPECT_EQ(countAsks(), asksBefore) << "a read that took less than it could asked the count";

    std::string burst;
    for (int i = 0; i < 600; ++i)
        burst += char('a' + i % 26);
    sim.farEndSends(burst);
    std::string taken;
    for (int reads = 0; reads < 3; ++reads) {
        link.receiveWaiting(bytes);
        taken += bytes;
    }
    EXPECT_EQ(taken, burst);
    using Chunk = std::pair<std::string, std::size_t>;
    ASSERT_EQ(chunks.got.size(), 4u);
    EXPECT_EQ(chunks.got[0], (Chunk { "0123456789", 10 }));
    EXPECT_EQ(chunks.got[1], (Chunk { burst.substr(0, 255), 600 }));
    EXPECT_EQ(chunks.got[2], (Chunk { burst.substr(255, 255), 345 }));
    EXPECT_EQ(chunks.got[3], (Chunk { burst.substr(510), 90 }));
    EXPECT_EQ(countAsks(), asksBefore + 2) << "only the two full reads ask what is left";
    EXPECT_TRUE(log.errors().empty());
    link.setEvents(nullptr);
}
