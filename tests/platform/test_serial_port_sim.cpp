// The POSIX serial port against a simulated UART (support/sim_uart.h) and a fake /proc: what
// the open sequence does to the modem lines, the open failures that tell the user what to do,
// other programs that hold the port, hang-up, and the deadline that ends a kernel wait.
#include "platform/deadline_signal_linux.h"
#include "platform/posix_calls.h"
#include "platform/serial_port_posix.h"
#include "platform/tty_devices_linux.h"
#include "support/fake_proc.h"
#include "support/pty_pair.h"
#include "support/sim_uart.h"
#include "support/timing.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <ostream>
#include <unistd.h>

#include <sys/ioctl.h>

using namespace porvik;
using porvik::test::DriverKind;
using porvik::test::FakeProc;
using porvik::test::SimUart;
using namespace std::chrono_literals;

namespace {

constexpr const char *kDevice = "ttySim";

// The lines after each change, as "DTR RTS" bits: "11 open", "00 ioctl", ...
std::vector<std::string> lineHistory(const SimUart &sim)
{
    std::vector<std::string> history;
    for (const auto &change : sim.lineChanges())
        history.push_back(std::string(change.dtr ? "1" : "0") + (change.rts ? "1" : "0") + " "
                          + change.cause);
    return history;
}

struct KindCase
{
    DriverKind kind;
    friend void PrintTo(const KindCase &c, std::ostream *os) { *os << driverKindName(c.kind); }
};

class OpenSequence : public testing::TestWithParam<KindCase>
{
protected:
    FakeProc proc;
    SimUart sim { GetParam().kind, kDevice };
};

TEST_P(OpenSequence, LowersTheLinesTheKernelRaisedBeforeAnythingElseAndDropsThemAtClose)
{
    OpenResult opened = openSerialPort(sim, kDevice, proc.root());
    ASSERT_TRUE(opened.status.ok()) << opened.status.text;
    EXPECT_TRUE(opened.port->hasLine()); // a UART or an adapter paces bytes on its line
    ASSERT_GE(sim.trace().size(), 2u);
    EXPECT_EQ(sim.trace()[0], "open");
    EXPECT_EQ(sim.trace()[1], "TIOCMBIC DTR RTS") << "the first call after the open";
    EXPECT_EQ(lineHistory(sim), (std::vector<std::string> { "11 open", "00 ioctl" }));
    // The kernel raises them inside open(); lowering them is one register write on a UART, one
    // control transfer on USB. That pulse is the least any program can give.
    const auto up = sim.lineChanges()[1].at - sim.lineChanges()[0].at;
    EXPECT_EQ(up, isUsb(GetParam().kind) ? SimUart::kControlTransfer : 0ms);

    // New rates, and the line state the send options leave, are kept low by configure.
    ASSERT_TRUE(opened.port->configure(115200).ok());
    ASSERT_TRUE(opened.port->setRts(true).ok());
    ASSERT_TRUE(opened.port->configure(9600).ok());
    EXPECT_FALSE(sim.dtr());
    EXPECT_FALSE(sim.rts());
    EXPECT_EQ(sim.baud(), 9600u);

    // The kernel is told to drop them at the last close too, should the program be killed.
    EXPECT_TRUE(sim.hangsUpOnClose());
    ASSERT_TRUE(opened.port->setDtr(true).ok());
    opened.port->close();
    EXPECT_FALSE(sim.isOpen());
    EXPECT_FALSE(sim.dtr());
    EXPECT_FALSE(sim.rts());
}

TEST_P(OpenSequence, ALineLeftAtRateZeroIsNotRaisedByTheNewRate)
{
    // The open does not raise the lines at B0, but leaving B0 does: both, or DTR alone on
    // cdc-acm (acm_tty_set_termios).
    sim.leaveAtB0();
    OpenResult opened = openSerialPort(sim, kDevice, proc.root());
    ASSERT_TRUE(opened.status.ok()) << opened.status.text;
    const std::string raised = GetParam().kind == DriverKind::CdcAcm ? "10" : "11";
    EXPECT_EQ(lineHistory(sim), (std::vector<std::string> { raised + " termios", "00 ioctl" }));
    EXPECT_EQ(sim.baud(), 9600u);
    EXPECT_FALSE(sim.dtr() || sim.rts());
}

TEST_P(OpenSequence, AHangUpEndsEveryCallWithDeviceLost)
{
    OpenResult opened = openSerialPort(sim, kDevice, proc.root());
    ASSERT_TRUE(opened.status.ok()) << opened.status.text;
    sim.hangUp();
    PortErrorState state;
    EXPECT_EQ(opened.port->clearErrors(state).error, PortError::DeviceLost);
    std::size_t written = 1;
    const uint8_t byte = 'x';
    EXPECT_EQ(opened.port->write(&byte, 1, written).error, PortError::DeviceLost);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(opened.port->waitTxEmpty().error, PortError::DeviceLost);

    // Gone from its path until it is plugged in again.
    EXPECT_EQ(openSerialPort(sim, kDevice, proc.root()).status.error, PortError::NotFound);
    sim.plugIn();
    opened.port.reset();
    EXPECT_TRUE(openSerialPort(sim, kDevice, proc.root()).status.ok());
}

TEST_P(OpenSequence, AQuietLineCostsOneCallAndAHangUpIsToldByTheSameCall)
{
    OpenResult opened = openSerialPort(sim, kDevice, proc.root());
    ASSERT_TRUE(opened.status.ok()) << opened.status.text;
    const auto callsSince = [&](std::size_t from) {
        return std::vector<std::string>(sim.trace().begin() + long(from), sim.trace().end());
    };
    std::size_t from = sim.trace().size();
    uint32_t count = 99;
    ASSERT_TRUE(opened.port->waiting(count).ok());
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(callsSince(from), std::vector<std::string> { "poll" });

    sim.farEndSends("abc");
    from = sim.trace().size();
    ASSERT_TRUE(opened.port->waiting(count).ok());
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(callsSince(from), (std::vector<std::string> { "poll", "FIONREAD" }));
    // While bytes keep coming, one call again.
    sim.farEndSends("d");
    from = sim.trace().size();
    ASSERT_TRUE(opened.port->waiting(count).ok());
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(callsSince(from), std::vector<std::string> { "FIONREAD" });

    uint8_t buffer[8];
    std::size_t got = 0;
    ASSERT_TRUE(opened.port->read(buffer, 4, got).ok());
    ASSERT_EQ(got, 4u);
    ASSERT_TRUE(opened.port->waiting(count).ok());
    EXPECT_EQ(count, 0u);

    sim.hangUp();
    EXPECT_EQ(opened.port->waiting(count).error, PortError::DeviceLost);
    EXPECT_EQ(count, 0u);
}

INSTANTIATE_TEST_SUITE_P(Drivers, OpenSequence,
                         testing::Values(KindCase { DriverKind::Uart8250 },
                                         KindCase { DriverKind::Ftdi },
                                         KindCase { DriverKind::Cp210x },
                                         KindCase { DriverKind::Ch341Pl2303 },
                                         KindCase { DriverKind::CdcAcm }),
                         [](const testing::TestParamInfo<KindCase> &p) {
                             return std::string(driverKindName(p.param.kind));
                         });

// ---------------------------------------------------------------- failures that say what to do

// A group that exists on this machine, by preference the usual one for serial ports.
std::pair<gid_t, std::string> serialGroup()
{
    if (const group *g = ::getgrnam("dialout"))
        return { g->gr_gid, g->gr_name };
    if (const group *g = ::getgrnam("uucp"))
        return { g->gr_gid, g->gr_name };
    return { 4242, "4242" };
}

struct FailureCase
{
    const char *name;
    DriverKind kind;
    std::function<void(SimUart &, FakeProc &)> arrange;
    PortError error;
    std::function<std::string()> text; // after "ttySim: "
    friend void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }
};

