/*
 * Tests that turn a finished link test run into text: the full report, the one-line summary, the
 * live figures line and the JSON. They also cover the helpers for numbers, spans and hex dumps,
 * and the note shown for devices that send faster than their baud rate allows. Most tests first
 * drive a LinkTestRun to its end against the fake far end on a manual clock. They then read that
 * one run through several of these functions, so the same figures are checked in every form.
 */
#include "linktest/link_test_json.h"
#include "linktest/link_test_report.h"
#include "linktest/link_test_run.h"
#include "linktest_fakes.h"
#include "log/entry_format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <optional>
#include <ostream>

using namespace std::chrono_literals;
using porvik::FrameResult;
using porvik::LinkSettingsSummary;
using porvik::LinkTestConfig;
using porvik::LinkTestRun;
using porvik::PayloadKind;
using porvik::RunLimit;
using porvik::test::FakeFarEnd;
using porvik::test::ManualClock;

namespace {

// Port 3 makes the report name COM3. Only the wait-send-chars flag varies, because with it off the
// report adds a warning about that setting.
LinkSettingsSummary settings(bool waitSendChars)
{
    LinkSettingsSummary s;
    s.port = 3;
    s.device = "/dev/ttyUSB0";
    s.baud = 19200;
    s.setRtsBefore = true;
    s.clearRtsAfter = true;
    s.waitTxEmpty = true;
    s.waitSendChars = waitSendChars;
    return s;
}

// Overlapping matches count too, since each search restarts one character after the last hit. An
// empty text gives 0.
std::size_t occurrences(const std::string &text, const std::string &what)
{
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// 200 frames of 00 01 02 03, 04 05 06 07, …; the first 150 come back with their first byte
// inverted.
class Report : public testing::Test
{
protected:
    void SetUp() override
    {
        // Inverting the first byte flips all 8 of its bits. Each of the 150 faulty frames
        // therefore adds one byte and eight bits in error: 150 bytes and 1200 bits in all, and a
        // frame error rate of 150 / 200 = 75 %.
        farEnd.fault = [](uint64_t n, FrameResult &r) {
            if (n <= 150)
                r.echo[0] = char(~r.echo[0]);
            // The driver counted a framing error in each of the first three frames, and an
            // overrun pair and a break in the last.
            if (n <= 3)
                r.lineErrors = { 1, 0, 0, 0, 0 };
            // The line error arrays run frame, parity, overrun, break, buffer overrun, as the
            // expected report line shows. Summed over the run they give frame 3, overrun 2 and
            // break 1.
            if (n == 200)
                r.lineErrors = { 0, 0, 2, 1, 0 };
        };
        LinkTestConfig config;
        config.payload = PayloadKind::Counting;
        config.length = 4;
        config.count = 200;
        config.interval = 20ms;
        run = std::make_unique<LinkTestRun>(config, farEnd, clock);
        // Each step sends one frame and returns false once the 200th is done, so no delay is added
        // after the last frame and the clock holds 199 intervals of 20 ms plus each frame's own
        // time.
        while (run->step())
            clock.t += run->nextDelay();
    }

    ManualClock clock;
    FakeFarEnd farEnd { &clock };
    std::unique_ptr<LinkTestRun> run;
};

TEST_F(Report, ListsSettingsFiguresAndTheFirstHundredFailingFramesWithBothDumps)
{
    // The text after "Started:" is printed as given; an empty one drops the line, as the
    // unverified-run test checks.
    const std::string r = porvik::linkTestReport(settings(true), *run, "2025-01-02 03:04:05");
    // The counting pattern runs on across frames and wraps at 256, so frame 65 starts at byte 64 ×
    // 4 = 256 and again sends 00 01 02 03. The fake's frame times of 1000 + n % 100 µs give each
    // value from 1000 to 1099 µs twice over 200 frames. The nearest-rank median is then the 100th
    // value, 1049 µs, and the 99th percentile the 198th, 1098 µs.
    for (const char *line :
         { "Started: 2025-01-02 03:04:05\n",
           "  Port: COM3\n",
           "  Device: /dev/ttyUSB0\n",
           "  Baud: 19200\n",
           "  Set DTR before: off\n",
           "  Set RTS before: on\n",
           "  Clear DTR after: off\n",
           "  Clear RTS after: on\n",
           "  SetPriority TC: off\n",
           "  Wait TX Empty: on\n",
           "  Wait send chars: on\n",
           "  Frames: counting pattern, 4 bytes\n",
           "  Limit: 200 frames\n",
           "  Interval: 20 ms\n",
           "  Ended: count reached\n",
           "  Frames sent: 200\n",
           "  Echo OK: 50\n",
           "  Echo mismatch: 150\n",
           "  Echo timed out: 0\n",
           "  Bytes sent: 800\n",
           "  Bytes in error: 150\n",
           "  Bits in error: 1200\n",
           "  Line errors: frame 3, parity 0, overrun 2, break 1, buffer overrun 0\n",
           "  Frame error rate: 75.000 %\n",
           "  Round trip (200 frames): min 1.000 ms, median 1.049 ms, 99th percentile "
           "1.098 ms, max 1.099 ms\n",
           "Failing frames: the first 100 of 150\n",
           "  Frame 1: echo mismatch, 1 byte in error (8 bits)\n    sent: 00 01 02 03\n"
           "    echo: FF 01 02 03\n",
           "  Frame 65: echo mismatch, 1 byte in error (8 bits)\n    sent: 00 01 02 03\n"
           "    echo: FF 01 02 03\n" })
        EXPECT_NE(r.find(line), std::string::npos) << "missing: " << line << "\nin:\n" << r;
    // Only the first 100 failing frames are listed, each with a sent and an echo dump. Frames 1 to
    // 100 appear and frame 101 does not, though 150 failed.
    EXPECT_EQ(occurrences(r, "    sent: "), 100u);
    EXPECT_EQ(occurrences(r, "    echo: "), 100u);
    EXPECT_NE(r.find("  Frame 100: "), std::string::npos);
    EXPECT_EQ(r.find("  Frame 101: "), std::string::npos);
    // With waitSendChars on, the warning about it is absent.
    EXPECT_EQ(r.find("is off"), std::string::npos);
    // The JSON takes the same settings and run; its line errors sit in a nested object with the
    // same five counts as the report line.
    const std::string json = porvik::linkTestJson(settings(true), *run, "", std::nullopt);
    EXPECT_NE(json.find("\"lineErrors\": {\n      \"frame\": 3,\n      \"parity\": 0,\n      "
                        "\"overrun\": 2,\n      \"break\": 1,\n      \"bufferOverrun\": 0\n    }"),
              std::string::npos)
        << json;
}

TEST_F(Report, SummaryIsOneLineWithTheVerdictsAndWhyTheRunEnded)
{
    // The summary's 4.2 s is 199 × 20 ms = 3.98 s of intervals plus 209 900 µs of frame time, 4.19
    // s rounded to one decimal.
    const std::string s = porvik::linkTestSummary(settings(true), *run);
    EXPECT_EQ(s.find('\n'), std::string::npos);
    EXPECT_EQ(s,
              "Link test on COM3, count reached: 200 frames, 50 echo OK, 0 re-aligned, "
              "150 mismatch, 0 timed out, 0 short writes; 150 of 800 bytes in error; frame "
              "error rate 75.000 %; round trip median 1.049 ms, 99% 1.098 ms; 4.2 s");
    EXPECT_EQ(porvik::liveFiguresText(run->figures()),
              "Link test: 200 frames, 150 failed (75.000 %), round trip median 1.049 ms");

    // A device named directly has no port number: the device stands in its place.
    LinkSettingsSummary direct = settings(true);
    // Port 0 means no port number, so the summary and report fall back to the device path instead
    // of printing COM0.
    direct.port = 0;
    EXPECT_TRUE(porvik::linkTestSummary(direct, *run).starts_with("Link test on /dev/ttyUSB0, "));
    const std::string r = porvik::linkTestReport(direct, *run, "");
    EXPECT_EQ(r.find("COM0"), std::string::npos) << r;
    EXPECT_NE(r.find("  Device: /dev/ttyUSB0\n"), std::string::npos) << r;
}

TEST(ReportText, UnverifiedRunCarriesTheWarningAndTheSeed)
{
    ManualClock clock;
    FakeFarEnd farEnd(&clock);
    // With the echo check off no frame is judged: both frames count as not verified and none is
    // timed, so the round trip line says no echo came back whole.
    farEnd.echoCheck = false;
    farEnd.fault = [](uint64_t n, FrameResult &r) {
        // Frame 2 writes only 1 of its 3 bytes, and its entry in the frame list names the short
        // write beside the not-verified verdict.
        if (n == 2)
            r.written = 1;
    };
    LinkTestConfig config;
    config.payload = PayloadKind::Random;
    config.length = 3;
    config.seed = 987654321;
    config.limit = RunLimit::Duration;
    config.duration = 90s;
    LinkTestRun run(config, farEnd, clock);
    run.step();
    run.step();
    // Stop after two frames ends the run as stopped by the user, and the 90 s duration prints as 1
    // min 30 s.
    run.stop();
    const std::string r = porvik::linkTestReport(settings(false), run, "");
    for (const char *line :
         { "  Wait send chars: off\n", "  \"Wait send chars\" is off",
           "random bytes, 3 bytes, seed 987654321\n", "  Limit: 1 min 30 s\n",
           "  Ended: stopped by user\n", "  Not verified: 2\n",
           "  Round trip: no echo came back whole\n",
           "  Frame 2: not verified, short write: 1 of 3 bytes\n", "    echo: (not read back)\n" })
        EXPECT_NE(r.find(line), std::string::npos) << "missing: " << line << "\nin:\n" << r;
    EXPECT_EQ(r.find("Started:"), std::string::npos);
    EXPECT_NE(porvik::linkTestSummary(settings(false), run).find("2 not verified"),
              std::string::npos);
}

// A line at `baud` carries baud / 10 bytes a second. The note is due only when bytesSent exceeds
// that rate times elapsed plus 8192 bytes of buffering, as the cases below trace.
struct PacingCase
{
    const char *name;
    int baud;
    uint64_t bytesSent;
    std::chrono::nanoseconds elapsed;
    bool outpaces;
};

// Prints only the case name, so gtest shows it in place of the struct's raw bytes.
void PrintTo(const PacingCase &c, std::ostream *os)
{
    *os << c.name;
}

class Pacing : public testing::TestWithParam<PacingCase>
{
};

// A line at 9600 baud carries 960 bytes a second; the kernel and an adapter may take 8 KiB
// ahead of it.
TEST_P(Pacing, TheNoteComesOnlyWhenNoLineCouldHaveCarriedTheBytes)
{
    const PacingCase &c = GetParam();
    porvik::LinkTestFigures f;
    f.bytesSent = c.bytesSent;
    f.elapsed = c.elapsed;
    EXPECT_EQ(porvik::outpacesTheLine(f, c.baud), c.outpaces);
}

// 960 + 8192 bytes in 1 s at 9600 is just reachable, and one byte more is not. At 115 200 baud, 11
// 520 bytes a second over 10 s is exactly 115 200, within the limit even before buffers. With no
// elapsed time the buffers alone allow 8192. Baud 0 gives no rate to compare, so no note.
INSTANTIATE_TEST_SUITE_P(
    ReportText, Pacing,
    testing::Values(PacingCase { "AtTheLineRatePlusBuffers", 9600, 960 + 8192, 1s, false },
                    PacingCase { "OneByteBeyond", 9600, 960 + 8193, 1s, true },
                    PacingCase { "LoopbackAsMeasured", 9600, 173'083, 1s, true },
                    PacingCase { "FastLineFullyUsed", 115200, 115'200, 10s, false },
                    PacingCase { "BuffersFilledAtOnce", 9600, 8192, 0s, false },
                    PacingCase { "NoRateKnown", 0, 1'000'000, 1s, false }),
    [](const testing::TestParamInfo<PacingCase> &p) { return std::string(p.param.name); });

TEST(ReportText, ARunFasterThanItsLineSaysSoInReportAndJson)
{
    // 20 000 frames of 16 bytes, 1 ms each: 320 000 bytes in about 20 s.
    ManualClock clock;
    FakeFarEnd farEnd(&clock);
    LinkTestConfig config;
    config.payload = PayloadKind::Counting;
    config.length = 16;
    config.count = 20'000;
    LinkTestRun run(config, farEnd, clock);
    // The loop adds no delay between frames, so only the frames' own time of 1000 + n % 100 µs
    // moves the clock: about 21 s for 20 000 frames.
    while (run.step()) { }
    const std::string note = "  Note: this device does not pace bytes at 9600 baud (a pty or "
                             "loopback); figures describe the program, not a line\n";

    LinkSettingsSummary slow = settings(true);
    slow.baud = 9600;
    // At 9600 baud, about 21 s allows 960 × 21 + 8192, about 28 000 bytes, far under 320 000. The
    // note therefore appears, and the JSON carries the line's rate and the flag.
    EXPECT_NE(porvik::linkTestReport(slow, run, "").find(note), std::string::npos);
    std::string json = porvik::linkTestJson(slow, run, "", std::nullopt);
    EXPECT_NE(json.find("\"lineBytesPerSecond\": 960"), std::string::npos) << json;
    EXPECT_NE(json.find("\"unpacedDevice\": true"), std::string::npos) << json;

    // At 1 Mbaud a line carries 100 000 bytes a second: these figures could be a line's.
    LinkSettingsSummary fast = settings(true);
    fast.baud = 1'000'000;
    // 100 000 bytes a second over about 21 s is about 2.1 million bytes, above the 320 000 sent,
    // so there is no note and the flag is false.
    EXPECT_EQ(porvik::linkTestReport(fast, run, "").find("Note:"), std::string::npos);
    json = porvik::linkTestJson(fast, run, "", std::nullopt);
    EXPECT_NE(json.find("\"unpacedDevice\": false"), std::string::npos) << json;
}

TEST(ReportText, NumbersKeepTheirPointInAGermanLocale)
{
    // Qt sets the C locale from the environment; a German one must not turn "." into ",".
    const std::string old = std::setlocale(LC_NUMERIC, nullptr);
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    // EXPECT rather than ASSERT lets the restore below run even when a check fails.
    EXPECT_EQ(porvik::fixedText(1234.5, 3), "1234.500");
    EXPECT_EQ(porvik::millisecondsText(1500us), "1.500 ms");
    std::setlocale(LC_NUMERIC, old.c_str());
}

TEST(ReportText, SpansAndDumps)
{
    EXPECT_EQ(porvik::spanText(200ms), "1 s"); // time left rounds up
    EXPECT_EQ(porvik::spanText(45s), "45 s");
    // 125 s pads its 5 s to "05". For 3725 s, which is 1 h 2 min 5 s, spans of an hour or more
    // drop the seconds and pad the minutes to two digits.
    EXPECT_EQ(porvik::spanText(125s), "2 min 05 s");
    EXPECT_EQ(porvik::spanText(3725s), "1 h 02 min");
    // Bytes print as uppercase two-digit hex separated by single spaces, none trailing; empty
    // input gives empty text.
    EXPECT_EQ(porvik::hexBytes(std::string("\x00\x0D\xAB\xFF", 4)), "00 0D AB FF");
    EXPECT_EQ(porvik::hexBytes({}), "");
}

} // namespace
