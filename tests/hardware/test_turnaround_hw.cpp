// On a real two-wire RS-485 adapter, which hears its own transmission: how the end of the
// transmitter-empty wait (where the link drops RTS) stands against the echo of the frame's last
// byte. Runs only when PORVIK_TEST_DEVICE names the adapter, e.g.
//
//     PORVIK_TEST_DEVICE=/dev/serial/by-id/usb-FTDI_... ctest --test-dir build -L hardware -V
//
// A watcher thread stamps the moment the whole echo is waiting in the kernel, while the main
// thread is still inside waitTxEmpty(), so neither measurement disturbs the other. Each frame
// must come back intact: a transceiver whose driver follows RTS cuts the last byte off when
// the wait ends early. And RTS must not be held longer than the port says its driver allows
// (turnaround(), which the session log shows at each open): the last stop bit leaves the wire
// no earlier than the line time after the write began, so the time from there to the moment
// RTS is down bounds the hold from above.
#include "platform/serial_port.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <sys/ioctl.h>

namespace porvik {
namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Spread
{
    double min, median, max;
};

Spread spread(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return { values.front(), values[values.size() / 2], values.back() };
}

// Stamps when FIONREAD first shows at least `count` bytes waiting. Reading the count leaves
// the bytes where they are, for the main thread to read and compare afterwards.
class EchoWatch
{
public:
    EchoWatch(int fd, int count)
        : m_thread([this, fd, count] { watch(fd, count); })
    {
    }
    ~EchoWatch() { finish(Clock::now()); }
    EchoWatch(const EchoWatch &) = delete;
    EchoWatch &operator=(const EchoWatch &) = delete;

