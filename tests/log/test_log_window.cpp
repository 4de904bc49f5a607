// The log window offscreen: it follows the end until scrolled back, repaints once a frame at
// most, filters by kind, copies the selected rows, saves what it shows, and sets the log file.
#include "log/entry_format.h"
#include "log/log_dialogs.h"
#include "log/log_file.h"
#include "log/log_view.h"
#include "log/log_window.h"
#include "log/session_log.h"

#include "support/files.h"
#include "support/font_variants.h"
#include "support/scripted_log_dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

using namespace porvik;
using namespace std::chrono_literals;
using porvik::test::ScriptedLogDialogs;

namespace {

// Fixture that builds a SessionLog and a LogWindow on it, shows the window and keeps a non-owning
// pointer to its view; every test calls open first, with its own limits where it needs drops.
class LogWindowTest : public testing::Test
{
protected:
    // The scripted dialogs are installed before the window is built, so every dialog the window
    // raises takes its answer from `dialogs`. The log is made before the window because the window
    // is built on a reference to it.
    void open(LogLimits limits = {})
    {
        setLogDialogs(&dialogs);
        log = std::make_unique<SessionLog>(limits);
        window = std::make_unique<LogWindow>(*log);
        view = window->view();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    // The window goes first, while the dialog hook still points at the live scripted dialogs, and
    // only then is the hook cleared.
    void TearDown() override
    {
        window.reset();
        setLogDialogs(nullptr);
    }

    // Entries of every kind in turn, with text that says which one it is.
    void appendMixed(int count)
    {
        // Consecutive sequence numbers make the kinds cycle through every kind in turn, and each
        // text names the sequence number of its entry.
        for (int i = 0; i < count; ++i) {
            // Read before the append, nextSequence is the number that append will give this entry,
            // so the text and the sequence agree.
            const std::uint64_t n = log->nextSequence();
            log->append(EntryKind(n % kEntryKindCount), "entry " + std::to_string(n));
        }
    }
    // Collects what the view presents now, one string per row, including the note row about
    // dropped entries when there is one.
    std::vector<std::string> rows() const
    {
        std::vector<std::string> out;
        view->forEachRow([&](const std::string &line) { out.push_back(line); });
        return out;
    }
    // Builds the expected rows from the log itself: every held entry, formatted, whose kind is not
    // in `hidden`. It never adds the dropped note, so tests that expect one insert it themselves.
    std::vector<std::string> linesOfKinds(std::initializer_list<EntryKind> hidden) const
    {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < log->size(); ++i) {
            const LogEntry &e = log->at(i);
            if (std::find(hidden.begin(), hidden.end(), e.kind) == hidden.end())
                out.push_back(formatEntry(e));
        }
        return out;
    }
    // The `>=` also counts a view whose rows all fit on screen as being at the end.
    bool atEnd() const { return view->firstVisibleRow() + view->visibleRows() >= view->rowCount(); }
    // Rows are taken as one font line high, counted from the first visible row at the top of the
    // viewport; the point lies in the middle of the row's line, 20 pixels in. The row must not be
    // above the first visible row.
    QPoint rowPoint(std::size_t row) const
    {
        const int height = QFontMetrics(view->font()).height();
        return QPoint(20, int(row - view->firstVisibleRow()) * height + height / 2);
    }
    // EXPECT rather than ASSERT, so a missing object name is reported with the name and the helper
    // still returns.
    template<class T> T *child(const char *name) const
    {
        T *widget = window->findChild<T *>(QLatin1String(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    // Queued answers for the window's file dialogs, with a record of what was asked and which
    // errors were shown.
    ScriptedLogDialogs dialogs;
    std::unique_ptr<SessionLog> log;
    std::unique_ptr<LogWindow> window;
    LogView *view = nullptr;
};

TEST_F(LogWindowTest, FollowsTheEndUntilScrolledBackThenKeepsItsRowsWhileOldOnesGo)
{
    // Limits of 16 MiB and 3000 entries, so only the entry count ever drops anything in this test.
    open(LogLimits { 1 << 24, 3000 });
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Session log"));
    appendMixed(1000);
    // QTRY polls because the view takes in new entries on a later frame, not inside append.
    QTRY_COMPARE(view->rowCount(), std::size_t(1000));
    // More rows than fit on screen, so being at the end means it really scrolled there.
    ASSERT_GT(view->rowCount(), std::size_t(view->visibleRows()));
    EXPECT_TRUE(atEnd());
    EXPECT_EQ(view->rowText(view->rowCount() - 1), formatEntry(log->at(999)));

    appendMixed(1000);
    QTRY_COMPARE(view->rowCount(), std::size_t(2000));
    EXPECT_TRUE(atEnd());
    EXPECT_TRUE(view->followsEnd());

    // Scrolling back by hand to row 1500 is what stops the view following the end.
    view->verticalScrollBar()->setValue(1500);
    EXPECT_FALSE(view->followsEnd());
    const std::string top = view->rowText(1500);
    // 2000 more: the log holds 3000, so the first 1000 go and the note row comes.
    appendMixed(2000);
    // Forces the pending update now instead of waiting for the next frame.
    view->refresh();
    EXPECT_EQ(log->droppedCount(), 1000u);
    EXPECT_EQ(view->rowText(0), "... 1000 earlier entries dropped");
    EXPECT_FALSE(view->followsEnd());
    EXPECT_EQ(view->rowText(view->firstVisibleRow()), top);
    // The row at the top was entry 1500. After 1000 drops that entry is held at index 500, and the
    // note row in front moves it down to row 1 + 500 = 501, so the same text stays at the top.
    EXPECT_EQ(view->firstVisibleRow(), 1u + 500u);

    // Ctrl+End jumps to the last row and makes the view follow the end again.
    QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
    EXPECT_TRUE(view->followsEnd());
    appendMixed(10);
    view->refresh();
    EXPECT_TRUE(atEnd());
    EXPECT_EQ(view->rowText(view->rowCount() - 1), formatEntry(log->at(log->size() - 1)));
}

TEST_F(LogWindowTest, NewEntriesRepaintAtMostOncePerFrame)
{
    open();
    // Lets the paints from showing the window finish before counting starts.
    QTest::qWait(50);
    const int before = view->paintCount();
    const auto start = std::chrono::steady_clock::now();
    // Events are processed after every single append, so each entry has its chance to repaint;
    // without a limit of one paint per frame the count would come near 2000.
    for (int i = 0; i < 2000; ++i) {
        appendMixed(1);
        QCoreApplication::processEvents();
    }
    const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count();
    QTRY_COMPARE(view->rowCount(), std::size_t(2000));
    // Gives the last pending frame time to paint before the count is read.
    QTest::qWait(50);
    const int paints = view->paintCount() - before;
    EXPECT_GE(paints, 1);
    // A frame every 16 ms, and a few for the scroll bars and the last frame.
    EXPECT_LE(paints, elapsedMs / 16 + 4) << "in " << elapsedMs << " ms";
}

TEST_F(LogWindowTest, AHiddenWindowStaysStillAndCatchesUpWhenShown)
{
    open(LogLimits { 1 << 24, 300 });
    // Unchecking Rx makes the catch-up check below cover the kind filter as well.
    QTest::mouseClick(child<QCheckBox>("showRx"), Qt::LeftButton);
    appendMixed(100);
    view->refresh();
    window->hide();
    QTest::qWait(20);
    const int paints = view->paintCount();
    // Compared after showing again, to prove the hidden view did not even recompute its scroll
    // range.
    const int maximum = view->verticalScrollBar()->maximum();
    // Past the limit, so the entries at the top go while nobody looks.
    appendMixed(400);
    // About three or four 16 ms frames, enough for any pending repaint to have happened.
    QTest::qWait(60);
    EXPECT_EQ(view->paintCount(), paints);
    EXPECT_EQ(view->verticalScrollBar()->maximum(), maximum);

    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // 100 + 400 appends with room for 300 leave 200 dropped, so the note row comes first and the
    // remaining rows are the held entries without Rx.
    std::vector<std::string> expected = linesOfKinds({ EntryKind::Rx });
    expected.insert(expected.begin(), "... 200 earlier entries dropped");
    EXPECT_EQ(rows(), expected);
    EXPECT_TRUE(atEnd());
}

TEST_F(LogWindowTest, KindBoxesHideAndShowTheirKindsAlsoForNewEntries)
{
    open();
    appendMixed(70);
    view->refresh();
    // Nothing dropped and no kind hidden, so the rows are exactly every entry with no note row.
    ASSERT_EQ(rows(), linesOfKinds({}));

    // Each box starts checked, so one click hides its kind.
    QTest::mouseClick(child<QCheckBox>("showDebug"), Qt::LeftButton);
    QTest::mouseClick(child<QCheckBox>("showRx"), Qt::LeftButton);
    EXPECT_FALSE(view->kindShown(EntryKind::Debug));
    EXPECT_EQ(rows(), linesOfKinds({ EntryKind::Debug, EntryKind::Rx }));

    // The filter also applies to entries that arrive after it was set.
    appendMixed(14);
    view->refresh();
    EXPECT_EQ(rows(), linesOfKinds({ EntryKind::Debug, EntryKind::Rx }));
    EXPECT_TRUE(atEnd());

    // A second click checks each box again, and all their entries come back.
    QTest::mouseClick(child<QCheckBox>("showDebug"), Qt::LeftButton);
    QTest::mouseClick(child<QCheckBox>("showRx"), Qt::LeftButton);
    EXPECT_EQ(rows(), linesOfKinds({}));
}

TEST_F(LogWindowTest, ShiftClickSelectsRowsAndCtrlCCopiesThemAsLines)
{
    open();
    appendMixed(40);
    // Bytes that must not break a copied line, and the no-break space.
    log->append(EntryKind::Rx, std::string("a\r\n\0\xA0z", 6));
    appendMixed(5);
    view->refresh();
    const std::size_t first = view->firstVisibleRow();
    // 40 entries were appended before the special one, and with nothing dropped or hidden its row
    // index is its log index, 40.
    const std::size_t special = 40;
    ASSERT_GE(special, first);

    // A click on row 39, then a Shift-click on row 42, selects rows 39 to 42, four rows in all.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rowPoint(special - 1));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ShiftModifier, rowPoint(special + 2));
    ASSERT_TRUE(view->hasSelection());
    EXPECT_EQ(view->selectionFirst(), special - 1);
    EXPECT_EQ(view->selectionLast(), special + 2);

    // Cleared first so the check cannot pass on text left from earlier.
    QApplication::clipboard()->clear();
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    std::string expected;
    // Each selected row's displayed text ends with a newline. The bytes are read as Latin-1 below,
    // so 0xA0 becomes U+00A0.
    for (std::size_t row = special - 1; row <= special + 2; ++row)
        expected += view->rowText(row) + "\n";
    EXPECT_EQ(QApplication::clipboard()->text(),
              QString::fromLatin1(expected.data(), qsizetype(expected.size())));
    // CR, LF and NUL appear as \xHH escapes, while the no-break space is copied as itself.
    EXPECT_TRUE(
        QApplication::clipboard()->text().contains(QStringLiteral("a\\x0D\\x0A\\x00\u00A0z")));
    // Because CR and LF are escaped, the four rows give exactly four newlines.
    EXPECT_EQ(QApplication::clipboard()->text().count(QLatin1Char('\n')), 4);

    // A plain click starts a new selection; Ctrl+A takes every row.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rowPoint(first + 1));
    EXPECT_EQ(view->selectionFirst(), first + 1);
    EXPECT_EQ(view->selectionLast(), first + 1);
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(view->selectionFirst(), 0u);
    EXPECT_EQ(view->selectionLast(), view->rowCount() - 1);
}

TEST_F(LogWindowTest, SaveWritesEveryRowTheWindowShows)
{
    open(LogLimits { 1 << 24, 500 });
    // 256 Rx entries, each holding one byte value, a backslash and its complement, so the entries
    // cover every byte value.
    for (int b = 0; b < 256; ++b)
        log->append(EntryKind::Rx, std::string(1, char(b)) + "\\" + std::string(1, char(255 - b)));
    // 256 + 543 here and one more below make 800 entries with room for 500, so 300 are dropped.
    appendMixed(543);
    QTest::mouseClick(child<QCheckBox>("showDebug"), Qt::LeftButton);
    // Not yet on screen when Save… is pressed; saved all the same.
    log->append(EntryKind::Error, "just before saving");

    // The file dialog will answer with this relative path.
    dialogs.answers = { QStringLiteral("saved.txt") };
    QTest::mouseClick(child<QPushButton>("saveButton"), Qt::LeftButton);

    // The file must hold exactly the rows the view shows, each ending with a newline.
    std::string expected;
    for (const std::string &row : rows())
        expected += row + "\n";
    EXPECT_EQ(test::fileBytes("saved.txt"), expected);
    EXPECT_TRUE(dialogs.errors.empty());
    const std::vector<std::string> saved = rows();
    ASSERT_GT(saved.size(), std::size_t(view->visibleRows()));
    // The note row is saved too, and it is the first line of the file.
    EXPECT_EQ(saved.front(), "... 300 earlier entries dropped");
    EXPECT_EQ(std::vector<std::string>(saved.begin() + 1, saved.end()),
              linesOfKinds({ EntryKind::Debug }));
    // The last row is the entry appended just before Save, although no refresh came in between.
    EXPECT_EQ(saved.back(), formatEntry(log->at(log->size() - 1)));
}

TEST_F(LogWindowTest, SaveCancelledWritesNothingAndAFailureIsShown)
{
    open();
    appendMixed(10);
    // With no answer queued, the dialog is asked once and the save ends with no error shown.
    QTest::mouseClick(child<QPushButton>("saveButton"), Qt::LeftButton);
    EXPECT_EQ(dialogs.asked.size(), 1u);
    EXPECT_TRUE(dialogs.errors.empty());

    // The folder does not exist. saveShown is called directly and returns false, and the failure
    // reaches the user as one error that starts with the path.
    dialogs.answers = { QStringLiteral("missing/folder/saved.txt") };
    EXPECT_FALSE(window->saveShown());
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_TRUE(
        dialogs.errors[0].startsWith(QStringLiteral("Cannot write missing/folder/saved.txt: ")))
        << dialogs.errors[0].toStdString();
    // A failed save does not create the missing folders.
    EXPECT_FALSE(std::filesystem::exists("missing"));
}

TEST_F(LogWindowTest, LogFileControlsSetStopAndShowTheFile)
{
    LogFile file;
    open();
    // The listener passes every stored entry to the file; the window only sets and stops the
    // file's path.
    log->addListener([&file](const LogEntry &entry) { file.add(entry); });
    window->setLogFile(&file);
    // logFileChanged carries the new path, or an empty string once the file is stopped.
    QSignalSpy changed(window.get(), &LogWindow::logFileChanged);
    auto *state = child<QLabel>("logFileState");
    EXPECT_EQ(state->text(), QStringLiteral("No log file"));
    EXPECT_FALSE(child<QPushButton>("stopLogFileButton")->isEnabled());

    dialogs.answers = { QStringLiteral("session.log") };
    QTest::mouseClick(child<QPushButton>("logFileButton"), Qt::LeftButton);
    EXPECT_EQ(file.path(), "session.log");
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString(), QStringLiteral("session.log"));
    EXPECT_EQ(state->text(), QStringLiteral("Log file: session.log"));
    appendMixed(3);
    // Waits up to 10 s for the appended entries to reach the file before its bytes are compared.
    ASSERT_TRUE(file.waitUntilWritten(10s));
    EXPECT_EQ(test::fileBytes("session.log"),
              formatEntry(log->at(0)) + "\n" + formatEntry(log->at(1)) + "\n"
                  + formatEntry(log->at(2)) + "\n");

    // Stopping clears the path, emits an empty string and shows the "no file" text again.
    QTest::mouseClick(child<QPushButton>("stopLogFileButton"), Qt::LeftButton);
    EXPECT_EQ(file.path(), "");
    EXPECT_EQ(changed.at(1).at(0).toString(), QString());
    EXPECT_EQ(state->text(), QStringLiteral("No log file"));

    // A path whose folder is missing. The failure appears only once an entry is written, after the
    // path text, so QTRY waits for the state label to show it.
    dialogs.answers = { QStringLiteral("missing/session.log") };
    QTest::mouseClick(child<QPushButton>("logFileButton"), Qt::LeftButton);
    appendMixed(1);
    ASSERT_TRUE(file.waitUntilWritten(10s));
    QTRY_COMPARE(state->text(),
                 QStringLiteral("Log file: missing/session.log: No such file or directory"));
}

// Runs the fixture once for each font variant.
class LogWindowFonts : public LogWindowTest,
                       public testing::WithParamInterface<porvik::test::FontVariant>
{
};

// Another machine's fonts leave the window at its size: a wider toolbar or longer state text
// never widens it.
TEST_P(LogWindowFonts, KeepTheirSize)
{
    open();
    appendMixed(50);
    // The window opens at 900 by 480.
    EXPECT_EQ(window->size(), QSize(900, 480));
    porvik::test::useFontVariant(*window, GetParam());
    QApplication::processEvents();
    EXPECT_EQ(window->size(), QSize(900, 480));
    // The minimum width the layout asks for stays within 900, so a wider toolbar or a longer state
    // text cannot force the window wider.
    EXPECT_LE(window->minimumSizeHint().width(), 900);
}

// Each instance is named after its font variant.
INSTANTIATE_TEST_SUITE_P(Variants, LogWindowFonts, testing::ValuesIn(porvik::test::kFontVariants),
                         [](const auto &p) { return std::string(p.param.name); });

} // namespace