class OpenFailure : public testing::TestWithParam<FailureCase>
{
protected:
    FakeProc proc;
};

TEST_P(OpenFailure, NamesTheCauseAndTheFix)
{
    const FailureCase &c = GetParam();
    SimUart sim(c.kind, kDevice);
    c.arrange(sim, proc);
    OpenResult opened = openSerialPort(sim, kDevice, proc.root());
    EXPECT_FALSE(opened.port);
    EXPECT_EQ(opened.status.error, c.error);
    EXPECT_EQ(opened.status.text, std::string(kDevice) + ": " + c.text());
    EXPECT_FALSE(sim.isOpen()) << "a failed open leaves nothing open";
    EXPECT_FALSE(sim.dtr() || sim.rts());
}

const FailureCase kFailures[] = {
    { "PermissionDenied", DriverKind::Ftdi,
      [](SimUart &sim, FakeProc &) { sim.denyAccess(serialGroup().first); },
      PortError::AccessDenied,
      [] {
          const std::string group = serialGroup().second;
          return "Permission denied; add your user to the group " + group + " (sudo usermod -aG "
              + group + " $USER) and log in again";
      } },
    { "PermissionDeniedOnARootDevice", DriverKind::Uart8250,
      [](SimUart &sim, FakeProc &) { sim.denyAccess(0); }, PortError::AccessDenied,
      [] {
          return std::string("Permission denied; only root may open it");
      } },
    { "HeldWithoutALock", DriverKind::Ch341Pl2303,
      [](SimUart &, FakeProc &proc) {
          proc.holder(4242, "minicom", kDevice);
          proc.holder(4250, "cat", kDevice, 0);
          proc.holder(4260, "bash", "notes.txt");
      },
      PortError::Busy,
      [] {
          return std::string(
              "In use by minicom (pid 4242), cat (pid 4250); close it and try again");
      } },
    { "HeldExclusivelyByAnotherUser", DriverKind::Uart8250,
      [](SimUart &sim, FakeProc &) { sim.holdExclusively(true); }, PortError::Busy,
      [] {
          return std::string("Device or resource busy");
      } },
    { "LockedByAnotherProgram", DriverKind::CdcAcm,
      [](SimUart &sim, FakeProc &) { sim.holdLock(true); }, PortError::Busy,
      [] {
          return std::string("Device or resource busy");
      } },
    { "NoHardwareBehindTtyS", DriverKind::Uart8250,
      [](SimUart &sim, FakeProc &) { sim.setNoHardware(); }, PortError::NotFound,
      [] {
          return std::string("No serial hardware behind this port");
      } },
};

