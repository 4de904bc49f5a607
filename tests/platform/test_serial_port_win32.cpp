// The Windows serial port against the simulated comm layer: open and its failures, the line
// settings and time-outs it hands the driver, DTR and RTS, the transmitter-empty wait per
// driver, and a device pulled out mid-transfer.
#include "platform/serial_port_win32.h"
#include "support/sim_comm_win32.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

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
    testing::Values(
        OpenCase { "Missing", [](SimComm &s) { s.present = false; }, PortError::NotFound,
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
    auto port = openWin32SerialPort(sim, "COM5").port;
    ASSERT_TRUE(port);
    ASSERT_TRUE(port->configure(9600).ok());
    ASSERT_TRUE(port->setTimeouts({ 100, 20, 500, 20, 500 }).ok());
    const std::string frame(100, 'x');
    std::size_t written = 0;
    ASSERT_TRUE(port->write(reinterpret_cast<const uint8_t *>(frame.data()), frame.size(), written)
                    .ok());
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
                                         DrainCase { "NoEvent", SimDriver::NoEvent }),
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

} // namespace
