// Faults on the link over a real pseudo-terminal: the device pulled out while receive or send
// waits on it, a second opener of the same port, and an echo that never comes or drowns in a
// flood. Every case must end within the line's time-outs without spinning, and once a device
// is back at the mapped path, OK in the settings window must bring the link back.
#include "link/link_window.h"
#include "link/hex_dump.h"
#include "link/serial_link.h"
#include "support/link_fakes.h"
#include "controls/param_control.h"
#include "controls/stored_check_box.h"
#include "platform/locale.h"
#include "support/mapped_device.h"
#include "support/pty_pair.h"
#include "support/scripted_dialogs.h"
#include "support/timing.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using namespace porvik;

using porvik::BoxAnswer;
using porvik::test::FakeSettings;
using porvik::test::MappedDevice;
using porvik::test::msSince;
using porvik::test::processCpuMs;
using porvik::test::PtyPair;
using porvik::test::RecordingLog;
using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

namespace {

// Upper slack for a late wake-up on a loaded two-core machine under the sanitizers.
constexpr long kSlackMs = 1000;
// CPU a case may use while it waits: far below what a busy loop burns in the same time.
constexpr long kCpuBoundMs = 500;

std::string bytes(const std::vector<uint8_t> &v)
{
    return { v.begin(), v.end() };
}

void writeSettings(const std::string &text)
{
    std::ofstream("porvik.ini", std::ios::binary) << text;
}

const std::string kPortsSection = std::string("[Ports]\nCOM3=") + MappedDevice::kPath + "\n";

std::string data255()
{
    std::string data;
    for (int i = 0; i < 255; ++i)
        data += char(i * 7 + 1);
    return data;
}

// ---------------------------------------------------------------- the device pulled out

enum class Waiting { Idle, InWrite, ForEcho };

struct LostCase
{
    const char *name;
    Waiting waiting;
    std::set<SendOption> on;
};

void PrintTo(const LostCase &c, std::ostream *os)
{
    *os << c.name;
}

class DeviceLost : public testing::TestWithParam<LostCase>
{
protected:
    porvik::ScopedSeparators separators { '.', ',' };
    porvik::test::ScriptedDialogs boxes;
    RecordingLog log;
    porvik::test::RecordingEvents events;
};

// Waits until done() holds and then delivers what the link's thread told: a job that has just
// finished has queued all of its reports, but they are here only after that delivery.
bool waitDelivered(LinkWindow &link, const std::function<bool()> &done, int ms = 3000)
{
    return QTest::qWaitFor(
        [&] {
            const bool finished = done();
            link.deliverNow();
            return finished;
        },
        ms);
}

bool hasEvent(const porvik::test::RecordingEvents &events, const std::string &start)
{
    for (const std::string &event : events.events)
        if (event.starts_with(start))
            return true;
    return false;
}

TEST_P(DeviceLost, TheLinkThreadSeesTheHangUpWithoutSpinningAndOkReopensOnceItIsBack)
{
    const LostCase &c = GetParam();
    MappedDevice device;
    writeSettings(kPortsSection);
    LinkWindow link(nullptr);
    link.linkThread().setErrorLog(&log);
    for (SendOption option : c.on)
        link.optionBox(option)->setChecked(true);
    ASSERT_TRUE(link.openPort());
    link.linkThread().addEvents(&events);
    if (c.waiting == Waiting::InWrite)
        device.holdOutput(true);

    // Each wait below is bounded by 20 ms per byte + 500 ms, over five seconds for 255 bytes;
    // the device goes 300 ms into it.
    const std::string data = data255();
    const std::string dump = hexDump(data);
    Lines expected;
    const long cpuBefore = processCpuMs();
    const auto start = Clock::now();
    device.pullOutAfter(300ms);
    if (c.waiting == Waiting::Idle) {
        ASSERT_TRUE(waitDelivered(link, [&] { return !link.isOpen(); }));
    } else {
        ASSERT_TRUE(link.send(data));
        ASSERT_TRUE(waitDelivered(link, [&] { return !link.sending(); }, 8000));
        if (c.waiting == Waiting::InWrite)
            expected.push_back("Com485-3:Tried to write 255, could write 0:");
        if (c.on.count(SendOption::WaitSame)) {
            // A link closed by the loss in the write reads nothing, and says nothing of it.
            if (c.waiting != Waiting::InWrite)
                expected.push_back("Com485-3:Wait 255 got 0:");
            expected.push_back("Com485-3:Send waiting: " + dump + " got: ");
        }
        EXPECT_TRUE(hasEvent(events,
                             c.waiting == Waiting::ForEcho ? "sendFinished wrote 255 of 255"
                                                           : "sendFinished wrote 0 of 255"));
    }
    const long elapsed = msSince(start);
    device.waitPulledOut();
    EXPECT_GE(elapsed, 250) << "the link did not wait for the device";
    EXPECT_LE(elapsed, 300 + kSlackMs) << "the link outlived the device";
    EXPECT_EQ(log.errors(), expected);
    // The first call to notice closed the link, and the watcher was told.
    EXPECT_FALSE(link.isOpen());
    Lines losses;
    for (const std::string &event : events.events)
        if (event.starts_with("lost "))
            losses.push_back(event);
    ASSERT_EQ(losses.size(), 1u);
    EXPECT_TRUE(losses[0].starts_with("lost COM3 ./ttyUSB0 ./ttyUSB0: ")) << losses[0];

    // The lost device answers a later send at once.
    const auto again = Clock::now();
    EXPECT_TRUE(link.send("Kissa"));
    ASSERT_TRUE(waitDelivered(link, [&] { return !link.sending(); }));
    EXPECT_LE(msSince(again), porvik::test::kAtOnceMs);
    EXPECT_LT(processCpuMs() - cpuBefore, kCpuBoundMs) << "spun while waiting on the device";
    EXPECT_TRUE(boxes.warnings.empty());

    // Plugged in again: OK in the settings window opens the port anew.
    device.plugIn();
    link.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&link));
    QTest::mouseClick(link.okButton(), Qt::LeftButton);
    EXPECT_FALSE(link.isVisible());
    ASSERT_TRUE(link.isOpen());
    EXPECT_TRUE(boxes.warnings.empty());
    for (SendOption option : c.on)
        link.optionBox(option)->setChecked(false);
    EXPECT_TRUE(link.send("Kissa"));
    EXPECT_EQ(bytes(device.pty().readMaster(5)), "Kissa");
    device.pty().writeMaster("ok");
    EXPECT_TRUE(waitDelivered(link, [&] { return hasEvent(events, "received ok"); }));
}

