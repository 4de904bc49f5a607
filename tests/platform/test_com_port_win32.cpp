// The Windows port on a real COM port of the system: run where PORVIK_TEST_COM names one whose
// far end echoes what it is sent (the Windows stage maps Wine's COM5 to a pty with such a far
// end). Wine's driver ends WaitCommEvent at once without an event, so the receive watch polls;
// the event path runs against the simulated comm layer.
#include "platform/serial_port.h"
#include "platform/wake_event.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

using namespace porvik;
using namespace std::chrono;

namespace {

class ComPort : public testing::Test
{
protected:
    void SetUp() override
    {
        const char *name = std::getenv("PORVIK_TEST_COM");
        if (!name || !*name)
            GTEST_SKIP() << "PORVIK_TEST_COM names no COM port";
        OpenResult opened = openSerialPort(name);
        ASSERT_TRUE(opened.port) << opened.status.text;
        port = std::move(opened.port);
        ASSERT_TRUE(port->configure(9600).ok());
        ASSERT_TRUE(port->setTimeouts({ 100, 20, 500, 20, 500 }).ok());
        ASSERT_TRUE(port->purge().ok());
        port->setWakeHandle(wake.handle());
    }

    // Raises the wake event after a while, from another thread, as Stop does.
    std::thread wakeLater()
    {
        return std::thread([this] {
            std::this_thread::sleep_for(milliseconds(50));
            wake.raise();
        });
    }

    WakeEvent wake;
    std::unique_ptr<SerialPort> port;
};

TEST_F(ComPort, TheReceiveWatchSeesTheEchoArrive)
{
    const int handle = port->pollHandle();
    ASSERT_GE(handle, 0);
    Readiness ready;
    EXPECT_FALSE(waitReadable(&handle, &ready, 1, milliseconds(30))) << "nothing sent yet";

    const std::string frame = "0123456789ABCDEF";
    std::size_t written = 0;
    ASSERT_TRUE(
        port->write(reinterpret_cast<const uint8_t *>(frame.data()), frame.size(), written).ok());
    const auto end = steady_clock::now() + seconds(5);
    while (!waitReadable(&handle, &ready, 1, seconds(5)) && steady_clock::now() < end) { }
    ASSERT_TRUE(ready.readable);
    uint8_t buffer[16];
    std::size_t got = 0;
    EXPECT_TRUE(port->read(buffer, sizeof buffer, got).ok());
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), got), frame);
}

TEST_F(ComPort, TheWakeEventCancelsARead)
{
    ASSERT_TRUE(port->setTimeouts({ 0, 0, 5000, 20, 500 }).ok());
    std::thread stopper = wakeLater();
    const auto start = steady_clock::now();
    uint8_t buffer[16];
    std::size_t got = 0;
    const PortStatus status = port->read(buffer, sizeof buffer, got);
    stopper.join();
    EXPECT_EQ(status.error, PortError::Cancelled) << status.text;
    EXPECT_EQ(got, 0u);
    EXPECT_LT(steady_clock::now() - start, seconds(2)) << "the 5 s read was not cut short";
}

TEST_F(ComPort, TheWakeEventEndsTheIdleWait)
{
    const int handles[2] = { port->pollHandle(), wake.handle() };
    Readiness ready[2];
    std::thread stopper = wakeLater();
    const auto start = steady_clock::now();
    const auto end = start + seconds(5);
    while (!waitReadable(handles, ready, 2, seconds(5)) && steady_clock::now() < end) { }
    stopper.join();
    EXPECT_TRUE(ready[1].readable);
    EXPECT_FALSE(ready[0].readable);
    EXPECT_FALSE(ready[0].hangUp);
    EXPECT_LT(steady_clock::now() - start, seconds(2));
}

} // namespace
