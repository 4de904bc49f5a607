// The link test in the running program: Alt+T and the status line open its window, its frames
// go through the main window's link, the far end's other bytes still reach the panes, its
// live figures stand in the status line and its summary ends up in the session log.
#include "app/main_window.h"
#include "app/status_line.h"
#include "controls/stored_check_box.h"
#include "linktest/link_test_run.h"
#include "linktest/link_test_window.h"
#include "log/log_window.h"
#include "log_entries_of.h"
#include "support/files.h"
#include "support/pty_far_end.h"
#include "support/pty_pair.h"
#include "support/pty_wire.h"
#include "support/scripted_dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

using namespace porvik;

using porvik::test::entries;
using porvik::test::PtyFarEnd;
using porvik::test::PtyPair;
using porvik::test::putFile;
using porvik::test::ScriptedDialogs;

namespace {

template<typename T> T *child(const QWidget *window, const char *name)
{
    T *w = window->findChild<T *>(QString::fromLatin1(name));
    if (!w)
        ADD_FAILURE() << "no control " << name;
    return w;
}

std::string stateText(const MainWindow &form)
{
    return child<QLabel>(form.linkTestWindow(), "LabelState")->text().toStdString();
}

void clickStart(const MainWindow &form)
{
    QTest::mouseClick(child<QPushButton>(form.linkTestWindow(), "ButtonStart"), Qt::LeftButton);
}

// ---------------------------------------------------------------- opening the window

struct OpenCase
{
    const char *name;
    std::function<void(MainWindow &form)> open;
};

void PrintTo(const OpenCase &c, std::ostream *os)
{
    *os << c.name;
}

class OpensTheLinkTest : public testing::TestWithParam<OpenCase>
{
};

TEST_P(OpensTheLinkTest, ItsWindowComesToTheFrontAndTheLogWindowStaysShut)
{
    ScriptedDialogs boxes;
    putFile("porvik.ini", "[Ports]\nCOM3=loop://\n");
    MainWindow form;
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    ASSERT_NE(form.linkTestWindow(), nullptr);
    EXPECT_FALSE(form.linkTestWindow()->isVisible());

    GetParam().open(form);
    EXPECT_TRUE(form.linkTestWindow()->isVisible());
    EXPECT_EQ(form.linkTestWindow()->windowTitle(), QStringLiteral("Link test"));
    EXPECT_FALSE(form.logWindow()->isVisible());
}

// Picks an entry of the status line's context menu once it is up.
void chooseFromMenu(StatusLine *line, const QString &entry)
{
    QTimer::singleShot(0, [entry] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu) {
            ADD_FAILURE() << "no context menu";
            return;
        }
        for (QAction *action : menu->actions())
            if (action->text().startsWith(entry))
                action->trigger();
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 5),
                            line->mapToGlobal(QPoint(10, 5)));
    QApplication::sendEvent(line, &event);
}

INSTANTIATE_TEST_SUITE_P(LinkTestApp, OpensTheLinkTest,
                         testing::Values(OpenCase { "AltT",
                                                    [](MainWindow &form) {
                                                        QTest::keyClick(&form, Qt::Key_T,
                                                                        Qt::AltModifier);
                                                    } },
                                         OpenCase { "StatusLineContextMenu",
                                                    [](MainWindow &form) {
                                                        chooseFromMenu(form.statusLine(),
                                                                       QStringLiteral("Link test"));
                                                    } },
                                         // While a run shows its figures in front, a click on them;
                                         // a click elsewhere on the line is still the log's.
                                         OpenCase { "ClickOnTheLiveFigures",
                                                    [](MainWindow &form) {
                                                        form.statusLine()->setLinkTestText(
                                                            QStringLiteral("Link test: 12 frames"));
                                                        QTest::mouseClick(form.statusLine(),
                                                                          Qt::LeftButton, {},
                                                                          QPoint(12, 8));
                                                    } }),
                         [](const auto &test) { return std::string(test.param.name); });

