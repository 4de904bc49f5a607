// The two panes of the main window that show the received bytes.
//
// The text pane (TextPane) and the hex pane (HexPane) are views of one ReceivedBytes
// (received_bytes.h), which keeps every byte once with an index of where the lines start: they hold
// no text of their own, lay out only the rows that are visible and paint only those, so a poll that
// appends 255 bytes costs the same whether the panes hold nothing or hundreds of megabytes.
//
// After ReceivedBytes::append or clear, call refresh() on each pane: it updates the scroll
// ranges, keeps a pane that was scrolled to its end at its end, and schedules a repaint.
#pragma once

#include "app/received_bytes.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QFont>
#include <cstdint>
#include <string>
#include <vector>

namespace porvik {

// The text pane: one row per line, no wrapping, every byte as its Latin-1 character. Bytes
// that have no visible glyph of their own (control characters other than the line breaks,
// DEL, the C1 range and the soft hyphen) are drawn as their two hex digits in a small box, so
// nothing is ever dropped or cut off. Scrolling sideways goes by character columns.
class TextPane : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit TextPane(QWidget *parent = nullptr);

    void setSource(const ReceivedBytes *source);
    void refresh();

    uint64_t firstVisibleLine() const;
    int visibleRows() const; // rows that fit completely
    // Whether a byte is drawn as a boxed hex code.
    static bool drawnAsBox(uint8_t byte);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void measure();
    void updateRanges(bool followEnd);

    const ReceivedBytes *m_source = nullptr;
    int m_charWidth[256] = {};
    int m_lineHeight = 1;
    int m_averageWidth = 1;
    QFont m_boxFont;
    std::vector<uint64_t> m_starts; // reused by paintEvent
};

// The hex pane: the hex dump of every byte, "4B " per byte, wrapped at the blanks into rows of
// as many bytes as fit the pane's width.
class HexPane : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit HexPane(QWidget *parent = nullptr);

    void setSource(const ReceivedBytes *source);
    void refresh();

    int columns() const { return m_columns; } // bytes per row
    uint64_t rowCount() const;
    uint64_t firstVisibleRow() const;
    std::string rowText(uint64_t row) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void measure();
    void updateRanges(bool followEnd);

    const ReceivedBytes *m_source = nullptr;
    int m_cellWidth = 1;
    int m_lineHeight = 1;
    int m_columns = 1;
};

} // namespace porvik
