// The link's thread on a pseudo-terminal: it reads as bytes come and stamps each chunk at the
// read, not when its owner gets round to it; its reports reach the owner in order; cancel()
// ends a send's waits at once and only those of the jobs posted before it, also when it comes
// just as the thread takes the send; and it ends quickly while a send waits on a silent line.
#include "link/link_thread.h"
#include "link/link_thread_seam.h"
#include "link/serial_link.h"
#include "support/link_fakes.h"
#include "support/pty_pair.h"
#include "support/scripted_dialogs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace porvik;
using porvik::test::FakeSettings;
using porvik::test::PtyPair;
using porvik::test::RecordingLog;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

struct Chunk
{
    std::string bytes;
    ReceiveStamp stamp;
};

// What the owner is told: the received chunks with their stamps, and every send's outcome.
struct Watcher final : LinkEvents
{
    std::vector<Chunk> chunks;
    std::vector<SendOutcome> sends;
    void received(const ShortString &bytes, const ReceiveStamp &stamp) override
    {
        chunks.push_back({ bytes, stamp });
    }
    void sendFinished(const ShortString &, const SendOutcome &outcome) override
    {
        sends.push_back(outcome);
    }
    std::string text() const
    {
        std::string all;
        for (const Chunk &c : chunks)
            all += c.bytes;
        return all;
    }
};

class LinkThreadOnPty : public testing::Test
{
protected:
    void SetUp() override
    {
        std::ofstream("porvik.ini") << "[Ports]\nCOM3=" << pty.slavePath() << "\n";
        settings.on = { SendOption::WaitSame };
        thread = std::make_unique<LinkThread>(link);
        thread->addEvents(&watcher);
        thread->setErrorLog(&log);
        thread->start();
        thread->call([](SerialLink &l) { ASSERT_TRUE(l.openPort()); });
        ASSERT_TRUE(thread->isOpen());
    }
    void TearDown() override
    {
        if (!thread)
            return;
        thread->cancel();
        thread->call([](SerialLink &l) { l.closePort(); });
        thread.reset();
    }

    // Delivers until done() holds, as the owner's thread would, or the time is up.
    bool deliverUntil(const std::function<bool()> &done, std::chrono::milliseconds within = 3s)
    {
        const auto until = Clock::now() + within;
        for (;;) {
            thread->deliver();
            if (done())
                return true;
            if (Clock::now() > until)
                return false;
            std::this_thread::sleep_for(1ms);
        }
    }

    porvik::test::ScriptedDialogs boxes;
    PtyPair pty;
    FakeSettings settings;
    SerialLink link { settings };
    RecordingLog log;
    Watcher watcher;
    std::unique_ptr<LinkThread> thread;
};

TEST_F(LinkThreadOnPty, StampsEachChunkWhenItIsReadNotWhenItIsDeliveredAndKeepsTheOrder)
{
    // Bursts a few ms apart, their write times noted; the owner looks only at the end.
    std::string sent;
    std::vector<Clock::time_point> before, after; // the write of each byte began and ended
    for (int burst = 0; burst < 20; ++burst) {
        std::string bytes;
        for (int i = 0; i < 13; ++i)
            bytes += char(burst * 13 + i);
        const auto start = Clock::now();
        ASSERT_EQ(pty.writeMaster(bytes), bytes.size());
        before.insert(before.end(), bytes.size(), start);
        after.insert(after.end(), bytes.size(), Clock::now());
        sent += bytes;
        std::this_thread::sleep_for(3ms);
    }
    std::this_thread::sleep_for(300ms);
    const auto deliveredFrom = Clock::now();
    ASSERT_TRUE(deliverUntil([&] { return watcher.text().size() >= sent.size(); }));
    EXPECT_EQ(watcher.text(), sent);

    // Read once its last byte was being written, and long before anyone delivered it.
    std::size_t at = 0;
    std::vector<Clock::duration> lags; // from the write of a chunk's first byte to its read
    for (const Chunk &c : watcher.chunks) {
        ASSERT_FALSE(c.bytes.empty());
        ASSERT_LE(c.bytes.size(), kShortStringMax);
        EXPECT_LE(c.stamp.at, deliveredFrom - 200ms);
        EXPECT_GE(c.stamp.at, before[at + c.bytes.size() - 1]);
        EXPECT_GE(c.stamp.held, c.bytes.size());
        lags.push_back(c.stamp.at - after[at]);
        at += c.bytes.size();
    }
    // Read as the bytes arrive: a thread that wakes on them reads most bursts before the next
    // one is written 3 ms later, where one that looked every few ms would be half a look late
    // on the median.
    ASSERT_FALSE(lags.empty());
    std::sort(lags.begin(), lags.end());
    EXPECT_LT(lags[lags.size() / 2], 1500us);
    EXPECT_TRUE(log.errors().empty());
}