TEST(LinkTestApp, AClickPastTheLiveFiguresOpensTheLog)
{
    ScriptedDialogs boxes;
    putFile("porvik.ini", "[Ports]\nCOM3=loop://\n");
    MainWindow form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    StatusLine *line = form.statusLine();
    line->setLinkTestText(QStringLiteral("Link test: 12 frames"));
    EXPECT_TRUE(line->text().startsWith(QStringLiteral("Link test: 12 frames | COM3")))
        << line->text().toStdString();
    QTest::mouseClick(line, Qt::LeftButton, {}, QPoint(line->width() - 10, 8));
    EXPECT_TRUE(form.logWindow()->isVisible());
    EXPECT_FALSE(form.linkTestWindow()->isVisible());
}

// ---------------------------------------------------------------- a run

TEST(LinkTestApp, ARunShowsLiveFiguresKeepsTheFarEndsRepliesAndLogsItsSummary)
{
    ScriptedDialogs boxes;
    PtyPair pty;
    putFile("porvik.ini", "[Ports]\nCOM3=" + pty.slavePath() + "\n[Com485-Params]\nCBWaitSame=1\n");
    // The far end echoes each frame and answers it after the echo, in the same write: the
    // answer waits in the input queue when the Send returns, and the next frame's Send would
    // purge it.
    constexpr int kFrames = 50;
    constexpr std::size_t kLength = 8;
    std::string replies;
    for (int n = 1; n <= kFrames; ++n)
        replies += "<" + std::to_string(n) + ">";
    PtyFarEnd farEnd(pty, kLength, [](uint64_t n, const std::string &heard) {
        return PtyFarEnd::Answer::with(heard + "<" + std::to_string(n) + ">");
    });

    MainWindow form;
    ASSERT_TRUE(form.linkWindow()->isOpen());
    form.show();
    form.showLinkTest();
    LinkTestWindow *window = form.linkTestWindow();
    child<QRadioButton>(window, "RadioCounting")->setChecked(true);
    child<QSpinBox>(window, "SpinLength")->setValue(int(kLength));
    child<QSpinBox>(window, "SpinCount")->setValue(kFrames);
    clickStart(form);
    ASSERT_TRUE(window->running());
    // The live figures stand in front of the status line from the start.
    EXPECT_TRUE(form.statusLine()->text().startsWith(QStringLiteral("Link test: ")))
        << form.statusLine()->text().toStdString();

    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->running(); }, 20000));
    EXPECT_EQ(window->run()->stopReason(), StopReason::CountReached);
    EXPECT_EQ(window->run()->figures().echoOk, uint64_t(kFrames));
    EXPECT_EQ(form.statusLine()->linkTestText(), QString());
    EXPECT_FALSE(form.statusLine()->text().startsWith(QStringLiteral("Link test")));

    // Every answer reached the panes, in order: the echoes did not.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.received().size() >= replies.size(); }, 3000));
    EXPECT_EQ(form.received().text(), replies);

    const std::vector<std::string> info = entries(form.sessionLog(), EntryKind::Info);
    ASSERT_FALSE(info.empty());
    EXPECT_TRUE(info.back().starts_with("Link test on COM3, count reached: 50 frames, 50 echo OK, "
                                        "0 re-aligned, 0 mismatch, 0 timed out"))
        << info.back();
    EXPECT_EQ(form.sessionLog().counters().echoPassed, uint64_t(kFrames));
    EXPECT_EQ(entries(form.sessionLog(), EntryKind::Rx).size(), std::size_t(kFrames));
}

// Against a far end that never echoes, each 255-byte frame waits over five seconds for its
// echo on the link's thread; the window answers meanwhile, and Stop, by any of its keys, ends
// the frame and the run at once. The frame cut short went out, so it counts as sent, stopped
// before its echo, and is no failure.
struct StopCase
{
    const char *name;
    std::function<void(LinkTestWindow &window)> stop;
};

void PrintTo(const StopCase &c, std::ostream *os)
{
    *os << c.name;
}

class StopsAtOnce : public testing::TestWithParam<StopCase>
{
};

