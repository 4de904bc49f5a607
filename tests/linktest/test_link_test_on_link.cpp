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

#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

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
    std::unique_ptr<PtyFarEnd> farEnd;
    if (!c.loopback)
        farEnd = std::make_unique<PtyFarEnd>(pty, kFrameLength, c.respond);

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

    // Each round trip is a real time, from the send's start to the echo's last byte.
    EXPECT_EQ(f.roundTrip.count, c.timed);
    EXPECT_GT(f.roundTrip.min.count(), 0);
    EXPECT_LE(f.roundTrip.min, f.roundTrip.median);
    EXPECT_LE(f.roundTrip.median, f.roundTrip.p99);
    EXPECT_LE(f.roundTrip.p99, f.roundTrip.max);
    EXPECT_LT(f.roundTrip.max, 540ms); // a whole echo comes before the read's time-out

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

    DirectLinkHost host(link);
    LinkFrameSender sender(host);
    LinkTestConfig config;
    config.payload = PayloadKind::Counting;
    config.length = 6;
    config.count = 40;
    config.appendCrc = true;
    config.requestResponse = true;
    config.responseTimeout = 150ms;
    LinkTestRun run(config, sender);
    while (run.step()) { }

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

    DirectLinkHost host(link);
    LinkFrameSender sender(host);
    LinkTestConfig config;
    config.length = 4;
    config.count = 5;
    config.requestResponse = true;
    config.responseTimeout = 500ms;
    LinkTestRun run(config, sender);
    while (run.step()) { }
    link.setEvents(nullptr);

    EXPECT_EQ(run.figures().answered, 5u);
    for (const FailedFrame &failed : run.failedFrames())
        ADD_FAILURE() << "frame " << failed.number << " answered " << failed.result.answer;
    std::string expected;
    for (int i = 0; i < 5; ++i)
        expected += "ANSWER";
    EXPECT_EQ(watcher.bytes, expected);
}

} // namespace
