// Frames in the program: a pty responder answers Modbus requests that the hex line sends with
// "Append CRC-16 (Modbus)" ticked, and the session log's FRAME entries give each answer's
// CRC verdict and response time; the frame gap and the CRC option refuse what they cannot use.
#include "app/main_window.h"
#include "app/log_entries_of.h"
#include "link/modbus_crc.h"
#include "log/log_window.h"
#include "platform/ini_file.h"
#include "support/files.h"
#include "support/link_wait.h"
#include "support/pty_far_end.h"
#include "support/pty_pair.h"
#include "support/scripted_dialogs.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

using namespace porvik;
using porvik::test::entries;
using porvik::test::PtyFarEnd;
using porvik::test::PtyPair;
using porvik::test::putFile;
using porvik::test::runEventsUntil;
using porvik::test::ScriptedDialogs;
using porvik::test::waitLinkIdle;

namespace {

const std::string kRequest = std::string("\x01\x03\x00\x0A\x00\x02", 6);

void clickSendHex(MainWindow &form, const QString &line)
{
    ASSERT_TRUE(waitLinkIdle(*form.linkWindow()));
    form.findChild<QLineEdit *>("EditHex")->setText(line);
    QTest::mouseClick(form.findChild<QPushButton *>("ButtonSendHex"), Qt::LeftButton);
    ASSERT_TRUE(waitLinkIdle(*form.linkWindow()));
}

// The response time a FRAME entry gives, in ms; -1 without one.
double responseMs(const std::string &text)
{
    static const std::regex response("  response ([0-9.]+) ms");
    std::smatch m;
    return std::regex_search(text, m, response) ? std::atof(m[1].str().c_str()) : -1;
}

std::string stored(const std::string &section, const std::string &key)
{
    return IniFile("./porvik.ini").readString(section, key, "<missing>");
}

} // namespace

TEST(FramesApp, AnswersOfAResponderAreFramesWithTheirVerdictAndResponseTime)
{
    ScriptedDialogs boxes;
    PtyPair pty;
    putFile("porvik.ini", "[Ports]\nCOM3=" + pty.slavePath()
                              + "\n[Com485-Params]\nBaud=115200\nCBAppendCRC=1\n");
    MainWindow form;
    ASSERT_TRUE(form.linkWindow() && form.linkWindow()->isOpen());
    ASSERT_TRUE(form.linkWindow()->appendCrc());

    // Request 1 is answered after 30 ms, request 2 after 10 ms with a broken CRC, request 3
    // not at all, request 4 after 60 ms with a one-byte reply.
    const std::string answer = withModbusCrc(std::string("\x01\x03\x04\x00\x2A\x00\x07", 7));
    std::string broken = answer;
    broken.back() = static_cast<char>(broken.back() ^ 0x10);
    // Written on the far end's thread, which counts a frame before it answers it.
    std::mutex heardMutex;
    std::vector<std::string> heardFrames;
    PtyFarEnd farEnd(pty, 8, [&](uint64_t n, const std::string &heard) {
        {
            const std::lock_guard lock(heardMutex);
            heardFrames.push_back(heard);
        }
        switch (n) {
        case 1:
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            return PtyFarEnd::Answer::with(answer);
        case 2:
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return PtyFarEnd::Answer::with(broken);
        case 4:
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            return PtyFarEnd::Answer::with("\x01");
        default:
            return PtyFarEnd::Answer::silence();
        }
    });

    for (int i = 1; i <= 4; ++i) {
        clickSendHex(form, "01 03 00 0A 00 02");
        ASSERT_TRUE(runEventsUntil([&] { return farEnd.framesHeard() >= uint64_t(i); }));
        // Time for the answer and the frame gap after it.
        ASSERT_TRUE(runEventsUntil(
            [&] { return form.frames().frames() >= std::size_t(i == 4 ? 3 : std::min(i, 2)); }));
        QTest::qWait(i == 3 ? 150 : 20);
    }
    EXPECT_TRUE(boxes.errors.empty());
    // The request went out with its CRC, low byte first.
    {
        const std::lock_guard lock(heardMutex);
        ASSERT_EQ(heardFrames.size(), 4u);
        EXPECT_EQ(heardFrames[0], kRequest + "\xE4\x09");
    }

    const std::vector<std::string> frames = entries(form.sessionLog(), EntryKind::Frame);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_NE(frames[0].find("9 bytes: 01 03 04 00 2A 00 07 "), std::string::npos) << frames[0];
    EXPECT_NE(frames[0].find("  CRC OK  "), std::string::npos) << frames[0];
    EXPECT_NE(frames[1].find("  CRC bad  "), std::string::npos) << frames[1];
    EXPECT_NE(frames[2].find("1 byte: 01  text: \"\x01\"  too short  "), std::string::npos)
        << frames[2];
    // A pty has no line: each answer is timed from the end of its request's write to the read
    // that brought it, which is the far end's delay and the time the two threads take to wake
    // (a time slice is given for the link's thread preempted between its write and the stamp
    // after it), and the entry says so. Reckoning line times would take 1.5 ms off at 115200.
    // The upper bound only catches an answer timed from the wrong request: a loaded machine
    // oversleeps the far end's delay.
    const double delays[] = { 30, 10, 60 };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(frames[std::size_t(i)]);
        const double ms = responseMs(frames[std::size_t(i)]);
        EXPECT_GE(ms, delays[i] - 6.0);
        EXPECT_LT(ms, delays[i] + 500);
        EXPECT_NE(frames[std::size_t(i)].find("  timed write to read (no line)"),
                  std::string::npos);
    }
    // The panes hold the same bytes as before frames existed.
    EXPECT_EQ(form.received().size(), answer.size() * 2 + 1);
}