TEST_P(StopsAtOnce, DuringAFramesEchoWaitAndTheWindowAnswersMeanwhile)
{
    ScriptedDialogs boxes;
    PtyPair pty;
    putFile("porvik.ini", "[Ports]\nCOM3=" + pty.slavePath() + "\n[Com485-Params]\nCBWaitSame=1\n");
    PtyFarEnd farEnd(pty, 255, [](uint64_t, const std::string &) {
        return PtyFarEnd::Answer::silence();
    });
    MainWindow form;
    ASSERT_TRUE(form.linkWindow()->isOpen());
    form.show();
    form.showLinkTest();
    LinkTestWindow *window = form.linkTestWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    child<QRadioButton>(window, "RadioCounting")->setChecked(true);
    child<QSpinBox>(window, "SpinLength")->setValue(255);
    child<QSpinBox>(window, "SpinCount")->setValue(3);
    clickStart(form);
    ASSERT_TRUE(window->running());

    // The frame waits on the link's thread while the window runs its events: its own beat,
    // and the user's Stop, which comes as an event too.
    QTimer beat;
    int ticks = 0;
    QObject::connect(&beat, &QTimer::timeout, [&] { ++ticks; });
    beat.start(10);
    std::chrono::steady_clock::time_point stoppedAt;
    uint64_t heardBeforeStop = 0;
    int ticksBeforeStop = 0;
    QTimer::singleShot(400, window, [&] {
        heardBeforeStop = farEnd.framesHeard();
        ticksBeforeStop = ticks;
        stoppedAt = std::chrono::steady_clock::now();
        GetParam().stop(*window);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->running(); }, 3000));
    const auto ended = std::chrono::steady_clock::now();
    EXPECT_EQ(heardBeforeStop, 1u) << "the frame was not out when Stop came";
    EXPECT_GE(ticksBeforeStop, 10) << "the window waited for the frame";
    EXPECT_LE(ended - stoppedAt, std::chrono::milliseconds(100));
    EXPECT_EQ(window->run()->stopReason(), StopReason::StoppedByUser);
    EXPECT_EQ(window->run()->framesSent(), farEnd.framesHeard());
    const LinkTestFigures f = window->run()->figures();
    EXPECT_EQ(f.stoppedBeforeEcho, 1u);
    EXPECT_EQ(f.timedOut + f.mismatches + f.failing, 0u);
    EXPECT_EQ(f.frameErrorRate, 0.0);
    EXPECT_EQ(f.bytesSent, 255u);
    EXPECT_NE(stateText(form).find("stopped by user. Frame 1 went out and was stopped before its "
                                   "echo."),
              std::string::npos)
        << stateText(form);
    EXPECT_TRUE(boxes.warnings.empty());
    EXPECT_TRUE(boxes.errors.empty());
}

INSTANTIATE_TEST_SUITE_P(
    LinkTestApp, StopsAtOnce,
    testing::Values(StopCase { "StopButton",
                               [](LinkTestWindow &w) {
                                   QTest::mouseClick(child<QPushButton>(&w, "ButtonStop"),
                                                     Qt::LeftButton);
                               } },
                    StopCase { "Escape",
                               [](LinkTestWindow &w) { QTest::keyClick(&w, Qt::Key_Escape); } },
                    StopCase { "AltS",
                               [](LinkTestWindow &w) {
                                   QTest::keyClick(&w, Qt::Key_S, Qt::AltModifier);
                               } },
                    StopCase { "SpaceOnTheFocusedStop",
                               [](LinkTestWindow &) {
                                   QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
                               } },
                    StopCase { "ClosingTheWindow", [](LinkTestWindow &w) { w.close(); } }),
    [](const testing::TestParamInfo<StopCase> &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------- what the window reads

TEST(LinkTestApp, TheWindowReadsTheLinesAndTheLinksSettingsAsTheyAreAtStart)
{
    ScriptedDialogs boxes;
    putFile("porvik.ini", "[Ports]\nCOM3=loop://\n[Com485-Params]\nBaud=19200\n");
    MainWindow form;
    form.showLinkTest();
    LinkTestWindow *window = form.linkTestWindow();
    child<QSpinBox>(window, "SpinCount")->setValue(3);
    // The echo check is off: the window says so.
    EXPECT_TRUE(child<QLabel>(window, "LabelWarning")->isVisible());

    // The text line's characters as Latin-1 bytes, as "&Send" sends them.
    child<QLineEdit>(&form, "EditSend")->setText(QString::fromUtf8("K\u00e4se"));
    child<QRadioButton>(window, "RadioText")->setChecked(true);
    clickStart(form);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->running(); }, 5000));
    EXPECT_EQ(window->run()->config().fixedBytes, "K\xE4se");
    EXPECT_EQ(window->run()->figures().notVerified, 3u);

    // The hex line through its parser, and its error as its box would show it.
    child<QRadioButton>(window, "RadioHex")->setChecked(true);
    child<QLineEdit>(&form, "EditHex")->setText(QStringLiteral("0d,0A"));
    clickStart(form);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->running(); }, 5000));
    EXPECT_EQ(window->run()->config().fixedBytes, "\r\n");
    const LinkTestRun *previous = window->run();
    child<QLineEdit>(&form, "EditHex")->setText(QStringLiteral("0d 0g"));
    clickStart(form);
    EXPECT_EQ(window->run(), previous);
    EXPECT_EQ(stateText(form), "'$0g' is not a valid integer value.");
    EXPECT_TRUE(boxes.errors.empty());

    // With the echo check ticked, the warning goes at the next look.
    form.linkWindow()->optionBox(SendOption::WaitSame)->setChecked(true);
    window->refreshSettings();
    EXPECT_FALSE(child<QLabel>(window, "LabelWarning")->isVisible());
}

