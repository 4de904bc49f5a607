// The link test through the real link: every frame is SerialLink's own Send with its echo
// check, on the loopback device or on a pty whose far end echoes, corrupts, puts stray bytes
// before the echo, stays silent or is pulled out. COM3 leads there through the settings file.
#include "link/link_host.h"
#include "link/serial_link.h"
#include "linktest/link_frame_sender.h"
#include "link/modbus_crc.h"
#include "linktest/link_test_report.h"
#include "linktest/link_test_run.h"
#include "linktest/link_test_window.h"
#include "support/files.h"
#include "support/link_fakes.h"
#include "support/pty_far_end.h"
#include "support/pty_pair.h"
#include "support/scripted_dialogs.h"
#include "window_fakes.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace porvik;
using namespace std::chrono_literals;

using porvik::test::FakeInputs;
using porvik::test::FakeSettings;
using porvik::test::PtyFarEnd;
using porvik::test::PtyPair;
using porvik::test::putFile;
using porvik::test::ScriptedDialogs;
using Answer = PtyFarEnd::Answer;

namespace {

constexpr std::size_t kFrameLength = 16;
constexpr auto kSlowEcho = 20ms;

// A link with "Wait send chars" ticked, on COM3, which the settings file maps to device.
struct EchoingLink
{
    explicit EchoingLink(const std::string &device)
    {
        putFile("porvik.ini", "[Ports]\nCOM3=" + device + "\n");
        settings.on = { SendOption::WaitSame };
        opened = link.openPort();
    }

    ScriptedDialogs boxes;
    FakeSettings settings;
    SerialLink link { settings };
    bool opened = false;
};

// A run of requests on the caller's thread: counting frames of `length` bytes (and their CRC
// with appendCrc), each answer awaited up to timeout.
struct RequestRun
{
    static LinkTestConfig config(uint64_t count, std::size_t length, bool appendCrc,
                                 std::chrono::milliseconds timeout)
    {
        LinkTestConfig c;
        c.payload = PayloadKind::Counting;
        c.length = length;
        c.count = count;
        c.appendCrc = appendCrc;
        c.requestResponse = true;
        c.responseTimeout = timeout;
        return c;
    }
    RequestRun(SerialLink &link, uint64_t count, std::size_t length, bool appendCrc,
               std::chrono::milliseconds timeout)
        : host(link)
        , run(config(count, length, appendCrc, timeout), sender)
    {
        while (run.step()) { }
    }

