// Storage for the session log's entries: a fixed ring of blocks of entries. A block is
// allocated when the first entry lands in it and given back (one is kept for reuse) when the
// last entry leaves it, so neither append nor drop ever moves or copies the entries held, and
// the ring itself is sized once, for the most entries the log may hold.
#pragma once

#include "log/log_entry.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace porvik {

class EntryStore
{
public:
    static constexpr std::size_t kBlockEntries = 512;

    // capacity: the most entries held at once (at least 1).
    explicit EntryStore(std::size_t capacity);

    std::size_t size() const { return m_size; }
    std::size_t capacity() const { return m_capacity; }
    LogEntry &at(std::size_t index) { return slot(index); }
    const LogEntry &at(std::size_t index) const
    {
        return const_cast<EntryStore *>(this)->slot(index);
    }
    // Appends an entry and returns it to be filled in; size() must be below capacity().
    LogEntry &pushBack();
    // Removes the oldest entry; the store must not be empty.
    void popFront();

private:
    using Block = std::unique_ptr<LogEntry[]>;
    LogEntry &slot(std::size_t index)
    {
        std::size_t pos = m_head + index;
        if (pos >= m_ringEntries)
            pos -= m_ringEntries;
        return m_blocks[pos / kBlockEntries][pos % kBlockEntries];
    }

    std::size_t m_capacity;
    std::size_t m_ringEntries; // m_blocks.size() * kBlockEntries
    std::vector<Block> m_blocks; // the ring; empty slots hold nullptr
    Block m_spare;
    std::size_t m_head = 0; // ring position of the oldest entry
    std::size_t m_size = 0;
};

} // namespace porvik