TEST(LinkTestApp, StartOnAClosedPortSaysWhichPort)
{
    ScriptedDialogs boxes; // answers the port's error box with Abort
    putFile("porvik.ini", "[Ports]\nCOM3=./no-such-device\n");
    MainWindow form;
    ASSERT_FALSE(form.linkWindow()->isOpen());
    form.showLinkTest();
    clickStart(form);
    EXPECT_EQ(form.linkTestWindow()->run(), nullptr);
    EXPECT_EQ(stateText(form), "COM3 is not open.");
}

// "Receive on": the link lends its port to the two-port check and opens it again after; the
// check's summary ends up in the session log.
TEST(LinkTestApp, ATwoPortRunBorrowsTheLinksPortAndGivesItBack)
{
    ScriptedDialogs boxes;
    PtyPair a, b;
    porvik::test::PtyWire wire(a, b);
    putFile("porvik.ini",
            "[Ports]\nCOM3=" + a.slavePath() + "\nCOM4=" + b.slavePath()
                + "\n[Com485-Params]\nBaud=19200\n");
    MainWindow form;
    ASSERT_TRUE(form.linkWindow()->isOpen());
    form.show();
    form.showLinkTest();
    LinkTestWindow *window = form.linkTestWindow();
    child<QSpinBox>(window, "SpinReceiveOn")->setValue(4);
    child<QRadioButton>(window, "RadioOneRate")->setChecked(true);
    child<QSpinBox>(window, "SpinSeconds")->setValue(1);
    // Whether the link held its port while the check ran (the check's waits run the events).
    int looks = 0, linkOpen = 0;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (window->lineRun() && window->running()) {
            ++looks;
            linkOpen += form.linkWindow()->isOpen();
        }
    });
    look.start(50);
    clickStart(form);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->running(); }, 10000));
    look.stop();
    EXPECT_GT(looks, 5);
    EXPECT_EQ(linkOpen, 0);

    EXPECT_TRUE(form.linkWindow()->isOpen());
    ASSERT_EQ(window->lineRun()->results().size(), 1u);
    EXPECT_EQ(window->lineRun()->results()[0].result.rate, 19200u);
    const std::vector<std::string> info = entries(form.sessionLog(), EntryKind::Info);
    ASSERT_FALSE(info.empty());
    EXPECT_EQ(info.back().rfind("Line check COM3 (" + a.slavePath() + ") -> COM4 ("
                                    + b.slavePath() + "): highest rate without error 19200, ",
                                0),
              0u)
        << info.back();
    EXPECT_TRUE(boxes.warnings.empty());
    EXPECT_TRUE(boxes.errors.empty());
}

} // namespace
