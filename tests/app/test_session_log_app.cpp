// The session log in the running program: what the link does on a pty, a recording port or
// the loopback device shows as entries, in the counters and in the status line; the log file
// and the debug lines follow the settings file and the log window; the status line opens the
// window and costs nothing while nothing happens.
#include "app/main_window.h"
#include "app/session_recorder.h"
#include "app/status_line.h"
#include "log/entry_format.h"
#include "log/log_window.h"
#include "log/session_log.h"
#include "log_entries_of.h"
#include "platform/ini_file.h"
#include "support/files.h"
#include "support/mapped_device.h"
#include "support/pty_pair.h"
#include "support/recording_port.h"
#include "support/link_wait.h"
#include "support/scripted_dialogs.h"
#include "support/scripted_log_dialogs.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace porvik;

using porvik::test::entries;
using porvik::test::fileBytes;
using porvik::test::MappedDevice;
using porvik::test::PortScript;
using porvik::test::PtyPair;
using porvik::test::putFile;
using porvik::test::ScriptedDialogs;
using porvik::test::ScriptedLogDialogs;
using porvik::test::sendAndWait;
using porvik::test::waitLinkIdle;

namespace {

std::string bytes(const std::vector<uint8_t> &v)
{
    return { v.begin(), v.end() };
}

std::string stored(const std::string &section, const std::string &key)
{
    return IniFile("./porvik.ini").readString(section, key, "<missing>");
}

std::vector<std::string> fileLines(const std::string &path)
{
    std::vector<std::string> lines;
    std::istringstream in(fileBytes(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// As the user does: once the send before has finished, as the greyed button says.
void sendText(MainWindow &form, const std::string &text)
{
    if (form.linkWindow()) {
        EXPECT_TRUE(waitLinkIdle(*form.linkWindow()));
    }
    form.findChild<QLineEdit *>("EditSend")->setText(QString::fromLatin1(text));
    QTest::mouseClick(form.findChild<QPushButton *>("ButtonSend"), Qt::LeftButton);
}

std::string statusText(MainWindow &form)
{
    form.statusLine()->refresh();
    return form.statusLine()->text().toStdString();
}

// ---------------------------------------------------------------- echo verdicts on a pty

struct EchoCase
{
    friend void PrintTo(const EchoCase &c, std::ostream *os) { *os << c.name; }
    const char *name;
    std::function<std::string(const std::string &heard)> reply; // what the far end answers
    bool showErrors;
    EntryKind kind; // the one verdict entry
    std::string text;
    const char *figures; // as the status line shows them
    int rxBytes; // every byte read back: the echo and the stray bytes before it
};

class EchoOnPty : public testing::TestWithParam<EchoCase>
{
};

TEST_P(EchoOnPty, EachCheckIsOneEntryCountedOnceAndShownInTheStatusLine)
{
    ScriptedDialogs boxes;
    PtyPair pty;
    putFile("porvik.ini", "[Ports]\nCOM3=" + pty.slavePath() + "\n[Com485-Params]\nCBWaitSame=1\n");
    MainWindow form;
    ASSERT_TRUE(form.linkWindow() && form.linkWindow()->isOpen());
    form.linkWindow()->link().setShowErrors(GetParam().showErrors); // read by the link's thread

    const std::string sent = "ABCDEF";
    std::thread farEnd([&] {
        const std::string heard = bytes(pty.readMaster(sent.size(), 3000));
        pty.writeMaster(GetParam().reply(heard));
    });
    sendText(form, sent);
    farEnd.join();
    ASSERT_TRUE(waitLinkIdle(*form.linkWindow()));

    const SessionLog &log = form.sessionLog();
    std::vector<std::string> verdicts = entries(log, EntryKind::EchoOk);
    for (const std::string &t : entries(log, EntryKind::EchoMismatch))
        verdicts.push_back(t);
    EXPECT_EQ(verdicts, (std::vector<std::string> { GetParam().text }));
    ASSERT_EQ(entries(log, GetParam().kind).size(), 1u);
    EXPECT_EQ(
        entries(log, EntryKind::Tx),
        (std::vector<std::string> { "6 bytes: 41 42 43 44 45 46  options: Wait send chars" }));
    const bool ok = GetParam().kind == EntryKind::EchoOk;
    EXPECT_EQ(log.counters().echoPassed, ok ? 1u : 0u);
    EXPECT_EQ(log.counters().echoFailed, ok ? 0u : 1u);

    const std::string status = statusText(form);
    EXPECT_NE(status.find("COM3 → " + pty.slavePath() + ", 9600 8N1, open"), std::string::npos)
        << status;
    // Every byte read counts; the echo and the stray bytes say so on their own.
    EXPECT_NE(status.find("TX 6 B, RX " + std::to_string(GetParam().rxBytes) + " B (echo "),
              std::string::npos)
        << status;
    EXPECT_NE(status.find(GetParam().figures), std::string::npos) << status;
    if (!ok) {
        EXPECT_NE(status.find(GetParam().text), std::string::npos) << status;
    }
    // The echo is the link's: none of it reached the panes.
    QTest::qWait(50);
    EXPECT_EQ(form.received().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Session, EchoOnPty,
    testing::Values(
        EchoCase { "StrayBytesThenTheEcho", [](const std::string &heard) { return "\x55" + heard; },
                   true, EntryKind::EchoOk, "6 bytes: 41 42 43 44 45 46  after 1 stray byte",
                   "echo OK 1, failed 0", 7 },
        EchoCase { "StrayBytesThenAWrongEcho",
                   [](const std::string &heard) { return "\x55\x55" + heard.substr(0, 5) + "X"; },
                   true, EntryKind::EchoMismatch,
                   "Com485-3:Send waiting: 41 42 43 44 45 46  got: 41 42 43 44 45 58 ",
                   "echo OK 0, failed 1", 8 },
        // Without the link's own report the verdict still makes its entry.
        EchoCase { "WrongEchoWithoutTheLinksReport",
                   [](const std::string &heard) { return "\x55\x55" + heard.substr(0, 5) + "X"; },
                   false, EntryKind::EchoMismatch,
                   "sent 6 bytes: 41 42 43 44 45 46  got 6 bytes: 41 42 43 44 45 58",
                   "echo OK 0, failed 1", 8 }),
    [](const testing::TestParamInfo<EchoCase> &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------- failures

TEST(SessionLogApp, AShortWriteShowsInTheLogAndTheStatusLine)
{
    ScriptedDialogs boxes;
    auto script = std::make_shared<PortScript>();
    script->device = "/dev/ttyUSB0";
    script->writeLimit = 12;
    script->writeStatus = { PortError::TimedOut, 110, "write timed out" };
    MainWindow form(porvik::test::recordingOpener(script));
    ASSERT_TRUE(form.linkWindow()->isOpen());

    EXPECT_TRUE(sendAndWait(*form.linkWindow(), std::string(255, 'U')));
    const std::string report = "Com485-3:Tried to write 255, could write 12:";
    EXPECT_EQ(entries(form.sessionLog(), EntryKind::Error), (std::vector<std::string> { report }));
    const std::string status = statusText(form);
    EXPECT_NE(status.find("COM3 → /dev/ttyUSB0, 9600 8N1, open"), std::string::npos) << status;
    // What the port took, not what it was given.
    EXPECT_NE(status.find("TX 12 B"), std::string::npos) << status;
    EXPECT_NE(status.find("| " + report), std::string::npos) << status;
}

TEST(SessionLogApp, ALostDeviceShowsInTheLogAndTheStatusLineAndTheProgramGoesOn)
{
    ScriptedDialogs boxes;
    MappedDevice device;
    putFile("porvik.ini", std::string("[Ports]\nCOM3=") + MappedDevice::kPath + "\n");
    MainWindow form;
    form.show();
    ASSERT_TRUE(form.linkWindow() && form.linkWindow()->isOpen());
    // The settings file in use, the open, and how the port ends a send's transmitter-empty
    // wait: a pty's driver is none the link knows, so its hold is unknown.
    const std::vector<std::string> info = entries(form.sessionLog(), EntryKind::Info);
    ASSERT_EQ(info.size(), 3u);
    EXPECT_EQ(info[0], "Settings file: " + (std::filesystem::current_path() / "porvik.ini").string());
    EXPECT_EQ(info[1], "COM3 opened: ./ttyUSB0, 9600 baud, 8N1");
    EXPECT_TRUE(info[2].starts_with("COM3 turnaround: RTS falls when ")) << info[2];
    EXPECT_NE(info[2].find("unknown"), std::string::npos) << info[2];

    device.pty().closeMaster();
    sendText(form, "Kissa");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return form.recorder().linkState().state == PortState::Lost; }, 3000));
    const std::vector<std::string> errors = entries(form.sessionLog(), EntryKind::Error);
    ASSERT_FALSE(errors.empty());
    std::size_t lost = 0;
    for (const std::string &e : errors)
        lost += e.starts_with("COM3 lost: ./ttyUSB0: ");
    EXPECT_EQ(lost, 1u);
    QTest::qWait(100); // more polls and a send after the loss: told once
    sendText(form, "Kissa");
    ASSERT_TRUE(waitLinkIdle(*form.linkWindow()));
    EXPECT_FALSE(form.linkWindow()->isOpen()) << "the loss closes the link";
    const std::string status = statusText(form);
    EXPECT_NE(status.find("COM3 → ./ttyUSB0, 9600 8N1, lost"), std::string::npos) << status;

    // Plugged in again and opened with OK: open once more.
    device.plugIn();
    form.linkWindow()->reopenAndClose();
    ASSERT_TRUE(form.linkWindow()->isOpen());
    EXPECT_NE(statusText(form).find("COM3 → ./ttyUSB0, 9600 8N1, open"), std::string::npos);
    EXPECT_TRUE(boxes.errors.empty());
}

// ---------------------------------------------------------------- the log file and settings

TEST(SessionLogApp, TheLogFileHoldsEveryEntryAfterTenThousandSends)
{
    ScriptedDialogs boxes;
    putFile("porvik.ini",
            "[Ports]\nCOM3=loop://\n[Com485-Params]\nCBWaitSame=1\n[Log]\nFile=session.log\n");
    auto form = std::make_unique<MainWindow>();
    ASSERT_TRUE(form->linkWindow()->isOpen());
    for (int i = 0; i < 10000; ++i)
        ASSERT_TRUE(sendAndWait(*form->linkWindow(), "Kissa " + std::to_string(i)));

    const SessionLog &log = form->sessionLog();
    EXPECT_EQ(log.counters().echoPassed, 10000u);
    EXPECT_EQ(log.droppedCount(), 0u);
    ASSERT_TRUE(form->logFile().waitUntilWritten(std::chrono::seconds(30)));
    const std::vector<std::string> lines = fileLines("session.log");
    ASSERT_EQ(lines.size(), log.size());
    for (std::size_t i = 0; i < log.size(); ++i)
        ASSERT_EQ(lines[i], formatEntry(log.at(i))) << "line " << i;
    EXPECT_EQ(log.size(), 2u + 2 * 10000u); // settings file, opened, a TX and an echo per send

    // Closing the program closes the port, and the file has that too.
    form.reset();
    const std::vector<std::string> after = fileLines("session.log");
    ASSERT_EQ(after.size(), lines.size() + 1);
    EXPECT_NE(after.back().find("INFO"), std::string::npos);
    EXPECT_NE(after.back().find("COM3 closed"), std::string::npos) << after.back();
}

TEST(SessionLogApp, DebugLinesAndTheLogFileFollowTheSettingsFileAndTheLogWindow)
{
    ScriptedDialogs boxes;
    ScriptedLogDialogs logDialogs;
    putFile("porvik.ini", "[Ports]\nCOM3=loop://\n[Log]\nDebug=1\n");
    MainWindow form;
    auto *debugBox = form.logWindow()->findChild<QCheckBox *>("debugLines");
    ASSERT_NE(debugBox, nullptr);
    EXPECT_TRUE(debugBox->isChecked());

    ASSERT_TRUE(sendAndWait(*form.linkWindow(), "AB"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return entries(form.sessionLog(), EntryKind::Rx).size() == 1; }, 3000));
    EXPECT_EQ(entries(form.sessionLog(), EntryKind::Debug),
              (std::vector<std::string> { "Com485-3:Write: 41 42 ", "Com485-3:Read : 41 42 " }));
    EXPECT_EQ(entries(form.sessionLog(), EntryKind::Rx),
              (std::vector<std::string> { "AB" }));

    // Cleared in the window: stored, and the link's debug lines stay out.
    debugBox->click();
    EXPECT_EQ(stored("Log", "Debug"), "0");
    ASSERT_TRUE(sendAndWait(*form.linkWindow(), "CD"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return entries(form.sessionLog(), EntryKind::Rx).size() == 2; }, 3000));
    EXPECT_EQ(entries(form.sessionLog(), EntryKind::Debug).size(), 2u);

    // A log file chosen in the window is stored and gets what follows.
    logDialogs.answers = { QStringLiteral("chosen.log") };
    form.logWindow()->chooseLogFile();
    EXPECT_EQ(stored("Log", "File"), "chosen.log");
    ASSERT_TRUE(sendAndWait(*form.linkWindow(), "EF"));
    ASSERT_TRUE(form.logFile().waitUntilWritten(std::chrono::seconds(5)));
    // The send, then the loopback's echo that the link's thread read after it (and the frame
    // the echo makes, once the line has rested: the frames have tests of their own).
    std::vector<std::string> lines = fileLines("chosen.log");
    std::erase_if(lines, [](const std::string &line) {
        return line.find(" FRAME ") != std::string::npos;
    });
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("TX       2 bytes: 45 46  options: none"), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("RX "), std::string::npos) << lines[1];
    form.logWindow()->stopLogFile();
    EXPECT_EQ(stored("Log", "File"), "");
    EXPECT_TRUE(logDialogs.errors.empty());
}

TEST(SessionLogApp, AFailingLogFileIsReportedOnceInTheStatusLineAndTheProgramGoesOn)
{
    ScriptedDialogs boxes;
    putFile("porvik.ini", "[Ports]\nCOM3=loop://\n[Log]\nFile=missing/session.log\n");
    MainWindow form;
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(sendAndWait(*form.linkWindow(), "Kissa"));
    form.logFile().waitUntilWritten(std::chrono::seconds(5));
    // The report crosses from the writer's thread through the event loop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.sessionLog().counters().errors > 0; }, 3000));
    QTest::qWait(50);
    const std::vector<std::string> errors = entries(form.sessionLog(), EntryKind::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("Log file: missing/session.log: ")) << errors[0];
    EXPECT_NE(statusText(form).find(errors[0]), std::string::npos);
    ASSERT_TRUE(sendAndWait(*form.linkWindow(), "Kissa"));
    EXPECT_EQ(form.sessionLog().counters().bytesSent, 30u);
    EXPECT_TRUE(boxes.errors.empty());
}

// ---------------------------------------------------------------- the status line itself

TEST(SessionLogApp, TheStatusLineSitsBelowThePanesAndOpensTheLogWindow)
{
    ScriptedDialogs boxes;
    putFile("porvik.ini", "[Ports]\nCOM3=loop://\n");
    MainWindow form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const QSize size = form.size();
    StatusLine *line = form.statusLine();
    QWidget *panes = form.findChild<QWidget *>("Panel1");
    EXPECT_EQ(size, QSize(469, 379));
    EXPECT_EQ(line->height(), StatusLine::kHeight);
    EXPECT_EQ(line->geometry().bottom(), form.rect().bottom());
    EXPECT_EQ(line->width(), form.width());
    EXPECT_EQ(panes->geometry().bottom() + 1, line->geometry().top());
    EXPECT_EQ(form.findChild<QWidget *>("LabelHex")->height(), 151);

    QTest::mouseClick(line, Qt::LeftButton);
    EXPECT_TRUE(form.logWindow()->isVisible());
    form.logWindow()->hide();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    QTest::keyClick(&form, Qt::Key_L, Qt::AltModifier);
    EXPECT_TRUE(form.logWindow()->isVisible());
    EXPECT_EQ(form.size(), size);
}

TEST(SessionLogApp, TheStatusLineDrawsAFewTimesASecondAndNotAtAllWhileNothingHappens)
{
    ScriptedDialogs boxes;
    putFile("porvik.ini", "[Ports]\nCOM3=loop://\n");
    MainWindow form;
    form.show();
    StatusLine *line = form.statusLine();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !line->updatePending(); }, 2000));

    // Polls that find nothing do not touch it.
    const int idle = line->updateCount();
    QTest::qWait(300);
    EXPECT_EQ(line->updateCount(), idle);
    EXPECT_FALSE(line->updatePending());

    // A burst of sends draws it at its own pace, not once a send.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(sendAndWait(*form.linkWindow(), "Kissa"));
    const auto burstMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !line->updatePending(); }, 2000));
    EXPECT_GE(line->updateCount(), idle + 1);
    EXPECT_LE(line->updateCount(), idle + 2 + burstMs / StatusLine::kUpdateMs) << burstMs;
    EXPECT_NE(line->text().toStdString().find("TX 1000 B"), std::string::npos)
        << line->text().toStdString();
}

