// The Windows serial port against the simulated comm layer: open and its failures, the line
// settings and time-outs it hands the driver, DTR and RTS, the transmitter-empty wait per
// driver, a device pulled out mid-transfer, aborts that are ours and those that are not, line
// errors kept for the link, the receive watch by event and by polling, and the turnaround
// each driver allows.
#include "platform/serial_port_win32.h"
#include "platform/wake_event.h"
#include "support/sim_comm_win32.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

using namespace porvik;
using porvik::test::SimComm;
using porvik::test::SimDriver;
using namespace std::chrono;

namespace {

struct OpenCase
{
    const char *name;
    void (*setUp)(SimComm &);
    PortError error;
    const char *text;
};

void PrintTo(const OpenCase &c, std::ostream *os)
{
    *os << c.name;
}

class OpenFailure : public testing::TestWithParam<OpenCase>
{
};

TEST_P(OpenFailure, SaysWhatIsWrongAndWhatToDo)
{
    SimComm sim(SimDriver::InboxSerial);
    GetParam().setUp(sim);
    const OpenResult r = openWin32SerialPort(sim, "COM4");
    EXPECT_FALSE(r.port);
    EXPECT_EQ(r.status.error, GetParam().error);
    EXPECT_EQ(r.status.text, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenFailure,
    testing::Values(OpenCase { "Missing", [](SimComm &s) { s.present = false; },
                               PortError::NotFound,
                               "COM4: not present; plug the adapter in or pick another port" },
                    // Windows answers a port another program holds with "access denied".
                    OpenCase { "HeldByAnother", [](SimComm &s) { s.held = true; }, PortError::Busy,
                               "COM4: In use by another program; close it and try again" },
                    OpenCase { "NotACommDevice", [](SimComm &s) { s.commDevice = false; },
                               PortError::NotSerial, "COM4: not a serial device" }),
    [](const auto &each) { return std::string(each.param.name); });

TEST(Win32Port, OpensByTheDeviceNamespaceWith8N1NoFlowControlAndLinesLow)
{
    SimComm sim(SimDriver::InboxSerial);
    const OpenResult r = openWin32SerialPort(sim, "COM12");
    ASSERT_TRUE(r.port) << r.status.text;
    EXPECT_EQ(sim.openedPath, L"\\\\.\\COM12");
    EXPECT_EQ(sim.dcb.ByteSize, 8);
    EXPECT_EQ(sim.dcb.Parity, NOPARITY);
    EXPECT_EQ(sim.dcb.StopBits, ONESTOPBIT);
    EXPECT_FALSE(sim.dcb.fOutxCtsFlow);
    EXPECT_FALSE(sim.dcb.fOutX);
    EXPECT_FALSE(sim.dcb.fInX);
    EXPECT_EQ(sim.dcb.fDtrControl, unsigned(DTR_CONTROL_DISABLE));
    EXPECT_EQ(sim.dcb.fRtsControl, unsigned(RTS_CONTROL_DISABLE));

    EXPECT_TRUE(r.port->configure(19200).ok());
    EXPECT_EQ(sim.dcb.BaudRate, 19200u);
    const PortStatus refused = r.port->configure(4'000'000);
    EXPECT_EQ(refused.error, PortError::Unsupported);
    EXPECT_EQ(sim.dcb.BaudRate, 19200u);
}

TEST(Win32Port, TimeoutsGoToTheDriverOneToOneAndNoReadTotalMeansNoWaiting)
{
    SimComm sim(SimDriver::InboxSerial);
    auto port = openWin32SerialPort(sim, "COM1").port;
    ASSERT_TRUE(port);
    ASSERT_TRUE(port->setTimeouts({ 100, 20, 500, 20, 500 }).ok());
    EXPECT_EQ(sim.timeouts.ReadIntervalTimeout, 100u);
    EXPECT_EQ(sim.timeouts.ReadTotalTimeoutMultiplier, 20u);
    EXPECT_EQ(sim.timeouts.ReadTotalTimeoutConstant, 500u);
    EXPECT_EQ(sim.timeouts.WriteTotalTimeoutMultiplier, 20u);
    EXPECT_EQ(sim.timeouts.WriteTotalTimeoutConstant, 500u);
    // All zero would make Win32 wait for the whole count.
    ASSERT_TRUE(port->setTimeouts({}).ok());
    EXPECT_EQ(sim.timeouts.ReadIntervalTimeout, MAXDWORD);
}

TEST(Win32Port, DtrAndRtsMoveWhenAskedAndADriverWithoutThemSaysSo)
{
    SimComm sim(SimDriver::UsbSer);
    auto port = openWin32SerialPort(sim, "COM3").port;
    ASSERT_TRUE(port);
    sim.lines.clear();
    EXPECT_TRUE(port->setRts(true).ok());
    EXPECT_TRUE(port->setDtr(true).ok());
    EXPECT_TRUE(port->setRts(false).ok());
    ASSERT_EQ(sim.lines.size(), 3u);
    EXPECT_EQ(sim.lines[0].line + (sim.lines[0].on ? "+" : "-"), "RTS+");
    EXPECT_EQ(sim.lines[1].line + (sim.lines[1].on ? "+" : "-"), "DTR+");
    EXPECT_EQ(sim.lines[2].line + (sim.lines[2].on ? "+" : "-"), "RTS-");

    sim.modemLines = false;
    EXPECT_EQ(port->setRts(true).error, PortError::Unsupported);
    port->close();
    EXPECT_EQ(port->setRts(true).error, PortError::Closed);
}

struct DrainCase
{
    const char *name;
    SimDriver driver;
    bool maskRefused = false;
};

void PrintTo(const DrainCase &c, std::ostream *os)
{
    *os << c.name;
}

class TxEmpty : public testing::TestWithParam<DrainCase>
{
};

// Whenever the driver says the transmitter is empty, the wait ends at the last stop bit: an
// event one character early (serial.sys) or at once (USB drivers, or none at all) must not end
// it before the line time.
TEST_P(TxEmpty, EndsAtTheLastStopBitWhateverTheDriverSays)
{
    SimComm sim(GetParam().driver);
    sim.maskRefused = GetParam().maskRefused;
    auto port = openWin32SerialPort(sim, "COM5").port;
    ASSERT_TRUE(port);
    ASSERT_TRUE(port->configure(9600).ok());
    ASSERT_TRUE(port->setTimeouts({ 100, 20, 500, 20, 500 }).ok());
    const std::string frame(100, 'x');
    std::size_t written = 0;
    ASSERT_TRUE(
        port->write(reinterpret_cast<const uint8_t *>(frame.data()), frame.size(), written).ok());
    EXPECT_EQ(written, 100u);
    const auto writeStart = sim.now();
    ASSERT_TRUE(port->waitTxEmpty().ok());
    const auto lineTime = microseconds(100 * 10 * 1'000'000 / 9600);
    EXPECT_GE(sim.now() - writeStart, lineTime);
    EXPECT_GE(sim.now(), sim.lastStopBit - milliseconds(1));
    EXPECT_LE(sim.now(), sim.lastStopBit + milliseconds(2));

    // Nothing written since: nothing to wait for.
    const auto before = sim.now();
    EXPECT_TRUE(port->waitTxEmpty().ok());
    EXPECT_EQ(sim.now(), before);
}

INSTANTIATE_TEST_SUITE_P(Drivers, TxEmpty,
                         testing::Values(DrainCase { "InboxSerial", SimDriver::InboxSerial },
                                         DrainCase { "UsbSer", SimDriver::UsbSer },
                                         DrainCase { "Ftdi", SimDriver::Ftdi },
                                         DrainCase { "NoEvent", SimDriver::NoEvent },
                                         // No event can be armed: the queue's count decides.
                                         DrainCase { "MaskRefused", SimDriver::UsbSer, true }),
                         [](const auto &each) { return std::string(each.param.name); });

TEST(Win32Port, ReadsWhatWaitsAndAShortReadIsATimeOut)
{
    SimComm sim(SimDriver::InboxSerial);
    auto port = openWin32SerialPort(sim, "COM2").port;
    ASSERT_TRUE(port);
    ASSERT_TRUE(port->setTimeouts({ 100, 20, 500, 20, 500 }).ok());
    sim.incoming = { 'O', 'K' };
    uint32_t waiting = 0;
    ASSERT_TRUE(port->waiting(waiting).ok());
    EXPECT_EQ(waiting, 2u);
    uint8_t buffer[8] {};
    std::size_t got = 0;
    const PortStatus status = port->read(buffer, 4, got);
    EXPECT_EQ(status.error, PortError::TimedOut);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), got), "OK");
}

