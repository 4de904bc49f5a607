#include "log/entry_store.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace porvik {

EntryStore::EntryStore(std::size_t capacity)
    : m_capacity(std::max<std::size_t>(capacity, 1))
{
    // One block more than the entries need: the oldest and the newest entry may each sit in a
    // partly used block, and the newest must never reach into the oldest one's block.
    const std::size_t blocks = (m_capacity + kBlockEntries - 1) / kBlockEntries + 1;
    m_blocks.resize(blocks);
    m_ringEntries = blocks * kBlockEntries;
}

LogEntry &EntryStore::pushBack()
{
    assert(m_size < m_capacity);
    std::size_t pos = m_head + m_size;
    if (pos >= m_ringEntries)
        pos -= m_ringEntries;
    Block &block = m_blocks[pos / kBlockEntries];
    if (!block)
        block = m_spare ? std::move(m_spare) : std::make_unique<LogEntry[]>(kBlockEntries);
    ++m_size;
    return block[pos % kBlockEntries];
}

void EntryStore::popFront()
{
    assert(m_size > 0);
    Block &block = m_blocks[m_head / kBlockEntries];
    // Give the text's memory back now; the slot is reused only when the ring comes round.
    std::string().swap(block[m_head % kBlockEntries].text);
    --m_size;
    ++m_head;
    if (m_head % kBlockEntries != 0)
        return;
    // The oldest entry has left this block.
    if (!m_spare)
        m_spare = std::move(block);
    else
        block.reset();
    if (m_head == m_ringEntries)
        m_head = 0;
}

} // namespace porvik