INSTANTIATE_TEST_SUITE_P(Drivers, OpenFailure, testing::ValuesIn(kFailures),
                         [](const testing::TestParamInfo<FailureCase> &p) {
                             return std::string(p.param.name);
                         });

TEST(OpenFailureText, APathThatIsNoTerminalIsNotASerialDevice)
{
    FakeProc proc;
    SimUart sim(DriverKind::Cp210x, kDevice);
    std::ofstream("notes.txt") << "not a device";
    OpenResult opened = openSerialPort(sim, "notes.txt", proc.root());
    EXPECT_EQ(opened.status.error, PortError::NotSerial);
    EXPECT_EQ(opened.status.text, "notes.txt: Not a serial device");
}

TEST(UnlockedHolder, KeepsTheHardwarePortBusyUntilItLetsGoButNotAPty)
{
    FakeProc proc;
    SimUart sim(DriverKind::Cp210x, kDevice);
    proc.holder(4242, "cat", kDevice);
    OpenResult refused = openSerialPort(sim, kDevice, proc.root());
    EXPECT_EQ(refused.status.error, PortError::Busy);
    EXPECT_TRUE(sim.trace().empty()) << "the device was not even opened";

    proc.exits(4242);
    OpenResult opened = openSerialPort(sim, kDevice, proc.root());
    EXPECT_TRUE(opened.status.ok()) << opened.status.text;

    // The other end of a pty is meant to be held.
    porvik::test::PtyPair pty;
    proc.holder(5000, "tester", pty.slavePath());
    OpenResult ptyOpened = openSerialPort(systemCalls(), pty.slavePath(), proc.root());
    EXPECT_TRUE(ptyOpened.status.ok()) << ptyOpened.status.text;
}

TEST_P(OpenSequence, CloseIsNotHeldByTheClosingWaitOfALineThatNeverDrains)
{
    OpenResult opened = openSerialPort(sim, kDevice, proc.root());
    ASSERT_TRUE(opened.status.ok()) << opened.status.text;
    sim.stall(true);
    const std::string frame(255, 'U');
    std::size_t written = 0;
    ASSERT_TRUE(opened.port->setTimeouts({ 0, 0, 0, 0, 0 }).ok());
    opened.port->write(reinterpret_cast<const uint8_t *>(frame.data()), frame.size(), written);
    ASSERT_EQ(written, frame.size());

    const auto start = sim.now();
    opened.port->close();
    EXPECT_FALSE(sim.isOpen());
    EXPECT_LE(sim.now() - start, 20ms + 2 * SimUart::kControlTransfer);
    EXPECT_FALSE(sim.dtr() || sim.rts());
}

