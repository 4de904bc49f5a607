/*
 * Holds the received bytes in 64 KiB chunks and indexes where their lines start, so a pane can
 * fetch any line without scanning from the beginning. ReceivedBytes::append copies new data into
 * ChunkedBytes, then LineIndex::scan reads only the new bytes. A trailing CR is carried across
 * scans in m_pendingCR until the next byte shows whether a LF joins it. A look-up binary-searches
 * the blocks for the one at or before the wanted line, then steps line by line with nextStart,
 * reading the chunked bytes in place. clear resets both parts together.
 */
#include "app/received_bytes.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace porvik {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

void appendHex(std::string &out, uint8_t byte)
{
    // The high nibble picks the first digit and the low nibble the second, so the byte 0xA7
    // becomes "A7 ".
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 15];
    out += ' ';
}

} // namespace

// ---------------------------------------------------------------- ChunkedBytes

void ChunkedBytes::append(const uint8_t *data, std::size_t count)
{
    while (count > 0) {
        // kChunkSize is a power of two, so masking gives the offset within the last chunk and
        // shifting gives its index. A chunk is added only when the store ends exactly on a chunk
        // boundary, e.g. at m_size 65536 the offset is 0 and the index 1 equals the one chunk
        // held.
        const std::size_t offset = m_size & (kChunkSize - 1);
        if (offset == 0 && (m_size >> kChunkBits) == m_chunks.size())
            m_chunks.push_back(std::make_unique_for_overwrite<uint8_t[]>(kChunkSize));
        // Copies at most up to the end of the current chunk: 100 bytes at offset 65500 go as 36
        // here and 64 at the start of a new chunk on the next pass.
        const std::size_t n = std::min(count, kChunkSize - offset);
        std::memcpy(m_chunks[m_size >> kChunkBits].get() + offset, data, n);
        m_size += n;
        data += n;
        count -= n;
    }
}

void ChunkedBytes::push_back(uint8_t byte)
{
    append(&byte, 1);
}

void ChunkedBytes::copy(uint64_t pos, std::size_t count, uint8_t *out) const
{
    while (count > 0) {
        const std::size_t offset = pos & (kChunkSize - 1);
        const std::size_t n = std::min(count, kChunkSize - offset);
        std::memcpy(out, m_chunks[pos >> kChunkBits].get() + offset, n);
        pos += n;
        out += n;
        count -= n;
    }
}

void ChunkedBytes::clear()
{
    m_chunks.clear();
    // shrink_to_fit asks the vector to give back its array of chunk pointers as well, so a Clear
    // frees nearly everything memoryHeld counts.
    m_chunks.shrink_to_fit();
    m_size = 0;
}

std::size_t ChunkedBytes::memoryHeld() const
{
    // Counts every chunk whole, the last one too even when it is only partly filled, plus the
    // vector's array of chunk pointers.
    return m_chunks.size() * kChunkSize + m_chunks.capacity() * sizeof(m_chunks[0]);
}

// ---------------------------------------------------------------- LineIndex

LineIndex::LineIndex()
{
    m_blocks.push_back({ 0, 0 });
}

void LineIndex::clear()
{
    m_blocks.clear();
    m_blocks.shrink_to_fit();
    m_blocks.push_back({ 0, 0 });
    m_lines = 1;
    m_lastStart = 0;
    m_pendingCR = false;
    FCRPos = 0;
    m_maxLength = 0;
}

void LineIndex::record(uint64_t start, uint64_t contentEnd)
{
    // The line ending here began at m_lastStart, and contentEnd stops before its line break, so
    // only its content counts toward the longest line.
    m_maxLength = std::max(m_maxLength, contentEnd - m_lastStart);
    // Keeps every line start but a block's first within kBlockBytes of the block's start, which
    // bounds the bytes a look-up reads.
    const Block &block = m_blocks.back();
    // With kBlockLines at 128, the line numbered block.firstLine + 128 opens a new block; a line
    // starting 5000 bytes after the block's start opens one sooner.
    if (m_lines - block.firstLine >= kBlockLines || start - block.start >= kBlockBytes)
        m_blocks.push_back({ start, m_lines });
    m_lastStart = start;
    ++m_lines;
}

void LineIndex::scan(const ChunkedBytes &bytes, uint64_t from)
{
    m_bytes = &bytes;
    const uint64_t end = bytes.size();
    for (uint64_t p = from; p < end; ++p) {
        const uint8_t b = bytes[p];
        if (m_pendingCR) {
            m_pendingCR = false;
            if (b == '\n') {
                // CR LF: the line's content ended at the CR, and the next line starts after the
                // LF.
                record(p + 1, FCRPos);
                continue;
            }
            // A lone CR ends the line at the CR, and the next line starts just after it; the
            // current byte then falls through and is handled as that line's first byte.
            record(FCRPos + 1, FCRPos);
        }
        if (b == '\n') {
            record(p + 1, p);
        } else if (b == '\r') {
            // What the CR means waits on the next byte, which may only arrive in a later scan;
            // FCRPos keeps where the CR was.
            m_pendingCR = true;
            FCRPos = p;
        }
    }
}