    DirectLinkHost host;
    LinkFrameSender sender { host };
    LinkTestRun run;
};

struct FiguresCase
{
    const char *name;
    bool loopback; // else a pty whose far end answers with respond
    uint64_t frames;
    PtyFarEnd::Responder respond;
    StopReason reason;
    uint64_t sent, echoOk, realigned, mismatches, timedOut;
    uint64_t bytesInError, bitsInError;
    uint64_t timed; // frames whose round trip was measured
};

void PrintTo(const FiguresCase &c, std::ostream *os)
{
    *os << c.name;
}

class FiguresOnALink : public testing::TestWithParam<FiguresCase>
{
};

TEST_P(FiguresOnALink, EveryFrameIsCountedByItsVerdict)
{
    const FiguresCase &c = GetParam();
    PtyPair pty;
    EchoingLink line(c.loopback ? "loop://" : pty.slavePath());
    ASSERT_TRUE(line.opened);
    // The far end holds every 10th echo back by kSlowEcho: a tenth of the round trips are that
    // much longer, which the figures must show.
    std::unique_ptr<PtyFarEnd> farEnd;
    if (!c.loopback)
        farEnd = std::make_unique<PtyFarEnd>(pty, kFrameLength,
                                             [&c](uint64_t n, const std::string &heard) {
                                                 if (n % 10 == 0)
                                                     std::this_thread::sleep_for(kSlowEcho);
                                                 return c.respond(n, heard);
                                             });

    DirectLinkHost host(line.link);
    LinkFrameSender sender(host);
    LinkTestConfig config;
    config.payload = PayloadKind::Counting;
    config.length = kFrameLength;
    config.count = c.frames;
    LinkTestRun run(config, sender);
    while (run.step()) { }

    const LinkTestFigures f = run.figures();
    EXPECT_EQ(run.stopReason(), c.reason);
    EXPECT_EQ(f.framesSent, c.sent);
    EXPECT_EQ(f.echoOk, c.echoOk);
    EXPECT_EQ(f.realigned, c.realigned);
    EXPECT_EQ(f.mismatches, c.mismatches);
    EXPECT_EQ(f.timedOut, c.timedOut);
    EXPECT_EQ(f.shortWrites, 0u);
    EXPECT_EQ(f.bytesSent, c.sent * kFrameLength);
    EXPECT_EQ(f.bytesInError, c.bytesInError);
    EXPECT_EQ(f.bitsInError, c.bitsInError);
    EXPECT_EQ(f.failing, c.mismatches + c.timedOut);

    // Each round trip runs from the send's start to the echo's last byte, so it holds what the
    // far end took: nothing waits on the loopback device; on the pty the echo comes as soon as
    // the far end's thread wakes, and every 10th is kSlowEcho late, which the 99th percentile
    // (and nothing below the 90th) must show.
    EXPECT_EQ(f.roundTrip.count, c.timed);
    if (c.loopback) {
        EXPECT_LT(f.roundTrip.median, 1ms);
    } else {
        EXPECT_LT(f.roundTrip.median, kSlowEcho);
        EXPECT_GE(f.roundTrip.p99, kSlowEcho);
    }

    // The failing frames keep both sides: what went out and what came back.
    for (const FailedFrame &failed : run.failedFrames()) {
        EXPECT_EQ(failed.result.sent.size(), kFrameLength);
        if (verdictOf(failed.result) == FrameVerdict::Mismatch) {
            EXPECT_EQ(failed.number % 50, 0u) << failed.number;
            EXPECT_EQ(failed.result.echo.size(), kFrameLength);
        }
    }
    if (farEnd) {
        EXPECT_EQ(farEnd->framesHeard(), c.sent);
    }
}

Answer corruptEvery50th(uint64_t n, const std::string &heard)
{
    std::string echo = heard;
    if (n % 50 == 0)
        echo[5] = char(echo[5] ^ 0x81); // one byte, two bits
    return Answer::with(echo);
}

// Two stray bytes before every 25th echo, one before every other 10th.
Answer strayBytesFirst(uint64_t n, const std::string &heard)
{
    if (n % 25 == 0)
        return Answer::with("\xAA\xAA" + heard);
    if (n % 10 == 0)
        return Answer::with("\xAA" + heard);
    return Answer::with(heard);
}

Answer pulledOutAt31(uint64_t n, const std::string &heard)
{
    return n == 31 ? Answer::pullOut() : Answer::with(heard);
}

INSTANTIATE_TEST_SUITE_P(
    LinkTest, FiguresOnALink,
    testing::Values(FiguresCase { "LoopbackDevice", true, 1000, nullptr, StopReason::CountReached,
                                  1000, 1000, 0, 0, 0, 0, 0, 1000 },
                    FiguresCase { "FarEndCorruptsEvery50thFrame", false, 1000, corruptEvery50th,
                                  StopReason::CountReached, 1000, 980, 0, 20, 0, 20, 40, 1000 },
                    // 8 frames with two stray bytes, 16 with one: re-aligned, not mismatches.
                    FiguresCase { "StrayLeadingBytes", false, 200, strayBytesFirst,
                                  StopReason::CountReached, 200, 176, 24, 0, 0, 0, 0, 200 },
                    // The frame out when the line went counts, as timed out; none follows it.
                    FiguresCase { "DevicePulledOutMidRun", false, 1000, pulledOutAt31,
                                  StopReason::DeviceLost, 31, 30, 0, 0, 1, 0, 0, 30 }),
    [](const auto &test) { return std::string(test.param.name); });

TEST(LinkTestOnLink, SilentFarEndTimesOutEveryFrameAndStopEndsTheRunWithinOneFrame)
{
    PtyPair pty;
    EchoingLink line(pty.slavePath());
    ASSERT_TRUE(line.opened);
    DirectLinkHost host(line.link);
    LinkFrameSender sender(host);
    FakeInputs inputs;
    LinkTestWindow window(sender, inputs);
    auto *stop = window.findChild<QPushButton *>("ButtonStop");
    ASSERT_TRUE(stop);

    // One-byte frames: each waits out the read's time-out of 520 ms. The user presses Stop
    // while the third frame is out.
    constexpr uint64_t kStopDuring = 3;
    PtyFarEnd farEnd(pty, 1, [&](uint64_t n, const std::string &) {
        if (n == kStopDuring)
            QMetaObject::invokeMethod(stop, "click", Qt::QueuedConnection);
        return Answer::silence();
    });
    window.findChild<QRadioButton *>("RadioCounting")->setChecked(true);
    window.findChild<QSpinBox *>("SpinLength")->setValue(1);
    window.findChild<QSpinBox *>("SpinCount")->setValue(100);
    window.show();
    QTest::mouseClick(window.findChild<QPushButton *>("ButtonStart"), Qt::LeftButton);
    ASSERT_TRUE(porvik::test::waitForEnd(window));

    const LinkTestFigures f = window.run()->figures();
    EXPECT_EQ(window.run()->stopReason(), StopReason::StoppedByUser);
    EXPECT_EQ(f.framesSent, kStopDuring);
    EXPECT_EQ(f.timedOut, kStopDuring);
    EXPECT_EQ(f.echoOk + f.realigned + f.mismatches, 0u);
    EXPECT_EQ(f.roundTrip.count, 0u);
    EXPECT_DOUBLE_EQ(f.frameErrorRate, 1.0);
    QTest::qWait(100);
    EXPECT_EQ(farEnd.framesHeard(), kStopDuring);
}

// Request and response: a responder that answers most requests within a few ms, every 10th
// from the 7th after 30 ms, corrupts the CRC of every 10th from the 5th and never answers
// every 10th from the 3rd. The run's counts must match that script exactly.
TEST(LinkTestOnLink, RequestsAreAnsweredTimedAndCheckedByTheirCrcAsTheResponderScripts)
{
    PtyPair pty;
    putFile("porvik.ini", "[Ports]\nCOM3=" + pty.slavePath() + "\n");
    ScriptedDialogs boxes;
    FakeSettings settings;
    settings.baudRate = 115200;
    settings.on = { SendOption::WaitTXEmpty };
    SerialLink link(settings);
    ASSERT_TRUE(link.openPort());

    std::atomic<int> badRequests { 0 };
    PtyFarEnd farEnd(pty, 8, [&](uint64_t n, const std::string &heard) {
        if (checkModbusCrc(heard) != CrcVerdict::Ok)
            ++badRequests;
        std::string answer = withModbusCrc(std::string("\x11\x03\x02", 3) + heard.substr(0, 2));
        switch (n % 10) {
        case 3:
            return Answer::silence();
        case 5:
            answer.back() = char(answer.back() ^ 0x01);
            std::this_thread::sleep_for(5ms);
            break;
        case 7:
            std::this_thread::sleep_for(30ms);
            break;
        default:
            std::this_thread::sleep_for(2ms);
        }
        return Answer::with(answer);
    });

    const RequestRun requests(link, 40, 6, true, 150ms);
    const LinkTestRun &run = requests.run;
    const LinkTestFigures f = run.figures();
    EXPECT_EQ(run.stopReason(), StopReason::CountReached);
    EXPECT_EQ(farEnd.framesHeard(), 40u);
    EXPECT_EQ(badRequests.load(), 0);
    EXPECT_EQ(f.framesSent, 40u);
    EXPECT_EQ(f.bytesSent, 40u * 8);
    EXPECT_EQ(f.answered, 36u);
    EXPECT_EQ(f.noAnswer, 4u);
    EXPECT_EQ(f.badCrc, 4u);
    EXPECT_EQ(f.failing, 8u);
    EXPECT_EQ(f.notVerified, 40u); // no echo check in this run
    ASSERT_EQ(f.response.count, 36u);
    // The slow answers are the slowest: the 99th percentile and the maximum are theirs.
    EXPECT_GE(f.response.max, 28ms);
    EXPECT_GE(f.response.p99, 28ms);
    EXPECT_LT(f.response.median, 28ms);

    ASSERT_EQ(run.failedFrames().size(), 8u);
    for (const FailedFrame &failed : run.failedFrames()) {
        SCOPED_TRACE(failed.number);
        if (failed.number % 10 == 3) {
            EXPECT_FALSE(failed.result.answered);
        } else {
            EXPECT_EQ(failed.number % 10, 5u);
            EXPECT_TRUE(failed.result.answered);
            EXPECT_EQ(checkModbusCrc(failed.result.answer), CrcVerdict::Bad);
        }
    }
    const std::string report = linkTestReport({}, run, "");
    EXPECT_NE(report.find("  Answered: 36\n  No answer: 4\n  Bad CRC: 4\n"), std::string::npos)
        << report;
    EXPECT_NE(report.find("  Response time (36 answers): min "), std::string::npos) << report;
    EXPECT_NE(report.find(", no answer\n"), std::string::npos) << report;
    EXPECT_NE(report.find(", answer's CRC bad\n"), std::string::npos) << report;
}

// The answers reach the link's watcher (the panes, the capture file, the RX log) once each,
// as the link read them.
TEST(LinkTestOnLink, EachAnswerReachesTheLinksWatcherOnce)
{
    PtyPair pty;
    putFile("porvik.ini", "[Ports]\nCOM3=" + pty.slavePath() + "\n");
    ScriptedDialogs boxes;
    FakeSettings settings;
    SerialLink link(settings);
    ASSERT_TRUE(link.openPort());
    struct Received final : LinkEvents
    {
        void received(const ShortString &chunk, const ReceiveStamp &) override { bytes += chunk; }
        std::string bytes;
    } watcher;
    link.setEvents(&watcher);
    PtyFarEnd farEnd(pty, 4, [](uint64_t, const std::string &) {
        std::this_thread::sleep_for(20ms);
        return Answer::with("ANSWER");
    });

    const RequestRun requests(link, 5, 4, false, 500ms);
    const LinkTestRun &run = requests.run;
    link.setEvents(nullptr);

    EXPECT_EQ(run.figures().answered, 5u);
    for (const FailedFrame &failed : run.failedFrames())
        ADD_FAILURE() << "frame " << failed.number << " answered " << failed.result.answer;
    std::string expected;
    for (int i = 0; i < 5; ++i)
        expected += "ANSWER";
    EXPECT_EQ(watcher.bytes, expected);
}

// A simulated device behind a pty answers each request a known time after it read it. The pty
// has no line, so the response times are taken from the end of the write to the start of the
// read: at any baud rate they are that delay and the threads' wake-up, and the report says how
// they were taken.
struct PtyAnswerCase
{
    const char *name;
    int baud;
    std::chrono::milliseconds delay;
};

void PrintTo(const PtyAnswerCase &c, std::ostream *os)
{
    *os << c.name;
}

class AnswersOnAPty : public testing::TestWithParam<PtyAnswerCase>
{
};

TEST_P(AnswersOnAPty, AreTimedFromTheWriteToTheReadAsTheFarEndWaited)
{
    const PtyAnswerCase &c = GetParam();
    PtyPair pty;
    putFile("porvik.ini", "[Ports]\nCOM3=" + pty.slavePath() + "\n");
    ScriptedDialogs boxes;
    FakeSettings settings;
    settings.baudRate = c.baud;
    SerialLink link(settings);
    ASSERT_TRUE(link.openPort());
    // What the far end really held each answer back: a loaded machine oversleeps.
    std::mutex heldMutex;
    std::vector<std::chrono::steady_clock::duration> held;
    PtyFarEnd farEnd(pty, 8, [&](uint64_t, const std::string &heard) {
        const auto readAt = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(c.delay);
        const std::lock_guard lock(heldMutex);
        held.push_back(std::chrono::steady_clock::now() - readAt);
        return Answer::with(withModbusCrc(std::string("\x11\x03\x02", 3) + heard.substr(0, 2)));
    });

    const RequestRun requests(link, 30, 6, true, 200ms);
    const LinkTestFigures f = requests.run.figures();
    ASSERT_EQ(f.answered, 30u);
    EXPECT_EQ(f.badCrc, 0u);
    EXPECT_EQ(f.responsesWithoutLine, 30u);
    // The far end held each answer back after it read the request, which the write had already
    // put there; the read starts as the answer comes. Line times taken off would put a 9600
    // baud answer 15 ms early, a 115200 baud one 1.5 ms early. Medians, as a thread preempted
    // between its write and the stamp after it can make one frame look early by a time slice.
    std::chrono::steady_clock::duration heldMedian;
    {
        const std::lock_guard lock(heldMutex);
        ASSERT_EQ(held.size(), 30u);
        std::sort(held.begin(), held.end());
        heldMedian = held[held.size() / 2];
    }
    EXPECT_GE(f.response.median, heldMedian - 500us);
    EXPECT_LT(f.response.median, heldMedian + 20ms);
    const std::string report = linkTestReport({ 3, pty.slavePath(), c.baud }, requests.run, "");
    EXPECT_NE(report.find("  Response times taken from the end of the write to the start of the "
                          "read that brought the answer (the device has no line: a pty or "
                          "loop://)\n"),
              std::string::npos)
        << report;
}

INSTANTIATE_TEST_SUITE_P(LinkTestOnLink, AnswersOnAPty,
                         testing::Values(PtyAnswerCase { "At9600After20ms", 9600, 20ms },
                                         PtyAnswerCase { "At115200After20ms", 115200, 20ms },
                                         PtyAnswerCase { "At115200After5ms", 115200, 5ms }),
                         [](const auto &test) { return std::string(test.param.name); });

// The link on a thread of its own, as the program runs it: the window spins an event loop while
// a frame is out, and a dialog opened from that loop (Save report, the keypad, a box) holds it
// until the dialog closes, though the frame has long ended.
class ThreadedLinkHost final : public LinkHost
{
public:
    explicit ThreadedLinkHost(SerialLink &link)
        : m_link(link)
    {
    }
    bool runOnLink(const Step &step) override
    {
        QEventLoop loop;
        const auto started = std::chrono::steady_clock::now();
        if (onFrame)
            QTimer::singleShot(0, &loop, [this, n = ++m_frames] { onFrame(n); });
        stepDone = false;
        std::thread linkSide([&] {
            step(m_link);
            stepDone = true;
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        loop.exec();
        linkSide.join();
        inFrames += std::chrono::steady_clock::now() - started;
        return true;
    }
    void cancelWaits() override { }
    bool linkOpen() const override { return m_link.isOpen(); }
    int portNumber() const override { return m_link.settings().port(); }

    std::function<void(uint64_t frame)> onFrame; // runs in the frame's event loop
    std::chrono::steady_clock::duration inFrames {}; // in runOnLink, all frames
    std::atomic<bool> stepDone { false }; // the frame's step has run on the link's side

private:
    SerialLink &m_link;
    uint64_t m_frames = 0;
};

TEST(LinkTestOnLink, ADialogOpenWhileAFrameIsOutIsShownAsHeldAndLeftOutOfTheRunsTime)
{
    EchoingLink line("loop://");
    ASSERT_TRUE(line.opened);
    ThreadedLinkHost host(line.link);
    std::chrono::steady_clock::duration dialogOpen {};
    host.onFrame = [&](uint64_t n) {
        if (n != 3)
            return;
        // Opened while the frame is out, it stays open past the frame's end.
        while (!host.stepDone)
            std::this_thread::sleep_for(1ms);
        QDialog dialog;
        QTimer::singleShot(400ms, &dialog, &QDialog::accept);
        const auto opened = std::chrono::steady_clock::now();
        dialog.exec();
        dialogOpen = std::chrono::steady_clock::now() - opened;
    };
    LinkFrameSender sender(host);
    FakeInputs inputs;
    LinkTestWindow window(sender, inputs);
    window.findChild<QSpinBox *>("SpinCount")->setValue(20);
    window.show();
    const auto started = std::chrono::steady_clock::now();
    QTest::mouseClick(window.findChild<QPushButton *>("ButtonStart"), Qt::LeftButton);
    ASSERT_TRUE(porvik::test::waitForEnd(window));
    const auto wall = std::chrono::steady_clock::now() - started;

    const LinkTestFigures f = window.run()->figures();
    EXPECT_EQ(f.framesSent, 20u);
    EXPECT_EQ(f.echoOk, 20u);
    // The frame had ended when the dialog opened; its result waited for the dialog's close.
    ASSERT_GE(dialogOpen, 400ms);
    EXPECT_LE(f.held, host.inFrames);
    EXPECT_GE(f.held, dialogOpen);
    EXPECT_LE(f.elapsed + f.held, wall);
    EXPECT_DOUBLE_EQ(f.framesPerSecond, 20.0 / std::chrono::duration<double>(f.elapsed).count());
    const QString shown = window.findChild<QLabel *>("FigureHeld")->text();
    EXPECT_EQ(
        shown,
        QString::fromLatin1(fixedText(std::chrono::duration<double>(f.held).count(), 1) + " s"));
    const std::string report = linkTestReport({}, *window.run(), "");
    EXPECT_NE(report.find("  Held by a dialog (not in the elapsed time or the rates): "
                          + fixedText(std::chrono::duration<double>(f.held).count(), 3) + " s\n"),
              std::string::npos)
        << report;
}

} // namespace
