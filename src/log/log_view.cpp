/*
 * Paints a SessionLog as a scrolling list of fixed-pitch rows without keeping any text: rowText()
 * formats each row from the log when it is needed. The log's listener only arms a single-shot
 * frame timer. refresh() then compares the log's first and next sequence numbers with those stored
 * at the last update to learn how many rows went at the top and came at the bottom, and sets the
 * scroll value so the view either stays put or follows the end. While a kind is hidden,
 * m_shownSequences lists the shown sequences in order; otherwise rows map straight to sequences
 * counted from m_first. Selection ends are stored as keys and turned back into rows on use, so
 * drops above them do not shift the selection.
 */
#include "log/log_view.h"

#include "log/entry_format.h"
#include "log/session_log.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QShowEvent>

#include <algorithm>
#include <climits>

namespace porvik {

namespace {

constexpr int kMargin = 4;
// One update per frame at 60 Hz at the most.
constexpr int kFrameMs = 16;
// Lines longer than this are drawn from the first column on screen, not from their start.
constexpr std::size_t kSliceChars = 256;

// Caps a size at INT_MAX for Qt's int-based scroll values, so a huge count cannot wrap to a
// negative number.
int clampToInt(std::size_t value)
{
    return int(std::min<std::size_t>(value, INT_MAX));
}

// Rx and Info take the palette's text colour so they follow the desktop theme; every other kind
// gets a fixed colour.
QColor kindColor(EntryKind kind, const QPalette &palette)
{
    switch (kind) {
    case EntryKind::Tx:
        return QColor(0x00, 0x00, 0xA0);
    case EntryKind::EchoOk:
        return QColor(0x00, 0x78, 0x00);
    case EntryKind::EchoMismatch:
    case EntryKind::Error:
        return QColor(0xB0, 0x00, 0x00);
    case EntryKind::Debug:
        return QColor(0x70, 0x70, 0x70);
    case EntryKind::Frame:
        return QColor(0x60, 0x00, 0x80);
    case EntryKind::Rx:
    case EntryKind::Info:
        break;
    }
    return palette.color(QPalette::Text);
}

// A fixed-pitch face every Debian desktop has (DejaVu comes with Qt's own dependencies); where
// it is missing, the style hint lets fontconfig pick another fixed-pitch one.
QFont logFont()
{
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPixelSize(12);
    font.setKerning(false);
    return font;
}

} // namespace

LogView::LogView(QWidget *parent)
    : QAbstractScrollArea(parent)
{
    // Every kind starts shown, so rows map straight to sequences and no sequence list is kept.
    m_shown.fill(true);
    setFocusPolicy(Qt::StrongFocus);
    setFont(logFont());
    measure();
    m_frameTimer.setSingleShot(true);
    m_frameTimer.setInterval(kFrameMs);
    connect(&m_frameTimer, &QTimer::timeout, this, &LogView::refresh);
    // Following is decided from the scroll value alone: reaching the maximum turns it on, any
    // value below turns it off.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this](int value) { m_follow = value >= verticalScrollBar()->maximum(); });
    // Range changes that move the value (a shrinking log) go through valueChanged too; a range
    // that grows under a view at its end leaves it following.
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        if (m_follow)
            verticalScrollBar()->setValue(maximum);
    });
}

LogView::~LogView()
{
    if (m_log)
        m_log->removeListener(m_listener);
}

void LogView::setLog(SessionLog *log)
{
    if (m_log)
        m_log->removeListener(m_listener);
    m_log = log;
    // The listener ignores the entry and only schedules an update, since refresh() reads the log
    // by sequence number.
    m_listener = m_log ? m_log->addListener([this](const LogEntry &) { scheduleUpdate(); }) : 0;
    m_hasSelection = false;
    m_follow = true;
    m_maxChars = 0;
    // The widest line is found over the whole log once here; afterwards refresh() only widens it
    // with new entries, so it never shrinks when long lines are dropped.
    if (m_log) {
        for (std::size_t i = 0; i < m_log->size(); ++i)
            m_maxChars = std::max(m_maxChars, formattedLength(m_log->at(i)));
    }
    rebuild();
}

void LogView::setKindShown(EntryKind kind, bool shown)
{
    if (m_shown[std::size_t(kind)] == shown)
        return;
    // Keep the entry at the top of the screen at the top, unless following the end.
    const bool follow = m_follow;
    // keyOfRow() gives sequence + 1 for the top entry, or 0 for the note row. rowOfKey() maps it
    // back after the rebuild; if that entry's kind was just hidden, it lands on the next shown
    // entry after it.
    const std::uint64_t topKey = rowCount() > 0 ? keyOfRow(firstVisibleRow()) : 0;
    m_shown[std::size_t(kind)] = shown;
    rebuild();
    if (!follow && rowCount() > 0)
        verticalScrollBar()->setValue(clampToInt(rowOfKey(topKey)));
}

