// The serial port layer on a pseudo-terminal (real bytes, time-outs, hang-up), the loopback
// device, and thread priority. Time bounds are generous upwards (a loaded machine may be slow
// to wake us) but tight enough to tell the time-out rules apart.
#include "platform/deadline_signal_linux.h"
#include "platform/loopback_port.h"
#include "platform/posix_calls.h"
#include "platform/serial_port.h"
#include "platform/termios2_posix.h"
#include "platform/thread_priority.h"
#include "support/pty_pair.h"
#include "support/timing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <numeric>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace porvik;
using porvik::test::msSince;
using porvik::test::processCpuMs;
using porvik::test::PtyPair;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// What the link sets: gap 100 ms, total 20 ms per byte + 500 ms, for reads and writes.
constexpr PortTimeouts kLinkTimeouts { 100, 20, 500, 20, 500 };
// Upper slack for a late wake-up on a busy two-core machine.
constexpr long kSlackMs = 600;

std::vector<uint8_t> allByteValues()
{
    std::vector<uint8_t> bytes(256);
    std::iota(bytes.begin(), bytes.end(), 0);
    return bytes;
}

// Polls the input count until it reaches n (the pty hands bytes over asynchronously).
bool waitForInQueue(SerialPort &port, uint32_t n, int timeoutMs = 2000)
{
    const auto start = Clock::now();
    PortErrorState state;
    while (msSince(start) < timeoutMs) {
        if (port.clearErrors(state).ok() && state.inQueue >= n)
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// Writes through the port until the pty buffers are full (write time-out 0: take what fits).
// The pty moves bytes on to the master side in the background, so fill until a pause frees
// no more room.
std::size_t fillUntilFull(SerialPort &port)
{
    EXPECT_TRUE(port.setTimeouts({ 0, 0, 0, 0, 0 }).ok());
    std::vector<uint8_t> block(1 << 16, 0x55);
    std::size_t total = 0;
    for (int round = 0; round < 100; ++round) {
        std::size_t written = 0;
        PortStatus status = port.write(block.data(), block.size(), written);
        EXPECT_EQ(status.error, PortError::TimedOut);
        total += written;
        if (written == 0 && round > 0)
            break;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_GT(total, 0u);
    return total;
}

class PtyPort : public ::testing::Test
{
protected:
    void SetUp() override
    {
        OpenResult opened = openSerialPort(pty.slavePath());
        ASSERT_TRUE(opened.status.ok()) << opened.status.text;
        ASSERT_TRUE(opened.port);
        port = std::move(opened.port);
        ASSERT_TRUE(port->configure(9600).ok());
        ASSERT_TRUE(port->setTimeouts(kLinkTimeouts).ok());
    }

    PtyPair pty;
    std::unique_ptr<SerialPort> port;
};

} // namespace

// Neither a pty nor the loopback device has a line: response times are taken as the calls
// moved the bytes.
TEST_F(PtyPort, NoLineIsBehindAPtyNorTheLoopbackDevice)
{
    EXPECT_FALSE(port->hasLine());
    EXPECT_FALSE(LoopbackPort().hasLine());
}

TEST_F(PtyPort, EveryByteValuePassesBothWaysUnchanged)
{
    const auto bytes = allByteValues();
    std::size_t written = 0;
    ASSERT_TRUE(port->write(bytes.data(), bytes.size(), written).ok());
    EXPECT_EQ(written, 256u);
    EXPECT_EQ(pty.readMaster(256), bytes);
    EXPECT_TRUE(pty.drainMaster().empty());

    ASSERT_EQ(pty.writeMaster(bytes), 256u);
    std::vector<uint8_t> got(256);
    std::size_t count = 0;
    ASSERT_TRUE(port->read(got.data(), got.size(), count).ok());
    EXPECT_EQ(count, 256u);
    EXPECT_EQ(got, bytes);
}

TEST(SerialPortOpen, OpeningSetsRawEightNOneWithoutFlowControl)
{
    PtyPair pty;
    // Start from a cooked line with every kind of translation and flow control on.
    termios cooked {};
    ASSERT_EQ(::tcgetattr(pty.masterFd(), &cooked), 0);
    cooked.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    cooked.c_iflag |= IXON | IXOFF | ICRNL | ISTRIP;
    cooked.c_oflag |= OPOST | ONLCR;
    cooked.c_cflag |= CRTSCTS | PARENB | CSTOPB;
    cooked.c_cflag &= ~CSIZE;
    cooked.c_cflag |= CS7;
    ASSERT_EQ(::tcsetattr(pty.masterFd(), TCSANOW, &cooked), 0);

    OpenResult opened = openSerialPort(pty.slavePath());
    ASSERT_TRUE(opened.status.ok()) << opened.status.text;

    termios tio {};
    ASSERT_EQ(::tcgetattr(pty.masterFd(), &tio), 0);
    EXPECT_EQ(tio.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
}

TEST_F(PtyPort, ConfigureTakesAnyRateAndRefusesImpossibleOnes)
{
    for (int baud : { 9600, 115200, 250000, 123457, 1 }) {
        SCOPED_TRACE(baud);
        ASSERT_TRUE(port->configure(baud).ok());
        unsigned actual = 0;
        ASSERT_EQ(termios2::currentBaud(systemCalls(), pty.masterFd(), actual), 0);
        EXPECT_EQ(actual, unsigned(baud));
    }
    ASSERT_TRUE(port->configure(31250).ok());
    for (int baud : { 0, -9600 }) {
        SCOPED_TRACE(baud);
        PortStatus status = port->configure(baud);
        EXPECT_EQ(status.error, PortError::Unsupported);
        EXPECT_NE(status.text.find(pty.slavePath()), std::string::npos) << status.text;
        unsigned actual = 0;
        ASSERT_EQ(termios2::currentBaud(systemCalls(), pty.masterFd(), actual), 0);
        EXPECT_EQ(actual, 31250u) << "a refused rate must leave the line as it was";
    }
}

// The read time-out rules, each case starting with some bytes already waiting.
struct ReadCase
{
    const char *name;
    PortTimeouts timeouts;
    std::size_t waiting; // bytes the device sent before the read
    std::size_t count; // bytes asked for
    PortError error;
    long minMs; // the read must not end before this...
    long maxMs; // ...and not much after this (plus slack)
};

void PrintTo(const ReadCase &c, std::ostream *os)
{
    *os << c.name;
}

class PtyReadTimeouts : public PtyPort, public ::testing::WithParamInterface<ReadCase>
{
};

TEST_P(PtyReadTimeouts, EndsAsTheRulesSay)
{
    const ReadCase &c = GetParam();
    ASSERT_TRUE(port->setTimeouts(c.timeouts).ok());
    std::vector<uint8_t> sent(c.waiting);
    std::iota(sent.begin(), sent.end(), 1);
    ASSERT_EQ(pty.writeMaster(sent), c.waiting);
    ASSERT_TRUE(waitForInQueue(*port, uint32_t(c.waiting)));

    std::vector<uint8_t> buffer(c.count + 1, 0xEE);
    std::size_t got = 99;
    const auto start = Clock::now();
    PortStatus status = port->read(buffer.data(), c.count, got);
    const long elapsed = msSince(start);

    EXPECT_EQ(status.error, c.error) << status.text;
    const std::size_t expected = std::min(c.waiting, c.count);
    ASSERT_EQ(got, expected);
    EXPECT_TRUE(std::equal(sent.begin(), sent.begin() + long(expected), buffer.begin()));
    EXPECT_EQ(buffer[got], 0xEE) << "nothing written past the count";
    EXPECT_GE(elapsed, c.minMs);
    EXPECT_LE(elapsed, c.maxMs + kSlackMs);
}

INSTANTIATE_TEST_SUITE_P(
    SerialPort, PtyReadTimeouts,
    ::testing::Values(
        // n bytes waiting: at once, however long the time-outs (a wrong wait would be seconds).
        ReadCase { "WaitingBytesReturnAtOnce",
                   { 2000, 20, 10000, 0, 0 },
                   300,
                   255,
                   PortError::None,
                   0,
                   0 },
        ReadCase {
            "ExactlyTheWaitingBytes", { 2000, 20, 10000, 0, 0 }, 7, 7, PortError::None, 0, 0 },
        ReadCase {
            "ZeroCountReturnsAtOnce", { 2000, 20, 10000, 0, 0 }, 0, 0, PortError::None, 0, 0 },
        // Fewer waiting: the gap after the last byte (100 ms) ends it, long before the total
        // (20 * 50 + 500 ms).
        ReadCase { "GapAfterTheLastByte", kLinkTimeouts, 5, 50, PortError::TimedOut, 100, 100 },
        // Nothing comes: the gap rule needs a first byte, so the total ends it.
        ReadCase {
            "TotalWhenNothingComes", { 100, 10, 200, 0, 0 }, 0, 20, PortError::TimedOut, 400, 400 },
        ReadCase {
            "TotalWithoutGapRule", { 0, 0, 300, 0, 0 }, 4, 10, PortError::TimedOut, 300, 300 },
        // No totals and no gap: take what waits, never block.
        ReadCase { "NoTimeoutsTakeWhatWaits", { 0, 0, 0, 0, 0 }, 3, 10, PortError::TimedOut, 0, 0 },
        ReadCase {
            "NoTimeoutsNothingWaiting", { 0, 0, 0, 0, 0 }, 0, 10, PortError::TimedOut, 0, 0 }),
    [](const auto &test) { return std::string(test.param.name); });

// A device sending a byte every `paceMs` until stopped.
class Trickle
{
public:
    Trickle(PtyPair &pty, int paceMs, int bytes)
        : m_thread([&pty, paceMs, bytes](std::stop_token stop) {
            for (int i = 0; i < bytes && !stop.stop_requested(); ++i) {
                pty.writeMaster(std::vector<uint8_t> { uint8_t(i) });
                std::this_thread::sleep_for(std::chrono::milliseconds(paceMs));
            }
        })
    {
    }

private:
    std::jthread m_thread;
};

TEST_F(PtyPort, BytesWithinTheGapKeepTheReadGoingUntilTheGapEnds)
{
    ASSERT_TRUE(port->setTimeouts({ 300, 0, 5000, 0, 0 }).ok());
    std::vector<uint8_t> buffer(100);
    std::size_t got = 0;
    const auto start = Clock::now();
    Trickle device(pty, 20, 8); // 8 bytes over about 160 ms, far apart less than 300 ms
    PortStatus status = port->read(buffer.data(), buffer.size(), got);
    const long elapsed = msSince(start);
    EXPECT_EQ(status.error, PortError::TimedOut);
    ASSERT_EQ(got, 8u);
    for (std::size_t i = 0; i < got; ++i)
        EXPECT_EQ(buffer[i], i);
    EXPECT_GE(elapsed, 300 + 7 * 20);
    EXPECT_LE(elapsed, 460 + kSlackMs + 1000) << "ended by the total, not the gap";
}

TEST_F(PtyPort, TotalTimeOutCutsAStreamThatNeverPauses)
{
    ASSERT_TRUE(port->setTimeouts({ 300, 0, 400, 0, 0 }).ok());
    std::vector<uint8_t> buffer(200);
    std::size_t got = 0;
    Trickle device(pty, 20, 150); // would last 3 s
    const auto start = Clock::now();
    PortStatus status = port->read(buffer.data(), buffer.size(), got);
    const long elapsed = msSince(start);
    EXPECT_EQ(status.error, PortError::TimedOut);
    EXPECT_GE(elapsed, 400);
    EXPECT_LE(elapsed, 400 + kSlackMs);
    EXPECT_GT(got, 0u);
    EXPECT_LT(got, 150u);
}

TEST_F(PtyPort, WriteToADeviceThatStopsReadingEndsAtItsTotalWithAShortCount)
{
    const std::size_t held = fillUntilFull(*port);

    // 2 * 255 + 200 ms for 255 bytes.
    ASSERT_TRUE(port->setTimeouts({ 0, 0, 0, 2, 200 }).ok());
    std::vector<uint8_t> data(255, 0xAA);
    std::size_t written = 99;
    const auto start = Clock::now();
    PortStatus status = port->write(data.data(), data.size(), written);
    const long elapsed = msSince(start);
    EXPECT_EQ(status.error, PortError::TimedOut);
    EXPECT_LT(written, data.size());
    EXPECT_GE(elapsed, 710);
    EXPECT_LE(elapsed, 710 + kSlackMs);

    // What the write reported is exactly what reaches the device: nothing lost, nothing extra.
    std::vector<uint8_t> arrived = pty.readMaster(held + written, 3000);
    ASSERT_EQ(arrived.size(), held + written);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(pty.drainMaster().empty());
    EXPECT_TRUE(std::all_of(arrived.begin(), arrived.begin() + long(held),
                            [](uint8_t b) { return b == 0x55; }));
    EXPECT_TRUE(std::all_of(arrived.begin() + long(held), arrived.end(),
                            [](uint8_t b) { return b == 0xAA; }));
}

TEST_F(PtyPort, WriteCarriesOnWhileTheDeviceDrains)
{
    fillUntilFull(*port);
    ASSERT_TRUE(port->setTimeouts({ 0, 0, 0, 0, 5000 }).ok());
    std::jthread device([this] {
        std::this_thread::sleep_for(100ms);
        while (!pty.readMaster(1 << 16, 300).empty()) { }
    });
    std::vector<uint8_t> data(20000, 0x11);
    std::size_t written = 0;
    EXPECT_TRUE(port->write(data.data(), data.size(), written).ok());
    EXPECT_EQ(written, data.size());
}

// A hang-up while a call waits must end it at once, without a busy loop while it waited.
class PtyHangUp : public PtyPort
{
protected:
    void hangUpAfter(std::chrono::milliseconds delay)
    {
        m_hangUp = std::jthread([this, delay] {
            std::this_thread::sleep_for(delay);
            pty.writeMaster("abc");
            // The hang-up flushes unread input; give the reader ample time to take it first.
            std::this_thread::sleep_for(200ms);
            pty.closeMaster();
        });
    }
    void TearDown() override
    {
        if (m_hangUp.joinable())
            m_hangUp.join();
    }
    std::jthread m_hangUp;
};

TEST_F(PtyHangUp, MidReadEndsAtOnceWithTheBytesThatCame)
{
    ASSERT_TRUE(port->setTimeouts({ 0, 0, 10000, 0, 0 }).ok());
    std::vector<uint8_t> buffer(100);
    std::size_t got = 0;
    const long cpuBefore = processCpuMs();
    const auto start = Clock::now();
    hangUpAfter(300ms);
    PortStatus status = port->read(buffer.data(), buffer.size(), got);
    const long elapsed = msSince(start);
    const long cpu = processCpuMs() - cpuBefore;

    EXPECT_EQ(status.error, PortError::DeviceLost) << status.text;
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + long(got)), "abc");
    EXPECT_GE(elapsed, 500);
    EXPECT_LE(elapsed, 500 + kSlackMs);
    EXPECT_LT(cpu, 100) << "the read spun while it waited";
}

TEST_F(PtyHangUp, MidWriteEndsAtOnce)
{
    fillUntilFull(*port);
    ASSERT_TRUE(port->setTimeouts({ 0, 0, 0, 0, 10000 }).ok());
    std::vector<uint8_t> data(255, 0x42);
    std::size_t written = 0;
    const long cpuBefore = processCpuMs();
    const auto start = Clock::now();
    hangUpAfter(300ms);
    PortStatus status = port->write(data.data(), data.size(), written);
    const long elapsed = msSince(start);
    const long cpu = processCpuMs() - cpuBefore;

    EXPECT_EQ(status.error, PortError::DeviceLost) << status.text;
    EXPECT_LE(elapsed, 500 + kSlackMs);
    EXPECT_LT(cpu, 100) << "the write spun while it waited";
}

TEST_F(PtyHangUp, EveryCallOnALostDeviceEndsAtOnceWithAnError)
{
    ASSERT_TRUE(port->setTimeouts({ 100, 20, 10000, 20, 10000 }).ok());
    pty.closeMaster();
    uint8_t byte = 0x41;
    std::size_t count = 0;
    PortErrorState state;
    const auto start = Clock::now();
    EXPECT_EQ(port->read(&byte, 1, count).error, PortError::DeviceLost);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(port->write(&byte, 1, count).error, PortError::DeviceLost);
    EXPECT_EQ(port->clearErrors(state).error, PortError::DeviceLost);
    EXPECT_EQ(port->waitTxEmpty().error, PortError::DeviceLost);
    EXPECT_LT(msSince(start), 200 + kSlackMs);
}

TEST_F(PtyPort, SecondOpenerIsToldThePortIsBusyUntilTheFirstCloses)
{
    // Runs as root too: there TIOCEXCL lets the open through and the lock must hold.
    OpenResult second = openSerialPort(pty.slavePath());
    EXPECT_FALSE(second.port);
    EXPECT_EQ(second.status.error, PortError::Busy);
    EXPECT_EQ(second.status.text, pty.slavePath() + ": Device or resource busy");

    port->close();
    OpenResult again = openSerialPort(pty.slavePath());
    EXPECT_TRUE(again.status.ok()) << again.status.text;
    again.port.reset();

    // Closing gives up the exclusive mode, so any program may open the device again.
    int fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    if (fd >= 0)
        ::close(fd);
}

TEST_F(PtyPort, QueueCountsPurgeAndModemLines)
{
    ASSERT_EQ(pty.writeMaster("1234567"), 7u);
    ASSERT_TRUE(waitForInQueue(*port, 7));
    PortErrorState state;
    ASSERT_TRUE(port->clearErrors(state).ok());
    EXPECT_EQ(state.inQueue, 7u);
    EXPECT_EQ(state.errors, 0u);

    ASSERT_TRUE(port->purge().ok());
    ASSERT_TRUE(port->clearErrors(state).ok());
    EXPECT_EQ(state.inQueue, 0u);
    ASSERT_TRUE(port->setTimeouts({ 0, 0, 0, 0, 0 }).ok());
    uint8_t buffer[8];
    std::size_t got = 9;
    port->read(buffer, sizeof buffer, got);
    EXPECT_EQ(got, 0u);

    // A pty has no modem lines: the failure is reported, not passed off as success.
    PortStatus dtr = port->setDtr(true);
    EXPECT_FALSE(dtr.ok());
    EXPECT_NE(dtr.text.find(pty.slavePath()), std::string::npos);
    EXPECT_FALSE(port->setRts(false).ok());
}

TEST_F(PtyPort, TransmitterEmptyWaitEndsWithOrWithoutBytesSent)
{
    auto start = Clock::now();
    EXPECT_TRUE(port->waitTxEmpty().ok());
    EXPECT_LT(msSince(start), 100 + kSlackMs);

    std::size_t written = 0;
    const std::string text = "Kissa";
    ASSERT_TRUE(
        port->write(reinterpret_cast<const uint8_t *>(text.data()), text.size(), written).ok());
    start = Clock::now();
    EXPECT_TRUE(port->waitTxEmpty().ok());
    EXPECT_LT(msSince(start), 100 + kSlackMs);
}

// The link thread's wake handle: once readable, every wait inside the port ends at once with
// Cancelled; while it stays quiet, no wait ends early because it is watched.
struct WakeCase
{
    const char *name;
    // Puts the port where its next call waits about kWaitMs...
    std::function<void(SerialPort &, PtyPair &)> arrange;
    // ...and makes that call.
    std::function<PortStatus(SerialPort &, std::size_t &count)> call;
    std::size_t countWhenCancelled; // the bytes that really went or came before the wake
    PortError unwoken; // how the call ends by its own rule
};

void PrintTo(const WakeCase &c, std::ostream *os)
{
    *os << c.name;
}

constexpr long kWaitMs = 400;

const WakeCase kWakeCases[] = {
    { "ReadWithBytesAlreadyIn",
      [](SerialPort &port, PtyPair &pty) {
          ASSERT_TRUE(port.setTimeouts({ 0, 0, kWaitMs, 0, 0 }).ok());
          pty.writeMaster("abc");
          ASSERT_TRUE(waitForInQueue(port, 3));
      },
      [](SerialPort &port, std::size_t &got) {
          uint8_t buffer[16];
          return port.read(buffer, sizeof buffer, got);
      },
      3, PortError::TimedOut },
    { "WriteToADeviceThatStopsReading",
      [](SerialPort &port, PtyPair &) {
          fillUntilFull(port);
          ASSERT_TRUE(port.setTimeouts({ 0, 0, 0, 0, kWaitMs }).ok());
      },
      [](SerialPort &port, std::size_t &written) {
          std::vector<uint8_t> data(4096, 0xAA);
          return port.write(data.data(), data.size(), written);
      },
      0, PortError::TimedOut },
    { "TransmitterEmptyWait",
      [](SerialPort &port, PtyPair &) { ASSERT_TRUE(port.configure(300).ok()); },
      [](SerialPort &port, std::size_t &written) {
          // 12 bytes at 300 baud keep the line busy for 400 ms from the write.
          const std::string frame(12, 'U');
          const PortStatus sent
              = port.write(reinterpret_cast<const uint8_t *>(frame.data()), frame.size(), written);
          EXPECT_TRUE(sent.ok()) << sent.text;
          return port.waitTxEmpty();
      },
      12, PortError::None },
};

class PtyWake : public PtyPort, public ::testing::WithParamInterface<WakeCase>
{
protected:
    void SetUp() override
    {
        PtyPort::SetUp();
        ASSERT_GE(wake, 0);
        EXPECT_GE(port->pollHandle(), 0) << "a tty has a descriptor to poll";
        port->setWakeHandle(wake);
        GetParam().arrange(*port, pty);
    }
    ~PtyWake() override { ::close(wake); }

    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
};

TEST_P(PtyWake, AWrittenWakeHandleEndsTheWaitAtOnceWithCancelled)
{
    Clock::time_point wokenAt {};
    std::jthread link([&] {
        std::this_thread::sleep_for(100ms);
        wokenAt = Clock::now();
        const uint64_t one = 1;
        EXPECT_EQ(::write(wake, &one, sizeof one), ssize_t(sizeof one));
    });
    std::size_t count = 99;
    const PortStatus status = GetParam().call(*port, count);
    const auto endedAt = Clock::now();
    link.join();

    EXPECT_EQ(status.error, PortError::Cancelled) << status.text;
    EXPECT_EQ(status.text, pty.slavePath() + ": Cancelled");
    EXPECT_EQ(count, GetParam().countWhenCancelled);
    EXPECT_GE(endedAt, wokenAt);
    EXPECT_LT(endedAt - wokenAt, 30ms) << "the wait went on after the wake";

    // The port never empties the handle: that is its owner's job.
    uint64_t value = 0;
    EXPECT_EQ(::read(wake, &value, sizeof value), ssize_t(sizeof value));
}

TEST_P(PtyWake, AQuietWakeHandleEndsNoWaitEarly)
{
    std::size_t count = 99;
    const auto start = Clock::now();
    const PortStatus status = GetParam().call(*port, count);
    const long elapsed = msSince(start);
    EXPECT_EQ(status.error, GetParam().unwoken) << status.text;
    EXPECT_GE(elapsed, kWaitMs - 20) << status.text;
    EXPECT_LE(elapsed, kWaitMs + kSlackMs);

    // Turned off, a written handle is ignored.
    port->setWakeHandle(-1);
    const uint64_t one = 1;
    ASSERT_EQ(::write(wake, &one, sizeof one), ssize_t(sizeof one));
    uint8_t byte = 0;
    ASSERT_TRUE(port->setTimeouts({ 0, 0, 100, 0, 0 }).ok());
    EXPECT_EQ(port->read(&byte, 1, count).error, PortError::TimedOut);
}

INSTANTIATE_TEST_SUITE_P(SerialPort, PtyWake, ::testing::ValuesIn(kWakeCases),
                         [](const auto &test) { return std::string(test.param.name); });

TEST(InterruptPortWaits, KicksAThreadOutOfAKernelWaitNoDescriptorCanEnd)
{
    // A blocking read on a silent pty stands in for tcdrain on an adapter that keeps its
    // bytes: only a signal ends it, here long before the deadline.
    PtyPair pty;
    const int fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::atomic<bool> entered { false };
    Clock::time_point endedAt {};
    ssize_t r = 0;
    int err = 0;
    std::thread blocked([&] {
        DeadlineSignal deadline(Clock::now() + 10s);
        ASSERT_TRUE(deadline.armed());
        entered = true;
        char byte = 0;
        r = ::read(fd, &byte, 1);
        err = errno;
        endedAt = Clock::now();
    });
    while (!entered)
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(100ms);
    const auto kickedAt = Clock::now();
    interruptPortWaits(blocked.native_handle());
    blocked.join();
    ::close(fd);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(err, EINTR);
    EXPECT_LT(endedAt - kickedAt, 50ms);
}

TEST_F(PtyPort, ClosedPortAnswersClosedToEveryCall)
{
    port->close();
    port->close(); // twice is harmless
    uint8_t byte = 0;
    std::size_t count = 7;
    PortErrorState state;
    EXPECT_EQ(port->configure(9600).error, PortError::Closed);
    EXPECT_EQ(port->setTimeouts(kLinkTimeouts).error, PortError::Closed);
    EXPECT_EQ(port->clearErrors(state).error, PortError::Closed);
    EXPECT_EQ(port->purge().error, PortError::Closed);
    EXPECT_EQ(port->setDtr(true).error, PortError::Closed);
    EXPECT_EQ(port->waitTxEmpty().error, PortError::Closed);
    EXPECT_EQ(port->write(&byte, 1, count).error, PortError::Closed);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(port->read(&byte, 1, count).error, PortError::Closed);
}

// Paths that are not a usable serial device; the working directory is a fresh temp folder.
struct OpenFailure
{
    const char *name;
    std::string path;
    PortError error;
    std::string reason; // after "<path>: "
};

void PrintTo(const OpenFailure &c, std::ostream *os)
{
    *os << c.name;
}

class SerialPortOpenFails : public ::testing::TestWithParam<OpenFailure>
{
};

TEST_P(SerialPortOpenFails, WithTheDeviceAndTheReason)
{
    const OpenFailure &c = GetParam();
    {
        std::ofstream("regular-file") << "COM3";
    }
    ::mkfifo("fifo", 0600);
    ::mkdir("folder", 0700);
    ::symlink("missing-target", "dangling-link");

    const auto start = Clock::now();
    OpenResult result = openSerialPort(c.path);
    EXPECT_FALSE(result.port);
    EXPECT_EQ(result.status.error, c.error);
    EXPECT_EQ(result.status.text, c.path + ": " + c.reason);
    EXPECT_NE(result.status.systemCode, 0);
    EXPECT_LT(msSince(start), 500) << "an open never blocks";
}

INSTANTIATE_TEST_SUITE_P(
    SerialPort, SerialPortOpenFails,
    ::testing::Values(
        OpenFailure { "Missing", "no-such-tty", PortError::NotFound, "No such file or directory" },
        OpenFailure { "MissingFolder", "/nonexistent/ttyS2", PortError::NotFound,
                      "No such file or directory" },
        OpenFailure { "DanglingLink", "dangling-link", PortError::NotFound,
                      "No such file or directory" },
        OpenFailure { "RegularFile", "regular-file", PortError::NotSerial, "Not a serial device" },
        OpenFailure { "Fifo", "fifo", PortError::NotSerial, "Not a serial device" },
        OpenFailure { "Directory", "folder", PortError::NotSerial, "Not a serial device" },
        OpenFailure { "CharacterDeviceNotATty", "/dev/null", PortError::NotSerial,
                      "Not a serial device" }),
    [](const auto &test) { return std::string(test.param.name); });

TEST(LoopbackPort, HearsItselfAndReadsNeverWait)
{
    OpenResult opened = openLoopbackPort();
    ASSERT_TRUE(opened.status.ok());
    SerialPort &port = *opened.port;
    ASSERT_TRUE(port.configure(9600).ok());
    ASSERT_TRUE(port.setTimeouts(kLinkTimeouts).ok());
    EXPECT_TRUE(port.setRts(true).ok());

    const auto bytes = allByteValues();
    std::size_t count = 0;
    ASSERT_TRUE(port.write(bytes.data(), bytes.size(), count).ok());
    EXPECT_EQ(count, 256u);
    EXPECT_TRUE(port.waitTxEmpty().ok());
    PortErrorState state;
    ASSERT_TRUE(port.clearErrors(state).ok());
    EXPECT_EQ(state.inQueue, 256u);

    std::vector<uint8_t> got(300);
    ASSERT_TRUE(port.read(got.data(), 255, count).ok());
    EXPECT_EQ(count, 255u);
    const auto start = Clock::now();
    EXPECT_EQ(port.read(got.data() + 255, 45, count).error, PortError::TimedOut);
    EXPECT_LT(msSince(start), 50) << "no byte can come: no reason to wait";
    EXPECT_EQ(count, 1u);
    got.resize(256);
    EXPECT_EQ(got, bytes);

    // Each open is a device of its own.
    OpenResult other = openLoopbackPort();
    ASSERT_TRUE(other.port);
    ASSERT_TRUE(port.write(bytes.data(), 3, count).ok());
    ASSERT_TRUE(other.port->clearErrors(state).ok());
    EXPECT_EQ(state.inQueue, 0u);

    ASSERT_TRUE(port.purge().ok());
    ASSERT_TRUE(port.clearErrors(state).ok());
    EXPECT_EQ(state.inQueue, 0u);

    port.close();
    EXPECT_EQ(port.write(bytes.data(), 1, count).error, PortError::Closed);
    EXPECT_EQ(port.read(got.data(), 1, count).error, PortError::Closed);
}

TEST(LoopbackPort, AFullQueueRefusesBytesInsteadOfDroppingThem)
{
    LoopbackPort port;
    std::vector<uint8_t> block(LoopbackPort::kCapacity - 10, 1);
    std::size_t count = 0;
    ASSERT_TRUE(port.write(block.data(), block.size(), count).ok());
    std::vector<uint8_t> more(25, 2);
    EXPECT_EQ(port.write(more.data(), more.size(), count).error, PortError::TimedOut);
    EXPECT_EQ(count, 10u);
    PortErrorState state;
    ASSERT_TRUE(port.clearErrors(state).ok());
    EXPECT_EQ(state.inQueue, LoopbackPort::kCapacity);
}

TEST(ThreadPriority, RaiseIsUndoneByRestore)
{
    ThreadPriority &priority = systemThreadPriority();
    SavedPriority saved = priority.save();
    ASSERT_TRUE(saved.valid);

    const bool raised = priority.raise();
    int policy = -1;
    sched_param param {};
    ASSERT_EQ(::pthread_getschedparam(::pthread_self(), &policy, &param), 0);
    rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_RTPRIO, &limit), 0);
    if (raised) {
        EXPECT_EQ(policy, SCHED_FIFO);
        // The top priority with the right to it; else what the rtprio limit allows.
        if (limit.rlim_cur == 0)
            EXPECT_EQ(param.sched_priority, ::sched_get_priority_max(SCHED_FIFO));
        else
            EXPECT_GE(param.sched_priority, std::min<int>(int(limit.rlim_cur), 99));
    } else {
        EXPECT_EQ(policy, saved.policy) << "a refused raise leaves the priority alone";
        EXPECT_EQ(param.sched_priority, saved.priority);
    }

    EXPECT_TRUE(priority.restore(saved));
    ASSERT_EQ(::pthread_getschedparam(::pthread_self(), &policy, &param), 0);
    EXPECT_EQ(policy, saved.policy);
    EXPECT_EQ(param.sched_priority, saved.priority);

    EXPECT_FALSE(priority.restore(SavedPriority {})) << "nothing saved, nothing to restore";
}

// What raise does in a process without CAP_SYS_NICE whose rtprio limit is the given one:
// the priority it got, 0 when refused, -1 when the case cannot be set up here.
int priorityGrantedUnder(rlim_t rtprio)
{
    const pid_t child = ::fork();
    if (child == 0) {
        const rlimit limit { rtprio, rtprio };
        if (::setrlimit(RLIMIT_RTPRIO, &limit) != 0)
            ::_exit(255);
        // Root gives up its capabilities by becoming nobody.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(255);
        if (!systemThreadPriority().raise())
            ::_exit(0);
        int policy = -1;
        sched_param param {};
        ::pthread_getschedparam(::pthread_self(), &policy, &param);
        ::_exit(policy == SCHED_FIFO ? param.sched_priority : 254);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

TEST(ThreadPriority, WithoutTheRightToItTheRtprioLimitIsTheCeiling)
{
    EXPECT_EQ(priorityGrantedUnder(0), 0) << "a limit of 0 allows none";
    const int granted = priorityGrantedUnder(10);
    if (granted == -1)
        GTEST_SKIP() << "the rtprio limit cannot be raised to 10 here (no CAP_SYS_RESOURCE)";
    EXPECT_EQ(granted, 10);
}
