// The optional log file: every entry of the session as one line (entry_format.h), appended to
// the file and flushed as it goes. The lines are written on a thread of its own behind a
// bounded queue, so the thread that adds an entry waits for the disk never, and for the queue's
// lock only briefly. When the disk falls so far behind that the queue is full, entries are left
// out and counted, and a line saying how many follows once the queue has drained.
//
// A file that cannot be opened or written (missing folder, no permission, ENOSPC, EIO) is
// reported once, through status() and the error handler, and then left alone: the program goes
// on, and the lines that follow are counted as lost until a file is set again.
//
// Feeding it from a session log:
//     log.addListener([&file](const LogEntry &entry) { file.add(entry); });
#pragma once

#include "log/log_entry.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace porvik {

class LogFile
{
public:
    struct Status
    {
        std::string path; // the file lines go to; empty when none is set
        std::string error; // "Log file: <path>: No space left on device"; empty while fine
        std::uint64_t linesWritten = 0; // to the current file, flushed
        std::uint64_t linesDropped = 0; // left out because the queue was full
        std::uint64_t linesLost = 0; // not written because the file failed
    };
    using ErrorHandler = std::function<void(const std::string &error)>;

    static constexpr std::size_t kDefaultQueueBytes = std::size_t { 4 } << 20;

    // queueBytes bounds what waits to be written: the text of the queued entries plus a small
    // charge for each.
    explicit LogFile(std::size_t queueBytes = kDefaultQueueBytes);
    // Writes what is queued, then closes the file.
    ~LogFile();
    LogFile(const LogFile &) = delete;
    LogFile &operator=(const LogFile &) = delete;

    // Entries added after this go to path, appended to it (the file is created when missing).
    // The previous file gets everything added before. An empty path stops the file. Opening
    // happens on the writer thread; a failure shows in status().
    void setPath(std::string path);
    void stop() { setPath({}); }
    // The path last set, as the settings file would store it.
    std::string path() const;

    // Queues one entry for the file; nothing while no file is set.
    void add(const LogEntry &entry);

    // Waits until everything added so far is written (or lost), at most timeout. True when it
    // was.
    bool waitUntilWritten(std::chrono::milliseconds timeout);

    Status status() const;
    // Called once per failure, on the writer thread, with the text status().error then holds.
    void setErrorHandler(ErrorHandler handler);

private:
    struct Item
    {
        bool open = false; // switch to openPath instead of writing entry
        std::string openPath;
        LogEntry entry;
    };

    void run();
    void process(Item &item, std::string &pending);
    // Writes pending and flushes; reports a failure.
    void writeOut(std::string &pending);
    void openFile(const std::string &path);
    void closeFile();
    void fail(int error);
    void enqueue(Item item, std::size_t charge);

    const std::size_t m_queueLimit;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake; // the writer: work has come
    std::condition_variable m_idle; // waiters: the writer has caught up
    std::vector<Item> m_queue;
    std::size_t m_queuedBytes = 0;
    std::uint64_t m_accepted = 0; // items queued so far
    std::uint64_t m_done = 0; // items the writer has finished
    // A path is set. Set and read by the thread that adds; atomic so that add() can skip the
    // lock while no file is set.
    std::atomic<bool> m_active = false;
    std::string m_path;
    std::uint64_t m_droppedPending = 0; // left out since the last notice
    LogEntry m_lastDropped; // its times stamp the notice
    bool m_stopping = false;
    Status m_status; // path, error and counts, as the writer sees them
    ErrorHandler m_errorHandler;

    // Writer thread only.
    std::FILE *m_file = nullptr;
    std::string m_filePath;
    bool m_failed = false;
    std::uint64_t m_pendingLines = 0; // formatted, not yet written

    std::thread m_thread; // last: starts after everything it uses
};

} // namespace porvik