bool LogView::allShown() const
{
    return std::all_of(m_shown.begin(), m_shown.end(), [](bool shown) { return shown; });
}

void LogView::rebuild()
{
    m_frameTimer.stop();
    m_shownSequences.clear();
    m_first = m_log ? m_log->firstSequence() : 0;
    m_next = m_log ? m_log->nextSequence() : 0;
    m_dropped = m_log ? m_log->droppedCount() : 0;
    // The note row appears once the log has dropped anything and always sits at row 0.
    m_noteRows = m_dropped > 0 ? 1 : 0;
    // With every kind shown the list stays empty, because rows are then computed from m_first.
    if (m_log && !allShown()) {
        for (std::size_t i = 0; i < m_log->size(); ++i) {
            const LogEntry &entry = m_log->at(i);
            if (kindShown(entry.kind))
                m_shownSequences.push_back(entry.sequence);
        }
    }
    updateScrollBars();
    if (m_follow)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    viewport()->update();
    emit updated();
}

void LogView::scheduleUpdate()
{
    // A hidden view catches up when it is shown: a busy line appends many entries a second,
    // and moving scroll bars nobody sees costs more than the appends.
    if (!isVisible())
        return;
    if (!m_frameTimer.isActive())
        m_frameTimer.start();
}

void LogView::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    refresh();
}

void LogView::refresh()
{
    m_frameTimer.stop();
    if (!m_log)
        return;
    const std::uint64_t newFirst = m_log->firstSequence();
    const std::uint64_t newNext = m_log->nextSequence();
    // Nothing was appended or dropped, so the rows are unchanged and no repaint is needed.
    if (newFirst == m_first && newNext == m_next)
        return;

    QScrollBar *bar = verticalScrollBar();
    const bool follow = m_follow;
    const long long value = bar->value();
    const std::size_t oldNoteRows = m_noteRows;

    // Rows that went at the top.
    std::size_t removed = 0;
    if (allShown()) {
        // Removed rows are the dropped sequences that had been shown. Example: m_first 100, m_next
        // 150 and newFirst 120 remove 20 rows; with newFirst 200, only the 50 rows shown had gone,
        // hence the min.
        removed = std::size_t(std::min(newFirst, m_next) - m_first);
    } else {
        while (!m_shownSequences.empty() && m_shownSequences.front() < newFirst) {
            m_shownSequences.pop_front();
            ++removed;
        }
    }
    // Rows that came at the bottom.
    for (std::uint64_t seq = std::max(m_next, newFirst); seq < newNext; ++seq) {
        // The loop starts at max(m_next, newFirst), which skips entries that came and were dropped
        // again between two updates; at() is indexed from newFirst.
        const LogEntry &entry = m_log->at(std::size_t(seq - newFirst));
        m_maxChars = std::max(m_maxChars, formattedLength(entry));
        if (!allShown() && kindShown(entry.kind))
            m_shownSequences.push_back(seq);
    }
    m_first = newFirst;
    m_next = newNext;
    m_dropped = m_log->droppedCount();
    m_noteRows = m_dropped > 0 ? 1 : 0;
    // The note's text grows with the count, so its width is included as well.
    m_maxChars = std::max(m_maxChars, noteText().size());

    updateScrollBars();
    if (follow) {
        bar->setValue(bar->maximum());
    } else {
        // A view scrolled back keeps the same entries on screen: the value falls by the rows
        // removed above and rises by one if the note row has just appeared. Example: value 40, 20
        // removed, note row new: 40 - 20 + 1 = 21.
        const long long kept = value - static_cast<long long>(removed)
            + static_cast<long long>(m_noteRows) - static_cast<long long>(oldNoteRows);
        // The clamp covers removals that reach past the rows that were on screen.
        bar->setValue(int(std::clamp<long long>(kept, 0, bar->maximum())));
    }
    viewport()->update();
    emit updated();
}

std::size_t LogView::entryRows() const
{
    return allShown() ? std::size_t(m_next - m_first) : m_shownSequences.size();
}

std::uint64_t LogView::sequenceOfEntryRow(std::size_t entryRow) const
{
    return allShown() ? m_first + entryRow : m_shownSequences[entryRow];
}

const LogEntry *LogView::entryOfRow(std::size_t row) const
{
    if (!m_log || row < m_noteRows || row >= rowCount())
        return nullptr;
    const std::uint64_t seq = sequenceOfEntryRow(row - m_noteRows);
    // The sequence is checked against the log as it is now, since the log may have dropped entries
    // after the last update; such rows paint and copy as empty.
    if (seq < m_log->firstSequence() || seq >= m_log->nextSequence())
        return nullptr;
    return &m_log->at(std::size_t(seq - m_log->firstSequence()));
}

