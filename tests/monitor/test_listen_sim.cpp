// Listening on the simulated UART: a link whose port opens to listen never drives the line
// (no write, no raise of DTR or RTS of its own, no RS-485 mode) from open to close, across a
// reconnect too; and the line errors the UART reports land on exactly their bytes.
#include "link/serial_link.h"
#include "monitor/line_marks.h"
#include "monitor/read_resolution.h"
#include "platform/serial_port_posix.h"
#include "support/bytes_of.h"
#include "support/fake_proc.h"
#include "support/sim_uart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace porvik {
namespace test {
void PrintTo(DriverKind kind, std::ostream *os)
{
    *os << driverKindName(kind);
}
} // namespace test
namespace {

using namespace std::chrono_literals;
using test::bytesOf;
using test::DriverKind;
using test::RxError;
using test::SimUart;

constexpr const char *kDevice = "ttySim";

class ListenSettings final : public LinkSettings
{
public:
    int port() const override { return 1; }
    int baud() const override { return 19200; }
    bool option(SendOption) const override { return false; }
    // The monitor wants bytes as soon as the adapter has them; it never wants the RS-485 mode,
    // and asks for it here to show that the port refuses it.
    LineDriverSettings lineDriver() const override
    {
        LineDriverSettings s;
        s.lowLatency = true;
        s.kernelMode = true;
        return s;
    }
};

class Chunks final : public LinkEvents
{
public:
    void received(const ShortString &bytes, const ReceiveStamp &) override
    {
        raw += std::string(bytes.begin(), bytes.end());
        decoder.decode(std::string_view(bytes.data(), bytes.size()), decoded);
    }
    std::string raw;
    ParmrkDecoder decoder;
    MarkedBytes decoded;
};

std::size_t countOf(const std::vector<std::string> &trace, const std::string &prefix)
{
    return std::size_t(std::count_if(trace.begin(), trace.end(), [&](const std::string &call) {
        return call.rfind(prefix, 0) == 0;
    }));
}

class Listening : public ::testing::TestWithParam<DriverKind>
{
protected:
    Listening()
    {
        link.setShowErrors(false);
        link.setEvents(&chunks);
        link.setClock([this] { return sim.now(); });
    }
    ~Listening() override { link.setEvents(nullptr); }

    // Reads what the kernel holds, as the link thread does.
    void drain()
    {
        for (int waiting = link.inCount(); waiting > 0; waiting = link.inCount()) {
            ShortString bytes;
            link.receive(std::min(waiting, 255), bytes);
            if (bytes.empty())
                break;
        }
    }

    test::FakeProc proc;
    SimUart sim { GetParam(), kDevice };
    ListenSettings settings;
    SerialLink link { settings, [this](int) {
                         OpenResult r = openSerialPort(sim, kDevice, proc.root(), sim.sysRoot(),
                                                       PortMode::Listen);
                         r.device = kDevice;
                         return r;
                     } };
    Chunks chunks;
};

TEST_P(Listening, NeverDrivesTheLineFromOpenToCloseAcrossAReconnect)
{
    ASSERT_TRUE(link.openPort());
    EXPECT_FALSE(sim.dtr() || sim.rts());
    EXPECT_FALSE(link.lineDriverState().kernelModeOn);
    // FTDI takes low latency: its latency timer reads 1 ms, finer than 1.5 characters at
    // 9600 baud but not at 19200.
    const ReadResolution resolution = readResolution(link.lineDriverState(), settings.baud());
    if (GetParam() == DriverKind::Ftdi) {
        EXPECT_EQ(resolution.time, std::chrono::milliseconds(1));
        EXPECT_TRUE(resolution.coarse) << resolution.text;
        EXPECT_FALSE(readResolution(link.lineDriverState(), 9600).coarse);
    } else {
        EXPECT_FALSE(resolution.time) << resolution.text;
    }
    sim.farEndSends("hello");
    sim.advance(5ms);
    drain();
    // A send on a listening link goes nowhere.
    EXPECT_FALSE(link.send(ShortString("abc")));
    sim.advance(50ms);

    sim.hangUp();
    drain(); // finds the device gone
    EXPECT_TRUE(link.deviceLost());
    sim.plugIn();
    sim.advance(2s);
    ASSERT_TRUE(link.reconnectIfBack());
    EXPECT_FALSE(sim.dtr() || sim.rts());
    sim.farEndSends("again");
    sim.advance(5ms);
    drain();
    EXPECT_FALSE(link.send(ShortString("xyz")));
    link.closePort();

    EXPECT_EQ(chunks.decoded.bytes, "helloagain");
    EXPECT_TRUE(sim.sent().empty());
    const auto &trace = sim.trace();
    EXPECT_EQ(countOf(trace, "write"), 0u);
    EXPECT_EQ(countOf(trace, "TIOCMBIS"), 0u);
    EXPECT_EQ(countOf(trace, "TIOCSRS485"), 0u);
    EXPECT_EQ(countOf(trace, "open"), 2u);
    // The only raises are the kernel's own inside open() (and on leaving B0), each lowered
    // before the open returned; none comes from the port afterwards.
    for (const auto &change : sim.lineChanges()) {
        const bool raise = change.dtr || change.rts;
        EXPECT_TRUE(!raise || change.cause == "open" || change.cause == "termios") << change.cause;
    }
    EXPECT_FALSE(sim.dtr() || sim.rts());
}

INSTANTIATE_TEST_SUITE_P(Drivers, Listening,
                         ::testing::Values(DriverKind::Uart8250, DriverKind::Ftdi,
                                           DriverKind::Cp210x, DriverKind::Ch341Pl2303,
                                           DriverKind::CdcAcm),
                         [](const auto &p) { return std::string(test::driverKindName(p.param)); });

TEST_P(Listening, LineErrorsLandOnTheirBytesAndDataFfSurvives)
{
    ASSERT_TRUE(link.openPort());
    const std::string line = bytesOf({ 0x01, 0xFF, 0x03, 0x00, 0xFF, 0x41, 0x00, 0x42, 0xFF });
    // In pieces, so a mark may be cut by a read.
    sim.farEndSends(line.substr(0, 3), { { 2, RxError::Frame } });
    sim.advance(1ms);
    drain();
    sim.farEndSends(line.substr(3), { { 1, RxError::Parity }, { 3, RxError::Break } });
    sim.advance(1ms);
    drain();

    EXPECT_EQ(chunks.decoded.bytes, line);
    EXPECT_EQ(chunks.decoded.marks,
              (std::vector<MarkedByte> {
                  { 2, LineMark::Error }, { 4, LineMark::Error }, { 6, LineMark::Break } }));
    EXPECT_FALSE(chunks.decoder.pending());
}

} // namespace
} // namespace porvik