uint64_t LineIndex::nextStart(uint64_t pos) const
{
    const ChunkedBytes &bytes = *m_bytes;
    for (uint64_t p = pos;; ++p) {
        const uint8_t b = bytes[p];
        if (b == '\n')
            return p + 1;
        // A recorded CR was followed by a byte already, so p + 1 is held.
        if (b == '\r')
            return bytes[p + 1] == '\n' ? p + 2 : p + 1;
    }
}

uint64_t LineIndex::lineStart(uint64_t line) const
{
    std::vector<uint64_t> one;
    lineStarts(line, 1, one);
    // A line past the count gives start 0.
    return one.empty() ? 0 : one.front();
}

void LineIndex::lineStarts(uint64_t first, std::size_t count, std::vector<uint64_t> &out) const
{
    out.clear();
    if (first < m_lines && count > 0) {
        auto next = std::upper_bound(m_blocks.begin(), m_blocks.end(), first,
                                     [](uint64_t l, const Block &b) { return l < b.firstLine; });
        uint64_t line = std::prev(next)->firstLine;
        uint64_t pos = std::prev(next)->start;
        for (;;) {
            if (line >= first) {
                out.push_back(pos);
                if (out.size() == count)
                    break;
            }
            // Stops after the last recorded line, so the walk never reads past the lines scan has
            // recorded.
            if (++line == m_lines)
                break;
            // A block's first line may follow a long line: take its start rather than read
            // across that line.
            if (next != m_blocks.end() && next->firstLine == line) {
                pos = next->start;
                ++next;
            } else {
                pos = nextStart(pos);
            }
        }
    }
    // lineCount counts the line after a trailing CR, but record has not run for it yet because a
    // LF may still join the CR. When the walk reached it, its start is given as the byte after the
    // CR.
    if (m_pendingCR && first + out.size() == m_lines && out.size() < count)
        out.push_back(FCRPos + 1);
}

uint64_t LineIndex::maxLineLength(uint64_t totalBytes) const
{
    // The open last line counts too: up to the pending CR, or up to the end of the bytes when no
    // CR waits.
    const uint64_t open = m_pendingCR ? FCRPos - m_lastStart : totalBytes - m_lastStart;
    return std::max(m_maxLength, open);
}

std::size_t LineIndex::memoryHeld() const
{
    return m_blocks.size() * sizeof(Block);
}

// ---------------------------------------------------------------- ReceivedBytes

void ReceivedBytes::append(std::string_view data)
{
    // The old size is where the last scan stopped, so each append indexes only the bytes it added.
    const uint64_t from = m_bytes.size();
    m_bytes.append(reinterpret_cast<const uint8_t *>(data.data()), data.size());
    m_lines.scan(m_bytes, from);
}

void ReceivedBytes::clear()
{
    m_bytes.clear();
    m_lines.clear();
}

void ReceivedBytes::lineRange(uint64_t line, uint64_t &first, uint64_t &end) const
{
    std::vector<uint64_t> starts;
    m_lines.lineStarts(line, 2, starts);
    // A line that does not exist gives the empty range at the end of the bytes.
    first = starts.empty() ? size() : starts[0];
    if (starts.size() < 2) {
        end = size();
        return;
    }
    const uint64_t next = starts[1];
    // The next line starts after this line's break: one byte back for LF or a lone CR, two for CR
    // LF. The first + 2 test keeps end from falling before first.
    end = next - 1;
    if (m_bytes[next - 1] == '\n' && next >= first + 2 && m_bytes[next - 2] == '\r')
        end = next - 2;
}

std::string ReceivedBytes::lineText(uint64_t line) const
{
    uint64_t first, end;
    lineRange(line, first, end);
    return slice(first, static_cast<std::size_t>(end - first));
}

std::string ReceivedBytes::slice(uint64_t pos, std::size_t count) const
{
    // The string is sized first, then copy fills it in place.
    std::string out(count, '\0');
    m_bytes.copy(pos, count, reinterpret_cast<uint8_t *>(out.data()));
    return out;
}

std::string ReceivedBytes::hexText() const
{
    std::string out;
    // Three characters per byte: two digits and a space.
    out.reserve(static_cast<std::size_t>(size()) * 3);
    for (uint64_t p = 0; p < size(); ++p)
        appendHex(out, m_bytes[p]);
    return out;
}

} // namespace porvik