std::string LogView::noteText() const
{
    return "... " + std::to_string(m_dropped)
        + (m_dropped == 1 ? " earlier entry" : " earlier entries") + " dropped";
}

std::string LogView::rowText(std::size_t row) const
{
    if (row < m_noteRows)
        return noteText();
    const LogEntry *entry = entryOfRow(row);
    return entry ? formatEntry(*entry) : std::string();
}

void LogView::forEachRow(const std::function<void(const std::string &line)> &out) const
{
    const std::size_t rows = rowCount();
    for (std::size_t row = 0; row < rows; ++row)
        out(rowText(row));
}

std::size_t LogView::firstVisibleRow() const
{
    return std::size_t(verticalScrollBar()->value());
}

int LogView::visibleRows() const
{
    return std::max(1, viewport()->height() / m_lineHeight);
}

std::uint64_t LogView::keyOfRow(std::size_t row) const
{
    // Keys put the note row at 0 and shift entries up by one, so sequence 0 can still be told
    // apart from the note row.
    return row < m_noteRows ? 0 : sequenceOfEntryRow(row - m_noteRows) + 1;
}

std::size_t LogView::rowOfKey(std::uint64_t key) const
{
    const std::size_t entries = entryRows();
    if (key == 0 || entries == 0)
        return 0;
    const std::uint64_t seq = key - 1;
    std::size_t entryRow = 0;
    // An entry already gone maps to the first entry row, a hidden one to the next shown entry
    // after it, and a key beyond the end is clamped to the last row.
    if (allShown()) {
        entryRow = seq < m_first ? 0 : std::size_t(seq - m_first);
    } else {
        entryRow
            = std::size_t(std::lower_bound(m_shownSequences.begin(), m_shownSequences.end(), seq)
                          - m_shownSequences.begin());
    }
    return m_noteRows + std::min(entryRow, entries - 1);
}

std::size_t LogView::selectionFirst() const
{
    return std::min(rowOfKey(m_anchorKey), rowOfKey(m_cursorKey));
}

std::size_t LogView::selectionLast() const
{
    return std::max(rowOfKey(m_anchorKey), rowOfKey(m_cursorKey));
}

void LogView::selectRows(std::size_t anchor, std::size_t cursor)
{
    const std::size_t rows = rowCount();
    // An empty view selects nothing; rows past the end are clamped to the last row.
    m_hasSelection = rows > 0;
    if (m_hasSelection) {
        m_anchorKey = keyOfRow(std::min(anchor, rows - 1));
        m_cursorKey = keyOfRow(std::min(cursor, rows - 1));
    }
    viewport()->update();
}

void LogView::clearSelection()
{
    m_hasSelection = false;
    viewport()->update();
}

std::string LogView::selectedText() const
{
    std::string text;
    if (!m_hasSelection || rowCount() == 0)
        return text;
    const std::size_t last = selectionLast();
    for (std::size_t row = selectionFirst(); row <= last; ++row) {
        text += rowText(row);
        text += '\n';
    }
    return text;
}

void LogView::copySelection() const
{
    const std::string text = selectedText();
    // Rows are Latin-1 bytes, so fromLatin1 turns every byte into exactly one character.
    if (!text.empty())
        QGuiApplication::clipboard()->setText(
            QString::fromLatin1(text.data(), qsizetype(text.size())));
}

void LogView::measure()
{
    const QFontMetrics fm(font());
    // Height and width are kept at 1 or more because visibleRows(), rowAt() and paintEvent()
    // divide by them.
    m_lineHeight = std::max(1, fm.height());
    m_ascent = fm.ascent();
    m_charWidth = std::max(1, fm.horizontalAdvance(QLatin1Char('0')));
}

void LogView::updateScrollBars()
{
    const int rows = clampToInt(rowCount());
    const int visible = visibleRows();
    QScrollBar *bar = verticalScrollBar();
    bar->setPageStep(visible);
    bar->setSingleStep(1);
    // The vertical range is counted in rows, not pixels: the value is the first visible row, and
    // the maximum leaves the last page full.
    bar->setRange(0, std::max(0, rows - visible));

    // The sideways range is in pixels, taken from the widest line ever seen; long long keeps the
    // product from overflowing int before the clamp.
    const long long width = 2LL * kMargin + (long long)(m_maxChars)*m_charWidth;
    QScrollBar *across = horizontalScrollBar();
    across->setPageStep(std::max(1, viewport()->width()));
    across->setSingleStep(m_charWidth);
    across->setRange(0, int(std::clamp<long long>(width - viewport()->width(), 0, INT_MAX)));
}

