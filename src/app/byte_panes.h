// The two panes of the main window that show the received bytes.
//
// The text pane (TextPane) and the hex pane (HexPane) are views of one ReceivedBytes
// (received_bytes.h): they hold no text of their own, lay out only the rows that are visible
// and paint only those, so a poll that appends bytes costs the same whether the panes hold
// nothing or hundreds of megabytes. Their common part, BytePane, keeps the repaints to the
// screen's pace, and to at most 30 a second: however often bytes arrive, a pane repaints at most
// once per frame, moves the pixels already drawn when it scrolls by appended rows and draws only
// the rows that changed. While bytes stream in it repaints 10 times a second, and at once when
// the stream pauses. Rows are put together from cells drawn once per byte value
// (byte_cells.h).
//
// After ReceivedBytes::append or clear, call refresh() on each pane: at the next frame it
// updates the scroll ranges, keeps a pane that was scrolled to its end at its end, and
// repaints what changed.
#pragma once

#include "app/byte_cells.h"
#include "app/received_bytes.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QPainter;

namespace porvik {

class PaneScrollBar;

class BytePane : public QAbstractScrollArea
{
    Q_OBJECT
public:
    void setSource(const ReceivedBytes *source);
    void refresh();

    // The shortest time between two frames; by default the screen's refresh period, and no less
    // than 33 ms. 0 shows changes at the event loop's next turn.
    void setFrameInterval(int milliseconds);
    // Whether the stream goes on, as the pane's owner knows it: bytes it has read but not yet
    // handed over are on their way, or the line brought some less than a pause ago. A stream
    // then goes on (drawn at the streaming pace) though its hand-overs come further apart than
    // a pause, and its end is drawn as soon as the owner says the line rests.
    void setMoreOnItsWay(std::function<bool()> probe) { m_moreOnItsWay = std::move(probe); }
    int visibleRows() const; // rows that fit completely

protected:
    explicit BytePane(QWidget *parent);

    const ReceivedBytes *source() const { return m_source; }
    uint64_t rows() const { return m_source ? rowCount() : 0; }
    int lineHeight() const { return m_lineHeight; }
    // The first row shown, as of the last frame.
    uint64_t shownTop() const { return m_shownTop; }
    ByteCells &cells() { return m_cells; }

    // Lays out for the current font, colours and device pixel ratio: row height and cells.
    virtual void measure() = 0;
    // Builds the cells; measure() calls it.
    void buildCells(const std::array<int, 256> &widths, int lineHeight, const QColor &background,
                    const ByteCells::CellPainter &paint);
    // Updates the scroll ranges; follow keeps the end in view.
    void updateRanges(bool follow);
    bool atEnd() const;
    // Repaints all rows now, from the current scroll position; for changes of layout.
    void repaintAll();

    virtual uint64_t rowCount() const = 0;
    // The first row that can differ from what was drawn when the source held `bytes` bytes in
    // `rows` rows; the rows before it are complete and can only move.
    virtual uint64_t firstChangedRow(uint64_t bytes, uint64_t rows) const = 0;
    // Composes count rows from row `first` into the area, the first of them at y; rows past the
    // end are left to the caller.
    virtual void composeRows(const PixelArea &area, uint64_t first, int y, int count) = 0;
    // Sideways range, for a pane that scrolls sideways.
    virtual void updateSideways() { }

    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void scheduleFrame();
    void pauseLooked();
    void streamPaused();
    int shortestFrameMs() const;
    void frame();
    PixelArea windowPixels(QPainter &painter) const;

    const ReceivedBytes *m_source = nullptr;
    PaneScrollBar *m_vertical;
    PaneScrollBar *m_horizontal;
    ByteCells m_cells;
    qreal m_cellsRatio = 0; // the device pixel ratio the cells were built for
    QImage m_canvas; // where rows are composed when they cannot go to the window directly
    int m_lineHeight = 1;
    int m_frameInterval = -1;
    QTimer m_frameTimer;
    QTimer m_pauseTimer; // running while bytes came less than a pause ago
    std::function<bool()> m_moreOnItsWay;
    bool m_lookedOnItsWay = false; // once a hand-over: a probe that errs cannot hold a pause
    QElapsedTimer m_sinceFrame;
    QTimer m_rangesTimer;
    QElapsedTimer m_sinceRanges;
    uint64_t m_seenBytes = 0; // at the last refresh, to notice a clear
    bool m_quiet = false; // the pane itself moves its scroll bars
    bool m_repaintAll = true;
    // What the last frame showed: the first row, and the bytes and rows held then.
    uint64_t m_shownTop = 0;
    uint64_t m_shownBytes = 0;
    uint64_t m_shownRows = 0;
};

// The text pane: one row per line, no wrapping, every byte as its Latin-1 character. Bytes
// that have no visible glyph of their own (control characters other than the line breaks,
// DEL, the C1 range and the soft hyphen) are drawn as their two hex digits in a small box, so
// nothing is ever dropped or cut off. Scrolling sideways goes by character columns.
class TextPane : public BytePane
{
    Q_OBJECT
public:
    explicit TextPane(QWidget *parent = nullptr);

    uint64_t firstVisibleLine() const;
    // Whether a byte is drawn as a boxed hex code.
    static bool drawnAsBox(uint8_t byte);

protected:
    uint64_t rowCount() const override;
    uint64_t firstChangedRow(uint64_t bytes, uint64_t rows) const override;
    void composeRows(const PixelArea &area, uint64_t first, int y, int count) override;
    void updateSideways() override;
    void changeEvent(QEvent *event) override;

protected:
    void measure() override;

private:
    int m_averageWidth = 1;
    std::vector<uint64_t> m_starts; // reused by composeRows
};

// The hex pane: the hex dump of every byte, "4B " per byte, wrapped at the blanks into rows of
// as many bytes as fit the pane's width.
class HexPane : public BytePane
{
    Q_OBJECT
public:
    explicit HexPane(QWidget *parent = nullptr);

    int columns() const { return m_columns; } // bytes per row
    uint64_t rowCount() const override;
    uint64_t firstVisibleRow() const;
    std::string rowText(uint64_t row) const;

protected:
    uint64_t firstChangedRow(uint64_t bytes, uint64_t rows) const override;
    void composeRows(const PixelArea &area, uint64_t first, int y, int count) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

protected:
    void measure() override;

private:
    void updateColumns();

    int m_cellWidth = 1;
    int m_columns = 1;
};

} // namespace porvik