struct TextCase
{
    friend void PrintTo(const TextCase &c, std::ostream *os) { *os << c.name; }
    const char *name;
    LinkState link;
    LogCounters counters;
    const char *text;
};

class StatusLineText : public testing::TestWithParam<TextCase>
{
};

TEST_P(StatusLineText, SaysThePortItsStateTheFiguresAndTheLatestError)
{
    EXPECT_EQ(statusLineText(GetParam().link, GetParam().counters).toStdString(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Session, StatusLineText,
    testing::Values(
        TextCase { "BeforeAnyOpen", {}, {}, "No port | TX 0 B, RX 0 B | echo OK 0, failed 0" },
        TextCase { "NoDeviceNoRate",
                   { 12, "", 0, PortState::Closed, 0 },
                   {},
                   "COM12, closed | TX 0 B, RX 0 B | echo OK 0, failed 0" },
        TextCase {
            "LongDeviceKeepsItsEnd",
            { 3, "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", 115200,
              PortState::Open, 7 },
            { 9, 4, 2, 1, 0, "Com485-3:Send waiting: 41  got: 42 " },
            "COM3 → …ART_A50285BI-if00-port0, 115200 8N1, open | TX 7 B, RX 4 B | echo OK 2, "
            "failed 1 | Com485-3:Send waiting: 41  got: 42 " },
        // Every byte read counts, the echoes and stray bytes a send read back too.
        TextCase { "SendingWithEchoesAndStrayBytes",
                   { 3, "loop://", 9600, PortState::Open, 12, 10, 2, true },
                   { 0, 5, 0, 0, 0, "" },
                   "COM3 → loop://, 9600 8N1, open, sending | TX 12 B, RX 17 B (echo 10 B, "
                   "stray 2 B) | echo OK 0, failed 0" },
        // Line errors since the open, once there are any, before the latest error.
        TextCase { "LineErrorsSinceTheOpen",
                   { 3, "/dev/ttyS0", 9600, PortState::Open, 5, 0, 0, false, { 2, 0, 1, 0, 0 } },
                   { 0, 0, 0, 0, 1, "Com485-3:Wait 5 got 0:" },
                   "COM3 → /dev/ttyS0, 9600 8N1, open | TX 5 B, RX 0 B | echo OK 0, failed 0 | "
                   "line errors: frame 2, parity 0, overrun 1, break 0, buffer overrun 0 | "
                   "Com485-3:Wait 5 got 0:" },
        TextCase { "ControlBytesInTheErrorDoNotBreakTheLine",
                   { 3, "loop://", 9600, PortState::Lost, 0 },
                   { 0, 0, 0, 0, 1, "Log file: a\nb\x01" },
                   "COM3 → loop://, 9600 8N1, lost | TX 0 B, RX 0 B | echo OK 0, failed 0 | Log "
                   "file: a.b." }),
    [](const testing::TestParamInfo<TextCase> &p) { return std::string(p.param.name); });

} // namespace

namespace {

// The texts of the entries other than sends.
std::vector<std::string> reports(const SessionLog &log)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < log.size(); ++i)
        if (log.at(i).kind != EntryKind::Tx)
            out.push_back(log.at(i).text);
    return out;
}