void LogView::paintEvent(QPaintEvent *)
{
    ++m_paintCount;
    QPainter painter(viewport());
    painter.setFont(font());
    const QPalette &pal = palette();
    const std::size_t rows = rowCount();
    const std::size_t first = firstVisibleRow();
    const int across = horizontalScrollBar()->value();
    const int width = viewport()->width();
    const bool selection = m_hasSelection && rows > 0;
    // With no selection, first 1 and last 0 make every row fail the selected test.
    const std::size_t selFirst = selection ? selectionFirst() : 1;
    const std::size_t selLast = selection ? selectionLast() : 0;
    // A long line is drawn from the first column on screen: the font is fixed-pitch.
    const std::size_t skip = std::size_t(across / m_charWidth);
    // Two extra columns cover the partly visible characters at both edges.
    const std::size_t columns = std::size_t(width / m_charWidth) + 2;

    // The loop runs one row past visibleRows() to draw the partly visible row at the bottom.
    for (int i = 0; i <= visibleRows(); ++i) {
        const std::size_t row = first + std::size_t(i);
        if (row >= rows)
            break;
        const int y = i * m_lineHeight;
        const LogEntry *entry = entryOfRow(row);
        const bool selected = row >= selFirst && row <= selLast;
        if (selected) {
            painter.fillRect(0, y, width, m_lineHeight, pal.color(QPalette::Highlight));
            painter.setPen(pal.color(QPalette::HighlightedText));
        } else if (entry) {
            painter.setPen(kindColor(entry->kind, pal));
        } else {
            painter.setPen(pal.color(QPalette::PlaceholderText));
        }
        const std::string line = rowText(row);
        std::size_t from = 0;
        // Short lines are drawn whole and clipped. Only lines past kSliceChars are cut to the
        // visible columns, with x moved on by from columns so each character stays in place.
        // Example: across 800, char width 8, skip 100: a 1000-character line is drawn from column
        // 100 at x = 4 - 800 + 800 = 4.
        if (line.size() > kSliceChars)
            from = std::min(skip, line.size());
        const std::size_t count = line.size() > kSliceChars ? columns : line.size();
        const std::string_view shown = std::string_view(line).substr(from, count);
        painter.drawText(kMargin - across + int(from) * m_charWidth, y + m_ascent,
                         QString::fromLatin1(shown.data(), qsizetype(shown.size())));
    }
}

void LogView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // Following is read before the range changes, and a view that followed is moved back to the
    // end afterwards.
    const bool follow = m_follow;
    updateScrollBars();
    if (follow)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void LogView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // A new font changes line height and character width, which the scroll ranges and painting
        // both depend on.
        measure();
        updateScrollBars();
        viewport()->update();
    }
}

std::size_t LogView::rowAt(int y) const
{
    const std::size_t rows = rowCount();
    const std::size_t first = firstVisibleRow();
    // Above the viewport the row is the one above the first visible row, so a drag upward extends
    // the selection as the view scrolls.
    std::size_t row = y < 0 ? (first > 0 ? first - 1 : 0) : first + std::size_t(y / m_lineHeight);
    return rows == 0 ? 0 : std::min(row, rows - 1);
}

void LogView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || rowCount() == 0) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const std::size_t row = rowAt(int(event->position().y()));
    // Shift extends from the existing anchor; a plain click starts a new one-row selection.
    if (event->modifiers() & Qt::ShiftModifier && m_hasSelection)
        selectRows(rowOfKey(m_anchorKey), row);
    else
        selectRows(row, row);
}

void LogView::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton) || !m_hasSelection)
        return;
    const int y = int(event->position().y());
    // Dragging past an edge scrolls a row at a time.
    QScrollBar *bar = verticalScrollBar();
    if (y < 0)
        bar->setValue(bar->value() - 1);
    else if (y >= viewport()->height())
        bar->setValue(bar->value() + 1);
    // The position is clamped to the viewport's last pixel row, so a drag below the view selects
    // the last row on screen after the one-row scroll.
    selectRows(rowOfKey(m_anchorKey), rowAt(std::min(y, viewport()->height() - 1)));
}

void LogView::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
    } else if (event->matches(QKeySequence::SelectAll)) {
        if (rowCount() > 0)
            selectRows(0, rowCount() - 1);
    } else if (event->matches(QKeySequence::MoveToStartOfDocument)) {
        verticalScrollBar()->setValue(0);
    } else if (event->matches(QKeySequence::MoveToEndOfDocument)) {
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    } else {
        QAbstractScrollArea::keyPressEvent(event);
    }
}

} // namespace porvik
