/*
 * Tests the link test window by driving its named controls as a user would, over a fake far end
 * and fake inputs. The fixture hooks the fake's per-frame callback to count frames sent with no
 * event-loop pass between them. It also records each finish summary, the final figures and the
 * number of live figure updates. Parameterized cases check how a run ends (count reached, user
 * stop, device lost, port closed) and which starts are refused with what state text. Further tests
 * cover warnings, geometry under other fonts, and saving the report through a replaceable file
 * asker. Runs end through waitForEnd, which spins a real event loop until the window stops
 * running.
 */
#include "linktest/link_test_inputs.h"
#include "linktest/link_test_run.h"
#include "linktest/link_test_window.h"
#include "linktest/report_file_dialog.h"
#include "linktest_fakes.h"
#include "support/files.h"
#include "support/font_variants.h"
#include "support/scripted_dialogs.h"
#include "window_fakes.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

using namespace std::chrono_literals;
using porvik::FrameResult;
using porvik::LinkTestFigures;
using porvik::LinkTestWindow;
using porvik::StopReason;
using porvik::test::FakeFarEnd;
using porvik::test::FakeInputs;
using porvik::test::waitForEnd;

namespace {

// Looks a widget up by type and object name; when none matches it records a non-fatal failure
// naming the control and returns null, so the test goes on.
template<typename T> T *child(const QWidget &window, const char *name)
{
    T *w = window.findChild<T *>(QString::fromLatin1(name));
    if (!w)
        ADD_FAILURE() << "no control " << name;
    return w;
}

// Gives an empty string when the label is absent, so the comparison that follows fails rather than
// reading through null.
std::string text(const QWidget &window, const char *name)
{
    const QLabel *label = child<QLabel>(window, name);
    return label ? label->text().toStdString() : std::string();
}

// A window over a fake far end that notes, at every frame, whether the event loop ran
// since the previous frame: each frame queues a call, and the next frame looks whether it
// has been delivered.
class Window : public testing::Test
{
protected:
    Window()
    {
        // At frame n the queued call from frame n-1 should already have set delivered to n-1; if
        // it has not, both frames ran in one event-loop pass. Example: frames 1 and 2 sent back to
        // back leave delivered at 0, not 1, so the count rises. Frame 1 has no predecessor and is
        // skipped.
        farEnd.onFrame = [this](uint64_t n) {
            if (n > 1 && delivered != n - 1)
                ++framesWithoutEventLoop;
            // The window as context: a call still queued when the test ends goes with it.
            QMetaObject::invokeMethod(
                &window, [this, n] { delivered = n; }, Qt::QueuedConnection);
            // A test's own hook runs after the bookkeeping, so it can act on frame n (stop, close
            // the port) without disturbing the count.
            if (onFrame)
                onFrame(n);
        };
        // Each finish appends one summary, so the size of summaries tells how many times the run
        // finished.
        window.setFinishedHandler([this](const std::string &s, const LinkTestFigures &f) {
            summaries.push_back(s);
            finalFigures = f;
        });
        window.setFiguresHandler([this](const LinkTestFigures &) { ++liveUpdates; });
    }

    // Picks a mode by its radio's object name and sets the number of frames to send.
    void choose(const char *radio, int count)
    {
        child<QRadioButton>(window, radio)->setChecked(true);
        child<QSpinBox>(window, "SpinCount")->setValue(count);
    }
    // A real mouse click through QTest, so a disabled button does not respond, as for a user.
    void click(const char *button)
    {
        QTest::mouseClick(child<QPushButton>(window, button), Qt::LeftButton);
    }

