// ReceivedBytes: every byte received since the last Clear, kept once for both panes of the main
// window (byte_panes.h), in an append-only chunked store with a compact index of where the
// lines start. Appending costs the same however much is already held.
#pragma once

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

} // namespace porvik
