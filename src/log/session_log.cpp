/*
 * Keeps the session's entries in a bounded store: append drops the oldest entries until the new
 * one fits both the count and byte limits, adds its kind to the counters, stamps it and calls each
 * listener in order. dropOldest keeps the held-byte total in step.
 */
#include "log/session_log.h"

#include <algorithm>

namespace porvik {

SessionLog::SessionLog(LogLimits limits)
    : m_limits(limits)
    , m_entries(std::max<std::size_t>(limits.maxEntries, 1))
    , m_startWall(std::chrono::system_clock::now())
    , m_startSteady(std::chrono::steady_clock::now())
{
    // The store's real capacity becomes the entry limit, so a limit of 0 becomes 1 and the drop
    // loop matches the store.
    m_limits.maxEntries = m_entries.capacity();
}

std::uint64_t SessionLog::append(NewEntry entry)
{
    // A 20-byte text costs 20 + sizeof(LogEntry).
    const std::size_t charge = entry.text.size() + kEntryCharge;
    // Make room first, so the store never holds more than its capacity; the new entry stays
    // even when it alone is over the byte limit.
    while (m_entries.size() > 0
           && (m_entries.size() >= m_limits.maxEntries || m_bytesHeld + charge > m_limits.maxBytes))
        dropOldest();

    switch (entry.kind) {
    case EntryKind::Tx:
        m_counters.bytesSent += entry.payloadBytes;
        break;
    case EntryKind::Rx:
        m_counters.bytesReceived += entry.payloadBytes;
        break;
    case EntryKind::EchoOk:
        ++m_counters.echoPassed;
        break;
    case EntryKind::EchoMismatch:
        ++m_counters.echoFailed;
        m_counters.latestError = entry.text;
        break;
    case EntryKind::Error:
        ++m_counters.errors;
        m_counters.latestError = entry.text;
        break;
    case EntryKind::Info:
    case EntryKind::Debug:
    case EntryKind::Frame:
        break;
    }

    LogEntry &stored = m_entries.pushBack();
    stored.sequence = m_nextSequence++;
    stored.kind = entry.kind;
    stored.wallTime = std::chrono::system_clock::now();
    stored.sinceStart = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - m_startSteady);
    stored.text = std::move(entry.text);
    m_bytesHeld += charge;

    for (const auto &[id, listener] : m_listeners)
        listener(stored);
    return stored.sequence;
}

void SessionLog::dropOldest()
{
    // Subtracts exactly what append charged, so m_bytesHeld stays the sum over held entries.
    m_bytesHeld -= m_entries.at(0).text.size() + kEntryCharge;
    m_entries.popFront();
}

int SessionLog::addListener(Listener listener)
{
    m_listeners.emplace_back(m_nextListenerId, std::move(listener));
    // Ids count up from 1 and are never reused, so removing a stale id erases nothing.
    return m_nextListenerId++;
}

void SessionLog::removeListener(int id)
{
    std::erase_if(m_listeners, [id](const auto &entry) { return entry.first == id; });
}

} // namespace porvik