TEST_F(LinkThreadOnPty, CancelEndsASilentEchoWaitAtOnceAndLeavesTheNextSendAlone)
{
    // 255 bytes wait 20 ms a byte and 500 ms for an echo that never comes.
    const std::string frame(255, 'U');
    thread->post([&frame](SerialLink &l) { l.send(frame); });
    ASSERT_EQ(pty.readMaster(255, 3000).size(), 255u);
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(thread->busy());
    const auto start = Clock::now();
    thread->cancel();
    ASSERT_TRUE(deliverUntil([&] { return !thread->busy() && watcher.sends.size() == 1; }));
    EXPECT_LE(Clock::now() - start, 100ms);
    EXPECT_TRUE(watcher.sends[0].cancelled);
    EXPECT_EQ(watcher.sends[0].written, 255u);
    // Stopped, not a fault of the line: no short-read or mismatch report.
    EXPECT_TRUE(log.errors().empty());

    // The next send waits for its echo as usual and gets it.
    std::thread echo([&] {
        const std::vector<uint8_t> heard = pty.readMaster(4, 3000);
        pty.writeMaster(heard);
    });
    thread->post([](SerialLink &l) { l.send("ABCD"); });
    ASSERT_TRUE(deliverUntil([&] { return watcher.sends.size() == 2; }));
    echo.join();
    EXPECT_FALSE(watcher.sends[1].cancelled);
    EXPECT_EQ(watcher.sends[1].echo, "ABCD");
    EXPECT_TRUE(log.errors().empty());
}

// The thread decides under its lock whether the job it takes runs cancelled; a Stop that comes
// right after that decision must still end the job's waits, not be cleared away with an
// earlier one's.
TEST_F(LinkThreadOnPty, ACancelJustAfterTheSendIsTakenEndsItsWaits)
{
    std::promise<void> taken;
    std::promise<void> cancelled;
    std::shared_future<void> goOn = cancelled.get_future().share();
    setJobTakenHook([&taken, goOn, first = true]() mutable {
        if (!std::exchange(first, false))
            return;
        taken.set_value();
        goOn.wait();
    });
    thread->post([](SerialLink &l) { l.send(std::string(255, 'U')); });
    taken.get_future().wait();
    const auto start = Clock::now();
    thread->cancel();
    cancelled.set_value();
    const bool ended = deliverUntil([&] { return watcher.sends.size() == 1; });
    setJobTakenHook({});
    ASSERT_TRUE(ended);
    // Not the 5 s the echo of 255 bytes is given at 9600 baud.
    EXPECT_LE(Clock::now() - start, 300ms);
    EXPECT_TRUE(watcher.sends[0].cancelled);
}

TEST_F(LinkThreadOnPty, EndsWithinASecondWhileASendWaitsOnASilentLine)
{
    thread->post([](SerialLink &l) { l.send(std::string(255, 'U')); });
    ASSERT_EQ(pty.readMaster(255, 3000).size(), 255u);
    const auto start = Clock::now();
    thread.reset(); // cancels what runs, joins
    link.closePort();
    EXPECT_LE(Clock::now() - start, 1s);
    EXPECT_FALSE(link.isOpen());
}

} // namespace