long latencyWarnings(const SessionLog &log)
{
    const std::vector<std::string> lines = reports(log);
    return std::count_if(lines.begin(), lines.end(), [](const std::string &t) {
        return t.find("latency timer is") != std::string::npos;
    });
}

// What the driver took at an open, a refused stored value, the latency timer with its warning
// once an open when echoes are timed through it, and the line errors of a send.
TEST(SessionRecorderLineDriver, LogsWhatTheDriverTookAndWarnsOfASlowLatencyTimerOnce)
{
    SessionLog log;
    SessionRecorder recorder(log);
    recorder.portOpened(3, "/dev/ttyUSB0", 9600);
    LineDriverState state;
    state.kernelModeWanted = true;
    state.kernelModeText = std::string(kNoKernelRs485) + " (/dev/ttyUSB0: No kernel RS-485 mode "
                                                          "(ENOTTY))";
    state.latencyTimerMs = 16;
    state.settingProblems = { "[RS485-COM3] DelayAfter=250 is refused: a delay is a whole number "
                              "of ms from 0 to 100; 0 is used" };
    recorder.lineDriverSet(3, state);

    SendOutcome echoed;
    echoed.echoChecked = true;
    recorder.sendStarted("AB", {});
    recorder.sendFinished("AB", echoed);
    SendOutcome withErrors = echoed;
    withErrors.lineErrors = { 1, 0, 2, 0, 0 };
    recorder.sendStarted("AB", {});
    recorder.sendFinished("AB", withErrors);

    const std::vector<std::string> lines = reports(log);
    ASSERT_GE(lines.size(), 5u);
    const std::vector<std::string> tail(lines.end() - 5, lines.end());
    EXPECT_EQ(tail[0], "COM3 line driver setting: " + state.settingProblems[0]);
    EXPECT_EQ(tail[1], "COM3 " + state.kernelModeText);
    EXPECT_EQ(tail[2], "COM3 latency timer: 16 ms");
    EXPECT_TRUE(tail[3].starts_with("COM3: the adapter's latency timer is 16 ms, so every "
                                    "response time measured through it is late"))
        << tail[3];
    EXPECT_EQ(tail[4], "COM3 line errors in this send: frame 1, parity 0, overrun 2, break 0, "
                       "buffer overrun 0");
    EXPECT_EQ(latencyWarnings(log), 1) << "the warning comes once an open";
    EXPECT_EQ(recorder.linkState().lineErrors, LineErrorCounts {}) << "told by lineErrorsCounted";

    // The next open with a 1 ms timer: no warning.
    state.latencyTimerMs = 1;
    state.settingProblems.clear();
    recorder.lineDriverSet(3, state);
    recorder.sendStarted("AB", {});
    recorder.sendFinished("AB", echoed);
    EXPECT_EQ(latencyWarnings(log), 1);
    recorder.lineErrorsCounted(3, { 0, 0, 0, 1, 0 });
    EXPECT_EQ(recorder.linkState().lineErrors, (LineErrorCounts { 0, 0, 0, 1, 0 }));
}

} // namespace