    // Declared before window, so both are built before it and destroyed after it; the window is
    // given them in its constructor.
    FakeFarEnd farEnd;
    FakeInputs inputs;
    LinkTestWindow window { farEnd, inputs };
    // Number of the latest frame whose queued call has run.
    uint64_t delivered = 0;
    // Frames found sent in the same event-loop pass as the frame before them.
    int framesWithoutEventLoop = 0;
    std::function<void(uint64_t)> onFrame;
    std::vector<std::string> summaries;
    LinkTestFigures finalFigures;
    int liveUpdates = 0;
};

// ---------------------------------------------------------------- how a run ends

struct EndCase
{
    const char *name;
    // Edits a frame's result, given its number; nullptr in two of the cases below.
    std::function<void(uint64_t frame, FrameResult &r)> fault;
    uint64_t stopAt; // a Stop click is queued during this frame; 0: none
    uint64_t maxFrames; // frames the run may send at most
    // Compared with the run's stopReason once it has ended.
    StopReason reason;
    // The exact LabelState text expected at the end.
    const char *state;
    uint64_t closeAfter = 0; // the port is closed after this frame; 0: never
};

// Lets gtest print a case by its name.
void PrintTo(const EndCase &c, std::ostream *os)
{
    *os << c.name;
}

class RunEnds : public Window, public testing::WithParamInterface<EndCase>
{
};

TEST_P(RunEnds, OneFramePerTimerEventUntilTheRunEndsAndSaysWhy)
{
    const EndCase &c = GetParam();
    farEnd.fault = c.fault;
    // No case sets both closeAfter and stopAt; if one did, the stopAt hook below would replace
    // this one.
    if (c.closeAfter)
        onFrame = [this, &c](uint64_t n) {
            if (n == c.closeAfter)
                farEnd.notReady = "COM3 is not open.";
        };
    if (c.stopAt)
        onFrame = [this, &c](uint64_t n) {
            if (n == c.stopAt)
                QMetaObject::invokeMethod(child<QPushButton>(window, "ButtonStop"), "click",
                                          Qt::QueuedConnection);
        };
    choose("RadioCounting", 300);
    window.show();
    click("ButtonStart");
    // Start begins the run within the click, before any event is processed.
    ASSERT_TRUE(window.running());
    EXPECT_FALSE(child<QPushButton>(window, "ButtonStart")->isEnabled());
    // waitForEnd gives up after 20 s and returns false, which ends the test here.
    ASSERT_TRUE(waitForEnd(window));

    EXPECT_EQ(framesWithoutEventLoop, 0);
    EXPECT_LE(farEnd.frames, c.maxFrames);
    // With a Stop queued during frame s the run sends at least s frames, otherwise at least
    // maxFrames. Example StopOnASilentFarEnd: min(6, 5) = 5, so 5 or 6 frames, since the queued
    // click may land after one more frame.
    EXPECT_GE(farEnd.frames, std::min<uint64_t>(c.maxFrames, c.stopAt ? c.stopAt : c.maxFrames));
    EXPECT_EQ(window.run()->stopReason(), c.reason);
    EXPECT_EQ(text(window, "LabelState"), c.state);
    EXPECT_EQ(text(window, "FigureFramesSent"), std::to_string(farEnd.frames));
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_NE(summaries[0].find(porvik::stopReasonText(c.reason)), std::string::npos);
    EXPECT_EQ(finalFigures.framesSent, farEnd.frames);
    EXPECT_TRUE(child<QPushButton>(window, "ButtonStart")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(window, "ButtonStop")->isEnabled());
    // A run that reached its goal shows a full bar; one ended before it shows none, never
    // a bar part-way beside "Time left: 0 s".
    const QProgressBar *bar = child<QProgressBar>(window, "ProgressRun");
    if (c.reason == StopReason::CountReached) {
        EXPECT_EQ(bar->value(), bar->maximum());
        EXPECT_EQ(text(window, "LabelTimeLeft"), "Time left: 0 s");
    } else {
        // QProgressBar::reset sets the value to minimum() - 1, so a value below the minimum means
        // the bar shows nothing.
        EXPECT_LT(bar->value(), bar->minimum()) << "the bar still shows " << bar->value();
        EXPECT_EQ(text(window, "LabelTimeLeft"), "Time left: -");
    }

    // Nothing more goes out once the run has ended.
    const uint64_t sent = farEnd.frames;
    // qWait processes events for 50 ms; an unchanged count shows no frame timer is still running.
    QTest::qWait(50);
    EXPECT_EQ(farEnd.frames, sent);
}

// Every frame goes unanswered and takes at least 5 ms, so the Stop queued at frame 5 arrives while
// the run is still going.
void silentAndSlow(uint64_t, FrameResult &r)
{
    r.echo.clear();
    std::this_thread::sleep_for(5ms); // the read waits for its time-out
}

// Only frame 7 reports the device lost, with nothing written and no echo; the run must end there,
// so maxFrames is 7.
void lostAt7(uint64_t n, FrameResult &r)
{
    if (n == 7) {
        r.deviceLost = true;
        r.written = 0;
        r.echo.clear();
    }
}

// In PortClosedUnderTheRun the port closes after frame 9 and maxFrames is 9, so frame 10 is never
// sent.
INSTANTIATE_TEST_SUITE_P(
    LinkTest, RunEnds,
    testing::Values(EndCase { "CountReached", nullptr, 0, 300, StopReason::CountReached,
                              "Finished: count reached." },
                    EndCase { "StopOnASilentFarEnd", silentAndSlow, 5, 6, StopReason::StoppedByUser,
                              "Finished: stopped by user." },
                    EndCase { "DeviceLost", lostAt7, 0, 7, StopReason::DeviceLost,
                              "Finished: device lost." },
                    EndCase { "PortClosedUnderTheRun", nullptr, 0, 9, StopReason::PortClosed,
                              "Finished: port closed. COM3 is not open.", 9 }),
    [](const auto &test) { return std::string(test.param.name); });

// stop() called from inside frame 3 must end the run with exactly 3 frames and call the finished
// handler just once.
TEST_F(Window, StopFromInsideAFrameFinishesTheRunOnce)
{
    // As when a box shown during the send runs the event loop and the user presses Stop.
    onFrame = [this](uint64_t n) {
        if (n == 3)
            window.stop();
    };
    choose("RadioCounting", 100);
    click("ButtonStart");
    ASSERT_TRUE(waitForEnd(window));
    EXPECT_EQ(farEnd.frames, 3u);
    EXPECT_EQ(window.run()->stopReason(), StopReason::StoppedByUser);
    EXPECT_EQ(summaries.size(), 1u);
}

// With no echo for any of 40 frames, all count as timed out, none as ok, and no round trip exists
// for a median.
TEST_F(Window, SilentFarEndCountsEveryFrameAsTimedOut)
{
    farEnd.fault = [](uint64_t, FrameResult &r) {
        r.echo.clear();
    };
    choose("RadioCounting", 40);
    click("ButtonStart");
    ASSERT_TRUE(waitForEnd(window));
    EXPECT_EQ(text(window, "FigureTimedOut"), "40");
    EXPECT_EQ(text(window, "FigureEchoOk"), "0");
    EXPECT_EQ(text(window, "FigureRoundTripMedian"), "-");
    EXPECT_EQ(text(window, "FigureErrorRate"), "100.000 %");
}

// Each frame takes at least 2 ms, so 250 frames span several figure intervals. The update count is
// bounded by elapsed time over kFiguresIntervalMs plus two spare, so one update per frame would
// exceed it.
TEST_F(Window, LiveFiguresFollowTheirTimerNotTheFrames)
{
    farEnd.fault = [](uint64_t, FrameResult &) {
        std::this_thread::sleep_for(2ms);
    };
    choose("RadioCounting", 250);
    const auto start = std::chrono::steady_clock::now();
    click("ButtonStart");
    ASSERT_TRUE(waitForEnd(window));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    EXPECT_GE(liveUpdates, 1);
    EXPECT_LE(liveUpdates, ms / LinkTestWindow::kFiguresIntervalMs + 2) << ms << " ms";
    EXPECT_EQ(child<QProgressBar>(window, "ProgressRun")->value(),
              child<QProgressBar>(window, "ProgressRun")->maximum());
    EXPECT_EQ(text(window, "LabelTimeLeft"), "Time left: 0 s");
}

TEST_F(Window, TextLineFramesCarryItsBytesAndIntervalSpacesThem)
{
    // The byte 0xE4 lies outside ASCII; the sent frames must still equal the line's bytes exactly.
    inputs.text = "Kissa\xE4";
    choose("RadioText", 4);
    child<QSpinBox>(window, "SpinInterval")->setValue(30);
    const auto start = std::chrono::steady_clock::now();
    click("ButtonStart");
    ASSERT_TRUE(waitForEnd(window));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms); // three gaps between four frames
    EXPECT_EQ(farEnd.sentFrames, std::vector<std::string>(4, "Kissa\xE4"));
}