TEST(Win32Port, PulledOutMidTransferIsALostDeviceWithTheBytesThatWent)
{
    SimComm sim(SimDriver::UsbSer);
    auto port = openWin32SerialPort(sim, "COM6").port;
    ASSERT_TRUE(port);
    ASSERT_TRUE(port->configure(9600).ok());
    // 10 bytes leave within about 10.9 ms; the adapter goes after about 5.
    sim.unplugAt = sim.now() + milliseconds(6);
    const std::string frame(10, 'y');
    std::size_t written = 0;
    const PortStatus status
        = port->write(reinterpret_cast<const uint8_t *>(frame.data()), frame.size(), written);
    EXPECT_EQ(status.error, PortError::DeviceLost);
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, 10u);
    EXPECT_EQ(sim.written.size(), written);
    uint8_t buffer[4];
    std::size_t got = 0;
    EXPECT_EQ(port->read(buffer, 4, got).error, PortError::DeviceLost);
    PortErrorState state;
    EXPECT_EQ(port->clearErrors(state).error, PortError::DeviceLost);
}

struct AbortCase
{
    const char *name;
    bool wakeRaised;
    PortError error;
};

void PrintTo(const AbortCase &c, std::ostream *os)
{
    *os << c.name;
}

class Aborted : public testing::TestWithParam<AbortCase>
{
};

