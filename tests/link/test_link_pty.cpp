// The link on a real pseudo-terminal, through the termios backend: the test plays the device
// on the master side. The slave is reached the way a user reaches a port, through the
// settings file's [Ports] entry for COM3.
#include "link/serial_link.h"
#include "link/hex_dump.h"
#include "support/link_fakes.h"
#include "support/pty_pair.h"
#include "support/scripted_dialogs.h"
#include "support/timing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace porvik;

using porvik::test::FakeSettings;
using porvik::test::msSince;
using porvik::test::PtyPair;
using porvik::test::RecordingLog;
using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;

namespace {

std::string bytes(const std::vector<uint8_t> &v)
{
    return std::string(v.begin(), v.end());
}

class LinkPtyTest : public testing::Test
{
protected:
    void SetUp() override
    {
        std::ofstream("porvik.ini") << "[Ports]\nCOM3=" << pty.slavePath() << "\n";
        link.setErrorLog(&log);
        ASSERT_TRUE(link.openPort()) << (boxes.warnings.empty() ? "" : boxes.warnings.front());
    }

    // Waits until the link sees count bytes waiting (the pty passes them on asynchronously).
    bool waitForInCount(int count)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(3);
        while (link.inCount() < count && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return link.inCount() == count;
    }

    porvik::test::ScriptedDialogs boxes;
    PtyPair pty;
    FakeSettings settings;
    RecordingLog log;
    SerialLink link { settings };
};

TEST_F(LinkPtyTest, AllByteValuesGoOutAndComeBack)
{
    std::string all;
    for (int v = 0; v < 256; ++v)
        all += char(v);

    EXPECT_TRUE(link.send(all.substr(0, 255)));
    EXPECT_EQ(bytes(pty.readMaster(255)), all.substr(0, 255));
    EXPECT_TRUE(link.send(all.substr(255)));
    EXPECT_EQ(bytes(pty.readMaster(1)), all.substr(255));

    ASSERT_EQ(pty.writeMaster(all), 256u);
    ASSERT_TRUE(waitForInCount(256));
    ShortString first, rest;
    link.receive(link.inCount(), first);
    link.receive(link.inCount(), rest);
    EXPECT_EQ(first + rest, all);
    EXPECT_TRUE(log.errors().empty());
}

TEST_F(LinkPtyTest, ThreeHundredWaitingBytesComeAs255Then45)
{
    std::string waiting;
    for (int i = 0; i < 300; ++i)
        waiting += char('a' + i % 26);
    ASSERT_EQ(pty.writeMaster(waiting), 300u);
    ASSERT_TRUE(waitForInCount(300));

    ShortString got;
    link.receive(300, got);
    EXPECT_EQ(got, waiting.substr(0, 255));
    EXPECT_EQ(link.inCount(), 45);
    const auto start = Clock::now();
    link.receive(300, got);
    EXPECT_EQ(got, waiting.substr(255));
    EXPECT_LT(msSince(start), 2000); // ended at the gap after the last byte, not at 5.6 s
    EXPECT_EQ(log.errors(), (Lines { "Com485-3:Wait 255 got 45:" + hexDump(got) }));
}

// The device answers what it hears with reply(heard) on the master side.
template<typename Reply>
void runDevice(PtyPair &pty, SerialLink &link, const std::string &sent, Reply reply, bool &result)
{
    std::thread device([&] {
        const std::string heard = bytes(pty.readMaster(sent.size(), 3000));
        pty.writeMaster(reply(heard));
    });
    result = link.send(sent);
    device.join();
}

TEST_F(LinkPtyTest, EchoAfterAStrayByteIsAcceptedAndConsumed)
{
    settings.on = { SendOption::WaitSame };
    bool sent = false;
    runDevice(
        pty, link, "ABCD", [](const std::string &heard) { return "\x55" + heard; }, sent);
    EXPECT_TRUE(sent);
    EXPECT_TRUE(log.errors().empty());
    EXPECT_EQ(link.inCount(), 0);
}

TEST_F(LinkPtyTest, PartialEchoIsReportedWithBothDumps)
{
    settings.on = { SendOption::WaitSame };
    bool sent = false;
    runDevice(
        pty, link, "ABCD", [](const std::string &heard) { return heard.substr(0, 2); }, sent);
    EXPECT_TRUE(sent);
    EXPECT_EQ(log.errors(),
              (Lines { "Com485-3:Wait 4 got 2:41 42 ",
                       "Com485-3:Send waiting: 41 42 43 44  got: 41 42 " }));
}

TEST_F(LinkPtyTest, HangUpMidReadEndsTheReadAtOnce)
{
    Clock::time_point hungUp {};
    std::thread device([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        hungUp = Clock::now();
        pty.closeMaster();
    });
    ShortString got = "stale";
    link.receive(200, got); // would wait 4.5 s for a silent line
    const auto ended = Clock::now();
    device.join();

    EXPECT_EQ(got, "");
    EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(ended - hungUp).count(),
              porvik::test::kAtOnceMs);
    EXPECT_EQ(log.errors(), (Lines { "Com485-3:Wait 200 got 0:" }));
    EXPECT_FALSE(link.isOpen()) << "a lost device closes the link";

    // The closed link answers at once, and the count stays honest.
    const auto again = Clock::now();
    link.receive(10, got);
    EXPECT_EQ(got, "");
    EXPECT_EQ(link.inCount(), 0);
    EXPECT_FALSE(link.send("x"));
    EXPECT_LE(msSince(again), porvik::test::kAtOnceMs);
}

} // namespace