TEST_P(OpenSequence, APlainCloseOfALineThatNeverDrainsWaitsTheWholeClosingWait)
{
    // What the close above is kept from: tty_port_close_start waits up to closing_wait.
    const int fd = sim.open(kDevice, O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    sim.stall(true);
    // More than any FIFO holds, so the kernel's own queue never empties.
    const std::string frame(1000, 'U');
    ASSERT_EQ(sim.write(fd, frame.data(), frame.size()), ssize_t(frame.size()));
    const auto start = sim.now();
    sim.close(fd);
    const auto hangUp = isUsb(GetParam().kind) ? SimUart::kControlTransfer : 0ms;
    EXPECT_EQ(sim.now() - start, SimUart::kClosingWait + hangUp);
}

TEST_P(OpenSequence, ARootSecondOpenerGetsPastTheExclusiveModeAndRaisesTheLines)
{
    OpenResult first = openSerialPort(sim, kDevice, proc.root());
    ASSERT_TRUE(first.status.ok()) << first.status.text;
    OpenResult refused = openSerialPort(sim, kDevice, proc.root());
    EXPECT_EQ(refused.status.error, PortError::Busy);
    EXPECT_EQ(lineHistory(sim).size(), 2u) << "a refused open leaves the lines alone";

    // tty_reopen lets CAP_SYS_ADMIN through TIOCEXCL; the open raises the lines, and only the
    // lock then keeps the second opener out.
    sim.setCapSysAdmin(true);
    OpenResult second = openSerialPort(sim, kDevice, proc.root());
    EXPECT_EQ(second.status.error, PortError::Busy);
    ASSERT_GE(lineHistory(sim).size(), 3u);
    EXPECT_EQ(lineHistory(sim)[2], "11 open");
}

TEST(FtdiStatusPacket, TheLsrIsAsOldAsTheLastPacketAndTcdrainAsksTheChip)
{
    SimUart sim(DriverKind::Ftdi, kDevice);
    const int fd = sim.open(kDevice, O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    // Right after a status packet, a 20-byte frame (21 ms at 9600 baud) spans the next one.
    sim.advance(SimUart::kLatencyTimer - (sim.now().time_since_epoch() % SimUart::kLatencyTimer));
    const std::string frame(20, 'U');
    ASSERT_EQ(sim.write(fd, frame.data(), frame.size()), ssize_t(frame.size()));
    unsigned lsr = 0;
    ASSERT_EQ(sim.ioctl(fd, TIOCSERGETLSR, &lsr), 0);
    EXPECT_EQ(lsr & TIOCSER_TEMT, unsigned(TIOCSER_TEMT))
        << "bytes in the kernel and on the bus are unknown to the chip's last packet";

    const auto lastStop = sim.lastStopBit();
    sim.advance(lastStop - sim.now());
    ASSERT_EQ(sim.ioctl(fd, TIOCSERGETLSR, &lsr), 0);
    EXPECT_EQ(lsr & TIOCSER_TEMT, 0u) << "the packet sent during the frame still speaks";
    ASSERT_EQ(sim.tcdrain(fd, sim.now() + 1s), 0);
    EXPECT_LE(sim.now() - lastStop, SimUart::kControlTransfer) << "tcdrain asks the chip";
    sim.advance(SimUart::kLatencyTimer);
    ASSERT_EQ(sim.ioctl(fd, TIOCSERGETLSR, &lsr), 0);
    EXPECT_EQ(lsr & TIOCSER_TEMT, unsigned(TIOCSER_TEMT));
    sim.close(fd);
}

// ---------------------------------------------------------------- the turnaround per driver

struct TurnaroundCase
{
    DriverKind kind;
    int baud;
    std::size_t bytes;
    friend void PrintTo(const TurnaroundCase &c, std::ostream *os)
    {
        *os << driverKindName(c.kind) << " " << c.baud << " baud, " << c.bytes << " bytes";
    }
};

class Turnaround : public testing::TestWithParam<TurnaroundCase>
{
protected:
    FakeProc proc;
    SimUart sim { GetParam().kind, kDevice };
};

TEST_P(Turnaround, RtsFallsAfterTheLastStopBitWithinTheDriversExpectedHold)
{
    const TurnaroundCase &c = GetParam();
    OpenResult opened = openSerialPort(sim, kDevice, proc.root(), sim.sysRoot());
    ASSERT_TRUE(opened.status.ok()) << opened.status.text;
    SerialPort &port = *opened.port;
    ASSERT_TRUE(port.configure(c.baud).ok());
    ASSERT_TRUE(port.setTimeouts({ 100, 20, 500, 20, 500 }).ok());
    const TurnaroundInfo info = port.turnaround();
    EXPECT_EQ(info.driver, driverName(c.kind));
    ASSERT_GE(info.holdMax, info.holdMin);

    ASSERT_TRUE(port.setRts(true).ok());
    const std::string frame(c.bytes, 'U');
    std::size_t written = 0;
    ASSERT_TRUE(
        port.write(reinterpret_cast<const uint8_t *>(frame.data()), frame.size(), written).ok());
    ASSERT_EQ(written, frame.size());
    const PortStatus waited = port.waitTxEmpty();
    ASSERT_TRUE(waited.ok()) << waited.text;
    const auto lastStop = sim.lastStopBit();
    EXPECT_GE(sim.now(), lastStop) << "the wait ended before the last stop bit";
    ASSERT_TRUE(port.setRts(false).ok());
    const auto hold = sim.now() - lastStop;
    EXPECT_GE(hold, info.holdMin);
    EXPECT_LE(hold, info.holdMax) << turnaroundText(info, c.baud);
    sim.advance(1s);
    EXPECT_EQ(sim.sent(), frame);
}

std::vector<TurnaroundCase> turnaroundCases()
{
    std::vector<TurnaroundCase> cases;
    for (DriverKind kind : { DriverKind::Uart8250, DriverKind::Ftdi, DriverKind::Cp210x,
                             DriverKind::Ch341Pl2303, DriverKind::CdcAcm })
        for (int baud : { 9600, 115200 })
            for (std::size_t bytes : { 1, 64, 255 })
                cases.push_back({ kind, baud, bytes });
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Drivers, Turnaround, testing::ValuesIn(turnaroundCases()),
                         [](const testing::TestParamInfo<TurnaroundCase> &p) {
                             return std::string(driverKindName(p.param.kind)) + "_"
                                 + std::to_string(p.param.baud) + "_"
                                 + std::to_string(p.param.bytes);
                         });

// A writer that loses the CPU as its write returns finds part of the frame already gone from the
// kernel's queue at its first look (seen in the kernel stage on ch341, whose 64-byte frames are
// two URBs): the bytes reached the chip before that look, so the line time counts from it, not
// from the next packet's arrival, which would hold RTS a packet longer.
TEST(TurnaroundPreempted, LineTimeFromTheFirstLookWhenTheQueueHadAlreadyFallen)
{
    FakeProc proc;
    SimUart sim { DriverKind::Ch341Pl2303, kDevice };
    constexpr auto kPreempted = 1200us; // past the bulk-out delay of the first bytes
    sim.preemptAfterWrite(kPreempted);
    OpenResult opened = openSerialPort(sim, kDevice, proc.root(), sim.sysRoot());
    ASSERT_TRUE(opened.status.ok()) << opened.status.text;
    SerialPort &port = *opened.port;
    ASSERT_TRUE(port.configure(9600).ok());
    ASSERT_TRUE(port.setTimeouts({ 100, 20, 500, 20, 500 }).ok());
    const TurnaroundInfo info = port.turnaround();

    ASSERT_TRUE(port.setRts(true).ok());
    const std::string frame(64, 'U');
    std::size_t written = 0;
    ASSERT_TRUE(
        port.write(reinterpret_cast<const uint8_t *>(frame.data()), frame.size(), written).ok());
    ASSERT_TRUE(port.waitTxEmpty().ok());
    const auto lastStop = sim.lastStopBit();
    EXPECT_GE(sim.now(), lastStop) << "the wait ended before the last stop bit";
    ASSERT_TRUE(port.setRts(false).ok());
    // Late by no more than the look came after the first bytes reached the chip.
    EXPECT_LE(sim.now() - lastStop, info.holdMax + (kPreempted - SimUart::kBulkOutDelay));
}

TEST(TurnaroundText, NamesTheHoldTheMethodAndACollisionWithAFastReply)
{
    TurnaroundInfo cp { "cp210x", "tcdrain asks the chip", 1000us, 5000us };
    EXPECT_EQ(turnaroundText(cp, 1200),
              "RTS falls 1-5 ms after the last stop bit (cp210x: tcdrain asks the chip)");
    // 3.5 characters at 19200 baud are 1.8 ms.
    EXPECT_EQ(turnaroundText(cp, 19200),
              "RTS falls 1-5 ms after the last stop bit (cp210x: tcdrain asks the chip); longer "
              "than 3.5 characters at 19200 baud: a Modbus-speed reply would collide");
    TurnaroundInfo uart { "serial8250", "TIOCSERGETLSR counts the kernel buffer too", 0us, 1500us };
    EXPECT_EQ(turnaroundText(uart, 19200).find("collide"), std::string::npos);
    EXPECT_NE(turnaroundText(uart, 19200).find("0-1.5 ms"), std::string::npos);
    EXPECT_NE(turnaroundText(TurnaroundInfo {}, 9600).find("unknown"), std::string::npos);
}

TEST(TurnaroundDriver, IsReadFromSysfsThroughTheResolvedDeviceName)
{
    namespace fs = std::filesystem;
    fs::create_directories("sys/class/tty/ttyUSB3");
    fs::create_directories("sys/bus/usb-serial/drivers/pl2303");
    fs::create_directories("sys/devices/usb1/ttyUSB3");
    fs::create_directory_symlink(fs::absolute("sys/devices/usb1/ttyUSB3"),
                                 "sys/class/tty/ttyUSB3/device");
    fs::create_directory_symlink(fs::absolute("sys/bus/usb-serial/drivers/pl2303"),
                                 "sys/devices/usb1/ttyUSB3/driver");
    std::ofstream("ttyUSB3").put('\0');
    fs::create_directories("by-id");
    fs::create_symlink(fs::absolute("ttyUSB3"), "by-id/usb-Prolific_PL2303-if00-port0");
    EXPECT_EQ(ttyDriverName("by-id/usb-Prolific_PL2303-if00-port0", "sys"), "pl2303");
    EXPECT_EQ(ttyDriverName("ttyUSB3", "sys"), "pl2303");
    EXPECT_EQ(ttyDriverName("ttyUSB3", "no-sys"), "");
    EXPECT_EQ(ttyDriverName("missing", "sys"), "");
}

TEST(TurnaroundDriver, AnUnknownDriverGetsTheSafestWaitAndSaysItsHoldIsUnknown)
{
    FakeProc proc;
    SimUart sim(DriverKind::Ftdi, kDevice);
    OpenResult opened = openSerialPort(sim, kDevice, proc.root(), "no-such-sys");
    ASSERT_TRUE(opened.status.ok()) << opened.status.text;
    const TurnaroundInfo info = opened.port->turnaround();
    EXPECT_EQ(info.driver, "");
    EXPECT_LT(info.holdMax.count(), 0);
    ASSERT_TRUE(opened.port->setTimeouts({ 100, 20, 500, 20, 500 }).ok());
    std::size_t written = 0;
    ASSERT_TRUE(opened.port->write(reinterpret_cast<const uint8_t *>("abcde"), 5, written).ok());
    ASSERT_TRUE(opened.port->waitTxEmpty().ok());
    EXPECT_GE(sim.now(), sim.lastStopBit());
}

// ---------------------------------------------------------------- the deadline signal

TEST(DeadlineSignal, EndsAKernelWaitThatWouldNeverEnd)
{
    // A blocking read on a silent pty waits for ever, as tcdrain does on an adapter that
    // keeps its bytes; the signal ends it at the deadline.
    porvik::test::PtyPair pty;
    const int fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto start = std::chrono::steady_clock::now();
    char byte = 0;
    ssize_t r = 0;
    int err = 0;
    {
        DeadlineSignal deadline(start + 200ms);
        ASSERT_TRUE(deadline.armed());
        r = ::read(fd, &byte, 1);
        err = errno;
    }
    const long elapsed = porvik::test::msSince(start);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(err, EINTR);
    EXPECT_GE(elapsed, 190);
    EXPECT_LT(elapsed, 1000);

    // The real tcdrain of a line with nothing pending returns at once.
    EXPECT_EQ(systemCalls().tcdrain(fd, std::chrono::steady_clock::now() + 1s), 0);
    ::close(fd);
}

} // namespace