    // Waits until the echo is whole, at most until the deadline, before anyone reads it away;
    // Clock::time_point{} when it never became whole.
    Clock::time_point finish(Clock::time_point deadline)
    {
        while (!m_done && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_seen;
    }

private:
    void watch(int fd, int count)
    {
        while (!m_stop) {
            int waiting = 0;
            if (ioctl(fd, FIONREAD, &waiting) != 0)
                break;
            if (waiting >= count) {
                m_seen = Clock::now();
                break;
            }
            // Fine enough against a byte time of 87 us at 115200 baud plus the driver's
            // delivery, cheap enough to leave the sender its core.
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        m_done = true;
    }

    std::atomic<bool> m_stop { false };
    std::atomic<bool> m_done { false };
    Clock::time_point m_seen {};
    std::thread m_thread;
};

class Turnaround : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override
    {
        const char *device = std::getenv("PORVIK_TEST_DEVICE");
        if (!device || !*device)
            GTEST_SKIP() << "PORVIK_TEST_DEVICE is not set: name a two-wire RS-485 adapter "
                            "that hears itself, e.g. PORVIK_TEST_DEVICE=/dev/serial/by-id/... "
                            "ctest -L hardware";
        m_device = device;
        OpenResult opened = openSerialPort(m_device);
        ASSERT_TRUE(opened.port) << opened.status.text;
        m_port = std::move(opened.port);
    }

    std::string m_device;
    std::unique_ptr<SerialPort> m_port;
};

TEST_P(Turnaround, EchoOfTheLastByteAgainstTheEndOfTheWait)
{
    const int baud = GetParam();
    constexpr int kFrames = 20;
    constexpr std::size_t kSize = 16;
    ASSERT_TRUE(m_port->configure(baud).ok());
    // The link's own time-outs (serial_link.cpp).
    ASSERT_TRUE(m_port->setTimeouts({ 100, 20, 500, 20, 500 }).ok());
    const int fd = m_port->pollHandle();
    ASSERT_GE(fd, 0) << "the port gives no descriptor to watch";
    const auto lineTime = std::chrono::nanoseconds(kSize * 10 * 1000000000ull / unsigned(baud));
    // An adapter that switches direction by itself needs no RTS, and a device without modem
    // lines (a pty standing in for one) refuses it; the timing is measured all the same.
    const PortStatus rtsOff = m_port->setRts(false);
    const bool rts = rtsOff.ok();
    if (!rts)
        std::printf("%s: RTS not driven (%s)\n", m_device.c_str(), rtsOff.text.c_str());

    // What this driver's wait promises, at this rate; a driver the port does not know (a pty
    // standing in for an adapter) promises nothing, and the hold is only shown.
    const TurnaroundInfo promised = m_port->turnaround();
    std::printf("%s: %s\n", m_device.c_str(), turnaroundText(promised, baud).c_str());
    const bool known = promised.holdMax.count() >= 0;
    // The write's start is an early bound for the first byte on the wire: on USB the bytes
    // reach the chip a bulk-out transfer (up to a 1 ms frame) later; and this thread, at
    // normal priority, may wake late from the wait by a scheduler tick.
    const auto slack = std::chrono::milliseconds(2);

    std::vector<double> echoAfterWait; // ms; positive: the echo came after the wait had ended
    std::vector<double> heldPastLine; // ms from write start + line time to RTS down
    for (int i = 0; i < kFrames; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        std::vector<uint8_t> frame(kSize);
        for (std::size_t k = 0; k < kSize; ++k)
            frame[k] = uint8_t(i * 31 + k * 7 + 1);
        ASSERT_TRUE(m_port->purge().ok());

        EchoWatch watch(fd, int(kSize));
        if (rts) {
            ASSERT_TRUE(m_port->setRts(true).ok());
        }
        const Clock::time_point start = Clock::now();
        std::size_t written = 0;
        const PortStatus wrote = m_port->write(frame.data(), frame.size(), written);
        const PortStatus waited = m_port->waitTxEmpty();
        const Clock::time_point waitEnd = Clock::now();
        if (rts) {
            ASSERT_TRUE(m_port->setRts(false).ok());
        }
        // On USB the call returns once the control transfer that lowers RTS is done.
        const Clock::time_point rtsDown = Clock::now();
        ASSERT_TRUE(wrote.ok()) << wrote.text;
        ASSERT_EQ(written, kSize);
        ASSERT_TRUE(waited.ok()) << waited.text;
        EXPECT_GE(waitEnd - start, lineTime) << "the wait ended before the line time";

        // The echo has the read time-out of the link to come whole.
        const Clock::time_point seen = watch.finish(waitEnd + std::chrono::milliseconds(500));
        std::vector<uint8_t> echo(kSize);
        std::size_t got = 0;
        const PortStatus read = m_port->read(echo.data(), echo.size(), got);
        ASSERT_TRUE(read.ok()) << read.text << " (" << got << " of " << kSize << " bytes echoed)";
        EXPECT_EQ(echo, frame) << "the echo differs: RTS fell before the last stop bit?";
        ASSERT_NE(seen, Clock::time_point {}) << "the echo was not whole 500 ms after the wait";
        echoAfterWait.push_back(ms(seen - waitEnd));
        const auto held = rtsDown - (start + lineTime);
        heldPastLine.push_back(ms(held));
        if (known) {
            EXPECT_LE(ms(held), ms(promised.holdMax + slack))
                << "RTS was held " << ms(held) << " ms past the line time; "
                << turnaroundText(promised, baud);
        }
    }

    const Spread echo = spread(echoAfterWait);
    const Spread past = spread(heldPastLine);
    std::printf("%s at %d baud, %d frames of %zu bytes (line time %.2f ms)\n"
                "  echo of the last byte whole, against the end of the wait: min %+.2f, "
                "median %+.2f, max %+.2f ms (negative: the echo was in before the wait ended)\n"
                "  RTS down past write start + line time: min %.2f, median %.2f, "
                "max %.2f ms\n",
                m_device.c_str(), baud, kFrames, kSize, ms(lineTime),
                echo.min, echo.median, echo.max, past.min, past.median, past.max);
}

INSTANTIATE_TEST_SUITE_P(Bauds, Turnaround, ::testing::Values(9600, 115200),
                         [](const ::testing::TestParamInfo<int> &param) {
                             return "Baud" + std::to_string(param.param);
                         });

} // namespace
} // namespace porvik