// The driver aborts a transfer when its device goes; an abort while our wake event is raised
// is our own cancel, even when the wait saw the transfer end first.
TEST_P(Aborted, IsACancelOnlyWhenOurWakeEventIsRaised)
{
    SimComm sim(SimDriver::UsbSer);
    auto port = openWin32SerialPort(sim, "COM7").port;
    ASSERT_TRUE(port);
    WakeEvent wake;
    port->setWakeHandle(wake.handle());
    if (GetParam().wakeRaised)
        wake.raise();
    sim.abortTransfers = true;
    uint8_t buffer[4];
    std::size_t got = 0;
    EXPECT_EQ(port->read(buffer, 4, got).error, GetParam().error);
    std::size_t written = 0;
    EXPECT_EQ(port->write(buffer, 4, written).error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Origins, Aborted,
                         testing::Values(AbortCase { "ByOurWake", true, PortError::Cancelled },
                                         AbortCase { "ByTheDriver", false, PortError::DeviceLost }),
                         [](const auto &each) { return std::string(each.param.name); });

// ClearCommError clears the driver's flags; the port calls it for the waiting count and the
// receive watch too, and none of those may lose an error before the link asks.
TEST(Win32Port, LineErrorsFoundByAnyLookAreKeptForClearErrorsAndCounted)
{
    SimComm sim(SimDriver::InboxSerial);
    auto port = openWin32SerialPort(sim, "COM2").port;
    ASSERT_TRUE(port);
    LineErrorCounts counts;
    ASSERT_TRUE(port->lineCounters(counts));
    EXPECT_FALSE(counts.any());

    sim.lineErrors = CE_FRAME;
    uint32_t waiting = 0;
    ASSERT_TRUE(port->waiting(waiting).ok());
    sim.lineErrors = CE_RXPARITY | CE_BREAK;
    sim.incoming = { 'x' };
    const int handle = port->pollHandle();
    Readiness ready;
    ASSERT_TRUE(waitReadable(&handle, &ready, 1, milliseconds(0)));
    EXPECT_TRUE(ready.readable);

    PortErrorState state;
    ASSERT_TRUE(port->clearErrors(state).ok());
    EXPECT_EQ(state.errors, DWORD(CE_FRAME | CE_RXPARITY | CE_BREAK));
    ASSERT_TRUE(port->clearErrors(state).ok());
    EXPECT_EQ(state.errors, 0u) << "handed on once";
    ASSERT_TRUE(port->lineCounters(counts));
    EXPECT_EQ(counts, (LineErrorCounts { 1, 1, 0, 1, 0 }));
}

// What another thread does a little later (bytes arrive, Stop, an unplug) while this one
// waits on the port's handle, as the idle link thread does.
std::thread later(std::function<void()> act)
{
    return std::thread([act = std::move(act)] {
        std::this_thread::sleep_for(milliseconds(30));
        act();
    });
}

// As the link thread waits: again after each poll, until ready or the limit.
bool waitUntilReady(int handle, Readiness &ready, milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (waitReadable(&handle, &ready, 1, limit))
            return true;
    }
    return false;
}