// ---------------------------------------------------------------- refusals and warnings

struct RefusalCase
{
    const char *name;
    const char *radio;
    // Arranges the failure on the fakes before Start is clicked.
    std::function<void(FakeFarEnd &, FakeInputs &)> setUp;
    const char *state;
};

void PrintTo(const RefusalCase &c, std::ostream *os)
{
    *os << c.name;
}

class StartRefused : public Window, public testing::WithParamInterface<RefusalCase>
{
};

// A refused start leaves no run. The 20 ms wait lets any timer fire, and the frame count must
// still be zero. Save Report stays disabled since there is nothing to report.
TEST_P(StartRefused, NothingIsSentAndTheWindowSaysWhy)
{
    GetParam().setUp(farEnd, inputs);
    child<QRadioButton>(window, GetParam().radio)->setChecked(true);
    click("ButtonStart");
    EXPECT_FALSE(window.running());
    EXPECT_EQ(window.run(), nullptr);
    QTest::qWait(20);
    EXPECT_EQ(farEnd.frames, 0u);
    EXPECT_EQ(text(window, "LabelState"), GetParam().state);
    EXPECT_FALSE(child<QPushButton>(window, "ButtonSaveReport")->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    LinkTest, StartRefused,
    testing::Values(RefusalCase { "PortNotOpen", "RadioCounting",
                                  [](FakeFarEnd &f, FakeInputs &) {
                                      f.notReady = "COM3 is not open.";
                                  },
                                  "COM3 is not open." },
                    RefusalCase { "HexLineDoesNotParse", "RadioHex",
                                  [](FakeFarEnd &, FakeInputs &i) {
                                      i.hexError = "'$4G' is not a valid integer value";
                                  },
                                  "'$4G' is not a valid integer value" },
                    RefusalCase { "EmptyTextLine", "RadioText",
                                  [](FakeFarEnd &, FakeInputs &i) { i.text.clear(); },
                                  "The text line is empty." }),
    [](const auto &test) { return std::string(test.param.name); });

// The warning is checked at show; refreshSettings rereads the inputs and hides it once the setting
// is back on.
TEST_F(Window, WarnsWhileWaitSendCharsIsOff)
{
    inputs.settings.waitSendChars = false;
    window.show();
    QLabel *warning = child<QLabel>(window, "LabelWarning");
    EXPECT_TRUE(warning->isVisible());
    EXPECT_NE(warning->text().indexOf(QStringLiteral("\"Wait send chars\" is off")), -1);
    inputs.settings.waitSendChars = true;
    window.refreshSettings();
    EXPECT_FALSE(warning->isVisible());
}

TEST(WindowNote, ARunFasterThanItsLineSaysTheFiguresDescribeTheProgram)
{
    // 1000 frames of 16 bytes, about 1 ms each: 16 000 bytes in about a second.
    porvik::test::ManualClock clock;
    FakeFarEnd farEnd(&clock);
    FakeInputs inputs;
    inputs.settings.baud = 9600;
    // The window and the fake share the manual clock, so the measured rate follows the fake's
    // frame times, not the real time the test takes.
    LinkTestWindow window(farEnd, inputs, nullptr, clock);
    window.show();
    QLabel *note = child<QLabel>(window, "LabelWarning");
    EXPECT_FALSE(note->isVisible());
    // No choose call: the run uses the window's own default mode and count.
    QTest::mouseClick(child<QPushButton>(window, "ButtonStart"), Qt::LeftButton);
    ASSERT_TRUE(waitForEnd(window));
    // By the 10-bits-per-byte ratio above, 9600 baud carries about 960 bytes a second, far below
    // the 16 000 measured, so the note appears.
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text().toStdString(),
              "this device does not pace bytes at 9600 baud (a pty or loopback); figures "
              "describe the program, not a line");

    // With the echo check off, the warning stays first.
    inputs.settings.waitSendChars = false;
    // With both conditions the text holds the warning first and the note last.
    window.refreshSettings();
    EXPECT_TRUE(note->text().startsWith(QStringLiteral("\"Wait send chars\" is off")));
    EXPECT_TRUE(note->text().endsWith(QStringLiteral("not a line")));

    // A line at 1 Mbaud carries 100 000 bytes a second: these figures could be a line's.
    inputs.settings.waitSendChars = true;
    inputs.settings.baud = 1'000'000;
    // A second run at 1 Mbaud measures a rate such a line could carry, so the note is hidden once
    // it ends.
    QTest::mouseClick(child<QPushButton>(window, "ButtonStart"), Qt::LeftButton);
    ASSERT_TRUE(waitForEnd(window));
    EXPECT_FALSE(note->isVisible());
}

