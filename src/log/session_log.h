// The session log: what the link did, as timestamped entries in one bounded, append-only log.
//
// SessionLog keeps the entries in an EntryStore (blocks in a ring, so an append costs the same
// whether the log is empty or full), drops the oldest once a limit is reached and counts them,
// keeps the counters the status line shows, and tells its listeners of every new entry.
// log_entries.h makes the entries for sends, received chunks, echo verdicts, the link's reports
// and port events; entry_format.h turns an entry into the one text line that the log window,
// Save… and the log file all show. LogFile (log_file.h) writes every entry to a file on a
// thread of its own. LogWindow (log_window.h) shows one SessionLog through a LogView.
//
// A SessionLog belongs to one thread, the GUI thread: append, the accessors and the listeners
// all run there. Only LogFile's writer runs elsewhere, on copies.
#pragma once

#include "log/entry_store.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace porvik {

// An entry before the log stamps it. payloadBytes are the bytes a Tx or Rx entry carried; the
// byte counters add them up.
struct NewEntry
{
    EntryKind kind = EntryKind::Info;
    std::string text;
    std::uint64_t payloadBytes = 0;
};

struct LogLimits
{
    // Bytes held: the text of every entry plus kEntryCharge for each.
    std::size_t maxBytes = std::size_t { 16 } << 20;
    std::size_t maxEntries = std::size_t { 1 } << 20;
};

// What each entry costs beyond its text, for the byte limit: the entry itself.
inline constexpr std::size_t kEntryCharge = sizeof(LogEntry);

// Totals since the session started; dropping old entries does not change them.
struct LogCounters
{
    std::uint64_t bytesSent = 0;
    std::uint64_t bytesReceived = 0;
    std::uint64_t echoPassed = 0;
    std::uint64_t echoFailed = 0;
    std::uint64_t errors = 0; // Error entries; a failed echo counts in echoFailed only
    std::string latestError; // text of the newest Error or EchoMismatch entry
};

class SessionLog
{
public:
    using Listener = std::function<void(const LogEntry &entry)>;

    explicit SessionLog(LogLimits limits = {});
    SessionLog(const SessionLog &) = delete;
    SessionLog &operator=(const SessionLog &) = delete;

    // Stamps the entry with the wall clock and the time since the session started, stores it,
    // drops the oldest entries beyond the limits (never the new one), updates the counters and
    // calls the listeners. Returns the entry's sequence number.
    std::uint64_t append(NewEntry entry);
    std::uint64_t append(EntryKind kind, std::string text)
    {
        return append(NewEntry { kind, std::move(text), 0 });
    }

    // The entries held, oldest first; index 0 is the entry numbered firstSequence().
    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.size() == 0; }
    const LogEntry &at(std::size_t index) const { return m_entries.at(index); }
    // Sequence numbers count from 0 and are never reused: the entries held are numbered
    // firstSequence() .. nextSequence() - 1, so a view that remembers both knows what came and
    // what went since it last looked.
    std::uint64_t firstSequence() const { return m_nextSequence - m_entries.size(); }
    std::uint64_t nextSequence() const { return m_nextSequence; }
    // Entries that went to keep the log within its limits.
    std::uint64_t droppedCount() const { return firstSequence(); }
    std::size_t bytesHeld() const { return m_bytesHeld; }
    const LogLimits &limits() const { return m_limits; }

    const LogCounters &counters() const { return m_counters; }
    std::chrono::system_clock::time_point startTime() const { return m_startWall; }
    // The same moment on the monotonic clock, which the link's stamps use.
    std::chrono::steady_clock::time_point startSteady() const { return m_startSteady; }

    // Listeners are called in the order they were added, after the entry is stored. A listener
    // must not add or remove listeners.
    int addListener(Listener listener);
    void removeListener(int id);

private:
    void dropOldest();

    LogLimits m_limits;
    EntryStore m_entries;
    std::size_t m_bytesHeld = 0;
    std::uint64_t m_nextSequence = 0;
    LogCounters m_counters;
    std::chrono::system_clock::time_point m_startWall;
    std::chrono::steady_clock::time_point m_startSteady;
    std::vector<std::pair<int, Listener>> m_listeners;
    int m_nextListenerId = 1;
};

} // namespace porvik