// A port open on the simulated layer, and the handle of its receive watch.
struct WatchedPort
{
    explicit WatchedPort(SimDriver driver)
        : sim(driver)
        , port(openWin32SerialPort(sim, "COM3").port)
        , handle(port ? port->pollHandle() : -1)
    {
    }

    SimComm sim;
    std::unique_ptr<SerialPort> port;
    int handle;
    Readiness ready;
};

TEST(Win32ReceiveWatch, WaitsForEvRxCharWhereTheDriverRaisesIt)
{
    WatchedPort w(SimDriver::Ftdi);
    ASSERT_GE(w.handle, 0);
    EXPECT_FALSE(waitReadable(&w.handle, &w.ready, 1, milliseconds(20)));
    EXPECT_EQ(w.sim.receiveWaitsCancelled, 1) << "the wait given up at the time-out is cancelled";

    std::thread arrival = later([&] { w.sim.arrive("abc"); });
    EXPECT_TRUE(waitReadable(&w.handle, &w.ready, 1, seconds(10)));
    arrival.join();
    EXPECT_TRUE(w.ready.readable);
    EXPECT_EQ(w.sim.receiveWaitsStarted, 2);
    EXPECT_EQ(w.sim.receiveWaitsCancelled, 1) << "a wait that ended by its event is not cancelled";
    // Bytes already there: no wait at all.
    EXPECT_TRUE(waitReadable(&w.handle, &w.ready, 1, seconds(10)));
    EXPECT_EQ(w.sim.receiveWaitsStarted, 2);
}

TEST(Win32ReceiveWatch, PollsEvery10MsWhereTheDriverEndsTheWaitWithoutAnEvent)
{
    WatchedPort w(SimDriver::NoEvent);
    ASSERT_GE(w.handle, 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(waitReadable(&w.handle, &w.ready, 1, milliseconds(200)));
    // It polled: the wait ended at the poll, not at the time-out, nor at once.
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(10));
    std::thread arrival = later([&] { w.sim.arrive("abc"); });
    EXPECT_TRUE(waitUntilReady(w.handle, w.ready, seconds(10)));
    arrival.join();
    EXPECT_TRUE(w.ready.readable);
    EXPECT_EQ(w.sim.receiveWaitsStarted, 1) << "once the driver showed it has no event";
}

TEST(Win32ReceiveWatch, TheWakeEventEndsAPendingWaitWhichIsCancelled)
{
    WatchedPort w(SimDriver::UsbSer);
    WakeEvent wake;
    const int handles[2] = { w.handle, wake.handle() };
    Readiness ready[2];
    std::thread stopper = later([&] { wake.raise(); });
    EXPECT_TRUE(waitReadable(handles, ready, 2, seconds(10)));
    stopper.join();
    EXPECT_FALSE(ready[0].readable);
    EXPECT_FALSE(ready[0].hangUp);
    EXPECT_TRUE(ready[1].readable);
    EXPECT_EQ(w.sim.receiveWaitsCancelled, 1);
}