TEST_F(Window, GeometryStaysWhateverTheFont)
{
    // Collects the window's rectangle followed by every child's, in findChildren order, so the two
    // lists compare element by element.
    auto geometries = [this] {
        std::vector<QRect> all { window.geometry() };
        for (const QWidget *w : window.findChildren<QWidget *>())
            all.push_back(w->geometry());
        return all;
    };
    window.show();
    const auto before = geometries();
    // A 30-pixel Serif font, far from the default, set on the window; processEvents lets any
    // relayout happen before comparing.
    QFont huge(QStringLiteral("Serif"));
    huge.setPixelSize(30);
    window.setFont(huge);
    QApplication::processEvents();
    EXPECT_EQ(geometries(), before);
    EXPECT_EQ(window.size(), QSize(460, 456));
}

class WindowFonts : public Window, public testing::WithParamInterface<porvik::test::FontVariant>
{
};

// Every widget takes another machine's font, its own included: nothing moves or resizes.
TEST_P(WindowFonts, KeepTheStoredGeometry)
{
    window.show();
    const std::vector<std::string> before = porvik::test::geometries(window);
    porvik::test::useFontVariant(window, GetParam());
    QApplication::processEvents();
    EXPECT_EQ(porvik::test::geometries(window), before);
}

INSTANTIATE_TEST_SUITE_P(Variants, WindowFonts, testing::ValuesIn(porvik::test::kFontVariants),
                         [](const auto &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------- the report file

class SaveReport : public Window
{
protected:
    // Replaces the file dialog with a function that notes the suggested name and returns answer;
    // the destructor clears it so later tests are not affected.
    SaveReport()
    {
        porvik::setReportFileAsker([this](QWidget *, const QString &suggested) {
            suggestedName = suggested;
            return answer;
        });
    }
    ~SaveReport() override { porvik::setReportFileAsker({}); }

    void runTen()
    {
        // Frame 4's echo gets a wrong second byte, so the report must list one echo mismatch at
        // frame 4.
        farEnd.fault = [](uint64_t n, FrameResult &r) {
            if (n == 4)
                r.echo[1] = 'X';
        };
        choose("RadioCounting", 10);
        click("ButtonStart");
        ASSERT_TRUE(waitForEnd(window));
    }

    // An empty answer is how the cancel test makes the asker give no file.
    QString answer;
    QString suggestedName;
};

TEST_F(SaveReport, WritesTheReportToTheChosenFile)
{
    runTen();
    answer = QStringLiteral("report.txt");
    click("ButtonSaveReport");
    EXPECT_TRUE(suggestedName.startsWith(QStringLiteral("link-test-")));
    const std::string report = porvik::test::fileBytes("report.txt");
    ASSERT_FALSE(report.empty());
    // rfind with position 0 only matches at the start, so this checks the report begins with these
    // lines.
    EXPECT_EQ(report.rfind("Porvik link test report\nStarted: ", 0), 0u);
    for (const char *line : { "  Port: COM3\n", "  Device: loop://\n", "  Frames sent: 10\n",
                              "  Echo mismatch: 1\n", "  Frame 4: echo mismatch" })
        EXPECT_NE(report.find(line), std::string::npos) << line;
    EXPECT_EQ(text(window, "LabelState"), "Report saved to report.txt");
}

TEST_F(SaveReport, CancelWritesNothingAndAFailedWriteIsShown)
{
    // Collects error boxes instead of showing them, so the failed write can be checked by its
    // text.
    porvik::test::ScriptedDialogs boxes;
    runTen();
    answer.clear();
    click("ButtonSaveReport");
    // The working directory holds only the test's "exe" folder.
    const auto entries = std::distance(std::filesystem::directory_iterator("."),
                                       std::filesystem::directory_iterator());
    EXPECT_EQ(entries, 1);
    EXPECT_TRUE(boxes.errors.empty());

    // A path into a folder that does not exist makes the write fail, giving exactly one error box.
    answer = QStringLiteral("no-such-folder/report.txt");
    click("ButtonSaveReport");
    ASSERT_EQ(boxes.errors.size(), 1u);
    EXPECT_EQ(boxes.errors[0], "Unable to write to no-such-folder/report.txt");
}

} // namespace