using O = SendOption;
INSTANTIATE_TEST_SUITE_P(
    Faults, DeviceLost,
    testing::Values(
        LostCase { "Idle", Waiting::Idle, {} },
        LostCase { "InWrite", Waiting::InWrite, {} },
        LostCase { "InWriteWithWaitTxEmpty", Waiting::InWrite, { O::WaitTXEmpty } },
        LostCase { "InWriteWithWaitSendChars", Waiting::InWrite, { O::WaitSame } },
        LostCase { "InWriteWithBoth", Waiting::InWrite, { O::WaitTXEmpty, O::WaitSame } },
        LostCase { "ForTheEcho", Waiting::ForEcho, { O::WaitSame } },
        LostCase { "ForTheEchoAfterTxEmpty", Waiting::ForEcho, { O::WaitTXEmpty, O::WaitSame } }),
    [](const testing::TestParamInfo<LostCase> &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------- a second opener

// Another program holding the port, as a second instance of this one would: a child process
// that opens and locks the device and keeps it until told to go. Only system calls run in
// the child, which is safe after fork in a threaded process.
class OtherProcessHolding
{
public:
    explicit OtherProcessHolding(const std::string &path)
    {
        int ready[2], release[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            const char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? '1' : '0';
            (void)!::write(ready[1], &ok, 1);
            char byte;
            while (::read(release[0], &byte, 1) > 0) { }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        m_release = release[1];
        pollfd p { ready[0], POLLIN, 0 };
        char ok = '0';
        if (m_pid > 0 && ::poll(&p, 1, 5000) == 1 && ::read(ready[0], &ok, 1) == 1)
            m_holding = ok == '1';
        ::close(ready[0]);
    }
    ~OtherProcessHolding() { release(); }
    OtherProcessHolding(const OtherProcessHolding &) = delete;
    OtherProcessHolding &operator=(const OtherProcessHolding &) = delete;

    bool holding() const { return m_holding; }
    pid_t pid() const { return m_pid; }
    void release()
    {
        if (m_release >= 0)
            ::close(m_release);
        m_release = -1;
        if (m_pid > 0) {
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    bool m_holding = false;
};

TEST(SecondOpener, IsToldThePortIsBusyAndOpensOnceItIsFree)
{
    // Root is not kept out by the terminal's exclusive mode; the lock must hold for it too.
    porvik::test::ScriptedDialogs boxes;
    MappedDevice device;
    writeSettings(kPortsSection);
    const std::string busy = "Error opening COM3: ./ttyUSB0: Device or resource busy";

    LinkWindow first(nullptr);
    ASSERT_TRUE(first.openPort());
    FakeSettings settings;
    SerialLink second(settings);
    boxes.answers = { BoxAnswer::Retry, BoxAnswer::Abort };
    EXPECT_FALSE(second.openPort());
    EXPECT_FALSE(second.isOpen());
    EXPECT_EQ(boxes.warnings, (Lines { busy, busy }));
    EXPECT_TRUE(first.send("Kissa")) << "the first opener lost its port";
    EXPECT_EQ(bytes(device.pty().readMaster(5)), "Kissa");

    first.closePort();
    EXPECT_TRUE(second.openPort());
    second.closePort();

    // Another program is named, so the user knows what to close.
    boxes.warnings.clear();
    {
        OtherProcessHolding other(MappedDevice::kPath);
        ASSERT_TRUE(other.holding());
        EXPECT_FALSE(first.openPort());
        EXPECT_EQ(boxes.warnings,
                  (Lines { "Error opening COM3: ./ttyUSB0: In use by test_link (pid "
                           + std::to_string(other.pid()) + "); close it and try again" }));
    }
    EXPECT_TRUE(first.openPort());
    EXPECT_EQ(boxes.warnings.size(), 1u);
}

// ---------------------------------------------------------------- echoes that go wrong

class EchoFaults : public testing::Test
{
protected:
    void SetUp() override
    {
        writeSettings(kPortsSection);
        settings.on = { SendOption::WaitSame };
        link.setErrorLog(&log);
        ASSERT_TRUE(link.openPort());
    }

    porvik::test::ScriptedDialogs boxes;
    MappedDevice device;
    FakeSettings settings;
    RecordingLog log;
    SerialLink link { settings };
};

TEST_F(EchoFaults, NoEchoEndsAtTheReadTimeOut)
{
    const auto start = Clock::now();
    EXPECT_TRUE(link.send("ABCD"));
    const long elapsed = msSince(start);
    EXPECT_GE(elapsed, 560); // 20 ms per byte + 500 ms
    EXPECT_LE(elapsed, 580 + kSlackMs);
    EXPECT_EQ(bytes(device.pty().readMaster(4)), "ABCD");
    EXPECT_EQ(log.errors(),
              (Lines { "Com485-3:Wait 4 got 0:", "Com485-3:Send waiting: 41 42 43 44  got: " }));
}

TEST_F(EchoFaults, AFloodingDeviceEndsTheEchoWaitWithAMismatch)
{
    std::atomic<bool> stop = false;
    std::thread flood([&] {
        const std::string block(256, 'x');
        while (!stop)
            device.pty().writeMaster(block, 20);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.inCount() > 0; }, 3000));
    const auto start = Clock::now();
    const bool sent = link.send("ABCD");
    const long elapsed = msSince(start);
    stop = true;
    flood.join();

    EXPECT_TRUE(sent);
    EXPECT_LE(elapsed, 580 + kSlackMs);
    EXPECT_EQ(log.errors(), (Lines { "Com485-3:Send waiting: 41 42 43 44  got: 78 78 78 78 " }));
    EXPECT_EQ(bytes(device.pty().readMaster(4)), "ABCD");
}

} // namespace