TEST(Win32ReceiveWatch, AnAdapterPulledOutDuringTheWaitIsAHangUp)
{
    WatchedPort w(SimDriver::UsbSer);
    std::thread puller = later([&] { w.sim.unplugNow(); });
    EXPECT_TRUE(waitReadable(&w.handle, &w.ready, 1, seconds(10)));
    puller.join();
    EXPECT_TRUE(w.ready.hangUp);
    w.port->close();
    EXPECT_EQ(w.port->pollHandle(), -1);
}

struct TurnaroundCase
{
    const char *name;
    const char *driver;
    const char *shown;
    long long holdMaxUs; // -1: unknown
};

void PrintTo(const TurnaroundCase &c, std::ostream *os)
{
    *os << c.name;
}

class DriverTurnaround : public testing::TestWithParam<TurnaroundCase>
{
};

TEST_P(DriverTurnaround, NamesTheDriverAndAHoldOnlyWhereItIsKnown)
{
    const TurnaroundInfo info = win32Turnaround(GetParam().driver);
    EXPECT_EQ(info.driver, GetParam().shown);
    EXPECT_EQ(info.holdMax.count(), GetParam().holdMaxUs);
    EXPECT_NE(info.method.find("EV_TXEMPTY"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, DriverTurnaround,
    testing::Values(TurnaroundCase { "InboxSerial", "Serial", "serial", 16000 },
                    TurnaroundCase { "UsbSer", "usbser", "usbser", -1 },
                    TurnaroundCase { "UsbSerByKernelName", "\\Device\\USBSER000", "usbser", -1 },
                    TurnaroundCase { "FtdiPort", "FTSER2K", "FTDI", -1 },
                    TurnaroundCase { "FtdiByKernelName", "\\Device\\VCP0", "FTDI", -1 },
                    TurnaroundCase { "SiliconLabs", "silabser", "silabser", -1 },
                    TurnaroundCase { "SiliconLabsByKernelName", "\\Device\\Silabser0", "silabser",
                                     -1 },
                    TurnaroundCase { "Prolific", "Ser2pl", "Ser2pl", -1 },
                    TurnaroundCase { "NoneKnown", "", "", -1 }),
    [](const auto &each) { return std::string(each.param.name); });

TEST(Win32Port, AskedForItsTurnaroundTheOpenPortNamesItsDriver)
{
    SimComm sim(SimDriver::Ftdi);
    auto port = openWin32SerialPort(sim, "COM3").port;
    ASSERT_TRUE(port);
    EXPECT_EQ(port->turnaround().driver, "FTDI");
    EXPECT_NE(turnaroundText(port->turnaround(), 9600).find("unknown"), std::string::npos);
}

// Reconnecting asks whether the device is back without opening it: a COM name through the
// DOS device table, which no file call sees; a file path as a file.
TEST(Win32Port, ADeviceIsThereWhenTheSystemKnowsItsName)
{
    SimComm sim(SimDriver::UsbSer);
    EXPECT_TRUE(win32DeviceExists(sim, "\\\\.\\COM12"));
    EXPECT_EQ(sim.dosDeviceAsked, L"COM12");
    EXPECT_TRUE(win32DeviceExists(sim, "com3"));
    EXPECT_EQ(sim.dosDeviceAsked, L"COM3");
    sim.present = false;
    EXPECT_FALSE(win32DeviceExists(sim, "\\\\.\\COM12"));

    EXPECT_FALSE(win32DeviceExists(sim, "ttyUSB0"));
    std::ofstream("ttyUSB0") << "";
    EXPECT_TRUE(win32DeviceExists(sim, "ttyUSB0"));
}

} // namespace