TEST(FramesApp, BadFrameGapsAndACrcOnAnEmptyLineAreRefusedAndTheSettingKept)
{
    ScriptedDialogs boxes;
    PtyPair pty;
    putFile("porvik.ini", "[Ports]\nCOM3=" + pty.slavePath()
                              + "\n[Com485-Params]\nCBAppendCRC=1\n[Log]\nFrameGap=20\n");
    MainWindow form;
    ASSERT_TRUE(form.linkWindow() && form.linkWindow()->isOpen());
    EXPECT_EQ(form.frames().frameGapMs(), 20.0);
    QLineEdit *gap = form.logWindow()->frameGapEdit();
    EXPECT_EQ(gap->text(), "20");

    const struct
    {
        const char *typed;
        const char *box;
    } refused[] = {
        { "0", "The frame gap must be more than 0 ms." },
        { "-3", "The frame gap must be more than 0 ms." },
        { "abc", "The frame gap must be a number of milliseconds." },
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.typed);
        boxes.errors.clear();
        gap->setText(QString::fromLatin1(r.typed));
        gap->setModified(true);
        emit gap->editingFinished();
        EXPECT_EQ(boxes.errors, (std::vector<std::string> { r.box }));
        EXPECT_EQ(form.frames().frameGapMs(), 20.0);
        EXPECT_EQ(gap->text(), "20");
        EXPECT_EQ(stored("Log", "FrameGap"), "20");
    }
    // A good one is taken and stored; empty goes back to the default.
    gap->setText("2.5");
    gap->setModified(true);
    emit gap->editingFinished();
    EXPECT_EQ(form.frames().frameGapMs(), 2.5);
    EXPECT_EQ(stored("Log", "FrameGap"), "2.5");
    gap->setText("");
    gap->setModified(true);
    emit gap->editingFinished();
    EXPECT_FALSE(form.frames().frameGapMs());
    EXPECT_EQ(form.frames().gaps().frameGap, defaultFrameGaps(9600).frameGap);

    // A CRC needs bytes: an empty line sends nothing and stays as it is.
    boxes.errors.clear();
    clickSendHex(form, "");
    EXPECT_EQ(boxes.errors,
              (std::vector<std::string> {
                  "Append CRC-16 (Modbus) needs bytes to append it to: the line is empty." }));
    EXPECT_TRUE(entries(form.sessionLog(), EntryKind::Tx).empty());
    EXPECT_TRUE(pty.drainMaster().empty());
    EXPECT_EQ(form.findChild<QLineEdit *>("EditHex")->text(), "");
}
