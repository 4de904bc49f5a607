// The received bytes and the two panes of the main window that show them.
//
// ReceivedBytes keeps every byte once, in an append-only chunked store, together with a compact
// index of where the lines start. The text pane (TextPane) and the hex pane (HexPane) are views
// of one ReceivedBytes: they hold no text of their own, lay out only the rows that are visible
// and paint only those, so a poll that appends 255 bytes costs the same whether the panes hold
// nothing or hundreds of megabytes.
//
// After ReceivedBytes::append or clear, call refresh() on each pane: it updates the scroll
// ranges, keeps a pane that was scrolled to its end at its end, and schedules a repaint.
#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QFont>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace porvik {

// Append-only bytes in fixed-size chunks: appending never moves what is already held.
class ChunkedBytes
{
public:
    static constexpr unsigned kChunkBits = 16;
    static constexpr std::size_t kChunkSize = std::size_t { 1 } << kChunkBits;

    void append(const uint8_t *data, std::size_t count);
    void push_back(uint8_t byte);
    uint64_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    uint8_t operator[](uint64_t pos) const
    {
        return m_chunks[pos >> kChunkBits][pos & (kChunkSize - 1)];
    }
    // Copies count bytes starting at pos; the range must lie within size().
    void copy(uint64_t pos, std::size_t count, uint8_t *out) const;
    void clear();
    // Bytes of memory this store has allocated.
    std::size_t memoryHeld() const;

private:
    std::vector<std::unique_ptr<uint8_t[]>> m_chunks;
    uint64_t m_size = 0;
};

// Where the lines of a byte stream start. LF, CR and CR LF each end a line. Only the start and
// the number of the first line of each block are kept; a block ends after 128 lines, or at the
// first line that starts 4096 or more bytes after it, so a stream of nothing but line breaks
// costs a fraction of a byte per line, and any line start is found by reading at most 4 KiB of
// the indexed bytes from its block's start.
class LineIndex
{
public:
    LineIndex();

    // Indexes the bytes from `from` to the end of `bytes`; from is where the last call stopped.
    // Later look-ups read these bytes, so they must stay in place while the index is used.
    void scan(const ChunkedBytes &bytes, uint64_t from);
    void clear();

    // At least 1: an empty stream is one empty line, and a stream ending in a line break has
    // an empty last line.
    uint64_t lineCount() const { return m_lines + (m_pendingCR ? 1 : 0); }
    uint64_t lineStart(uint64_t line) const;
    // The starts of the lines first, first + 1, ..., as many as exist, at most count.
    void lineStarts(uint64_t first, std::size_t count, std::vector<uint64_t> &out) const;
    // The longest line, without its line break.
    uint64_t maxLineLength(uint64_t totalBytes) const;
    std::size_t memoryHeld() const;

private:
    static constexpr uint64_t kBlockLines = 128;
    static constexpr uint64_t kBlockBytes = 4096;
    struct Block
    {
        uint64_t start; // where the first line of the block starts
        uint64_t firstLine; // the number of that line
    };
    void record(uint64_t start, uint64_t contentEnd);
    // The start of the line after the one that starts at pos; that line must have ended.
    uint64_t nextStart(uint64_t pos) const;

    const ChunkedBytes *m_bytes = nullptr; // what scan indexed
    std::deque<Block> m_blocks;
    uint64_t m_lines = 1; // lines whose start is recorded
    uint64_t m_lastStart = 0; // start of the last recorded line
    bool m_pendingCR = false; // the last byte was a CR: a LF may still join it
    uint64_t FCRPos = 0;
    uint64_t m_maxLength = 0; // longest line that has ended
};

// Everything received since the last Clear, kept once for both panes.
class ReceivedBytes
{
public:
    ReceivedBytes() = default;
    // The line index reads the bytes where they are held, so a copy or move would leave it
    // reading another object's bytes.
    ReceivedBytes(const ReceivedBytes &) = delete;
    ReceivedBytes &operator=(const ReceivedBytes &) = delete;

    void append(std::string_view data);
    void clear();

    uint64_t size() const { return m_bytes.size(); }
    const ChunkedBytes &bytes() const { return m_bytes; }
    const LineIndex &lines() const { return m_lines; }
    uint64_t lineCount() const { return m_lines.lineCount(); }
    // The bytes of a line without its line break: [first, end).
    void lineRange(uint64_t line, uint64_t &first, uint64_t &end) const;
    std::string lineText(uint64_t line) const;
    std::string slice(uint64_t pos, std::size_t count) const;
    // Every byte; meant for small contents.
    std::string text() const { return slice(0, static_cast<std::size_t>(size())); }
    // The hex dump of every byte, "4B 69 73 73 61 "; meant for small contents.
    std::string hexText() const;
    // Memory allocated for the bytes and the line index.
    std::size_t memoryHeld() const { return m_bytes.memoryHeld() + m_lines.memoryHeld(); }

private:
    ChunkedBytes m_bytes;
    LineIndex m_lines;
};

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
