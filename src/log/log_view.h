// The log window's view of a SessionLog: one row per shown entry, in the line format of
// entry_format.h, and first, once entries have been dropped, a note row that says how many.
// It holds no text of its own: it keeps the sequence numbers it has seen (and, while a filter
// hides some kinds, those of the entries it shows), lays out and paints only the rows on
// screen, and brings itself up to date at most once a frame, however fast entries come.
//
// It follows the end of the log unless the user has scrolled back; then the rows on screen stay
// put, also while old entries are dropped above them. Rows are selected with the mouse (Shift
// extends), Ctrl+A selects all, and Ctrl+C copies the selected rows as lines of text.
#pragma once

#include "log/log_entry.h"

#include <QAbstractScrollArea>
#include <QTimer>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

namespace porvik {

class SessionLog;

class LogView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit LogView(QWidget *parent = nullptr);
    ~LogView() override;

    // Shows log (not owned); it must outlive the view or be replaced first (nullptr shows
    // nothing).
    void setLog(SessionLog *log);
    SessionLog *log() const { return m_log; }

    void setKindShown(EntryKind kind, bool shown);
    bool kindShown(EntryKind kind) const { return m_shown[std::size_t(kind)]; }

    // Brings the rows up to date with the log now instead of at the next frame.
    void refresh();

    // Rows as of the last update: the note row, if any, then the shown entries, oldest first.
    std::size_t rowCount() const { return m_noteRows + entryRows(); }
    // A row's line, Latin-1 bytes without a line end.
    std::string rowText(std::size_t row) const;
    // Calls out with every row's line, first to last.
    void forEachRow(const std::function<void(const std::string &line)> &out) const;

    std::size_t firstVisibleRow() const;
    // Rows that fit completely.
    int visibleRows() const;
    bool followsEnd() const { return m_follow; }

    bool hasSelection() const { return m_hasSelection; }
    // First and last selected row; only while hasSelection().
    std::size_t selectionFirst() const;
    std::size_t selectionLast() const;
    void selectRows(std::size_t anchor, std::size_t cursor);
    void clearSelection();
    // The selected rows, each followed by a line feed.
    std::string selectedText() const;
    void copySelection() const;

    // Paint events so far; lets tests see that appends are coalesced.
    int paintCount() const { return m_paintCount; }

signals:
    // The rows were brought up to date with the log.
    void updated();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool allShown() const;
    std::size_t entryRows() const;
    // The sequence number of an entry row (row counted after the note row).
    std::uint64_t sequenceOfEntryRow(std::size_t entryRow) const;
    // The entry of a row, or nullptr for the note row and for entries gone since the last
    // update.
    const LogEntry *entryOfRow(std::size_t row) const;
    // Selection ends are kept as keys that survive drops: 0 is the note row, sequence + 1 an
    // entry.
    std::uint64_t keyOfRow(std::size_t row) const;
    std::size_t rowOfKey(std::uint64_t key) const;
    std::size_t rowAt(int y) const;
    std::string noteText() const;

    void scheduleUpdate();
    // Rebuilds the list of shown entries after a filter change.
    void rebuild();
    void measure();
    void updateScrollBars();

    SessionLog *m_log = nullptr;
    int m_listener = 0;
    std::array<bool, kEntryKindCount> m_shown;
    std::uint64_t m_first = 0; // the log's first and next sequence at the last update
    std::uint64_t m_next = 0;
    std::uint64_t m_dropped = 0;
    std::size_t m_noteRows = 0;
    std::deque<std::uint64_t> m_shownSequences; // only while a kind is hidden
    std::size_t m_maxChars = 0; // longest line seen, for the sideways range

    bool m_follow = true;
    bool m_hasSelection = false;
    std::uint64_t m_anchorKey = 0;
    std::uint64_t m_cursorKey = 0;

    int m_lineHeight = 1;
    int m_ascent = 0;
    int m_charWidth = 1;
    int m_paintCount = 0;
    QTimer m_frameTimer; // coalesces appends into one update per frame
};

} // namespace porvik
