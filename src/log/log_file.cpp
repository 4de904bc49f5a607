/*
 * Writes session log entries to a file in append mode from a writer thread of its own. add() and
 * setPath() push Items onto a shared vector under m_mutex and wake the thread. run() swaps the
 * whole queue out, formats each entry into one pending string through process(), and writes and
 * flushes it once per batch in writeOut(). It then counts the batch as done and wakes
 * waitUntilWritten(). Path switches travel through the same queue as entries, so each entry lands
 * in the file that was set when it was added.
 */
#include "log/log_file.h"

#include "log/entry_format.h"

#include <cerrno>
#include <system_error>
#include <utility>

namespace porvik {

namespace {

// What a queued entry costs beyond its text.
constexpr std::size_t kItemCharge = 64;

} // namespace

LogFile::LogFile(std::size_t queueBytes)
    : m_queueLimit(queueBytes)
    , m_thread([this] { run(); })
{
}

LogFile::~LogFile()
{
    {
        std::lock_guard lock(m_mutex);
        // m_stopping is set under the lock so the writer's wait predicate cannot miss it; run()
        // breaks only once the queue is empty, so whatever was queued first is still written.
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void LogFile::setPath(std::string path)
{
    std::lock_guard lock(m_mutex);
    // m_path keeps its own copy because path is moved into the Item below; m_active lets add()
    // return without locking while no file is set.
    m_path = path;
    m_active.store(!path.empty(), std::memory_order_relaxed);
    Item item;
    item.open = true;
    item.openPath = std::move(path);
    // A switch always gets in: it is what lets a failed or stuck file be replaced.
    const bool wasEmpty = m_queue.empty();
    m_queue.push_back(std::move(item));
    // The switch counts as an accepted item, so waitUntilWritten() also waits until the new file
    // has been opened.
    ++m_accepted;
    if (wasEmpty)
        m_wake.notify_one();
}

std::string LogFile::path() const
{
    std::lock_guard lock(m_mutex);
    return m_path;
}

void LogFile::add(const LogEntry &entry)
{
    if (!m_active.load(std::memory_order_relaxed))
        return;
    // Copy the entry before taking the lock, which the writer needs too.
    Item item;
    item.entry = entry;
    const std::size_t charge = entry.text.size() + kItemCharge;
    std::lock_guard lock(m_mutex);
    // An over-limit entry still gets in when the queue is empty, so a single entry larger than the
    // whole limit is never dropped. Example: limit 4 MiB, queue at the limit less 10 bytes: an
    // empty text costs 64 and is dropped. Path switches carry no charge.
    if (m_queuedBytes + charge > m_queueLimit && !m_queue.empty()) {
        ++m_droppedPending;
        m_lastDropped.wallTime = entry.wallTime;
        m_lastDropped.sinceStart = entry.sinceStart;
        return;
    }
    const bool wasEmpty = m_queue.empty();
    m_queue.push_back(std::move(item));
    m_queuedBytes += charge;
    ++m_accepted;
    // The writer sleeps only on an empty queue, so only the first item needs to wake it.
    if (wasEmpty)
        m_wake.notify_one();
}

bool LogFile::waitUntilWritten(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    const std::uint64_t target = m_accepted;
    // The target is the count at the moment of the call; pending drops also keep it waiting, since
    // their notice line has yet to be written.
    return m_idle.wait_for(lock, timeout,
                           [&] { return m_done >= target && m_droppedPending == 0; });
}

LogFile::Status LogFile::status() const
{
    std::lock_guard lock(m_mutex);
    return m_status;
}

void LogFile::setErrorHandler(ErrorHandler handler)
{
    std::lock_guard lock(m_mutex);
    m_errorHandler = std::move(handler);
}

void LogFile::run()
{
    std::vector<Item> batch;
    std::string pending;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
        if (m_queue.empty() && m_stopping)
            break;
        batch.swap(m_queue);
        // Every queued item and its charge left with the swap, so the byte count starts over.
        m_queuedBytes = 0;
        // Everything left out came after everything in this batch: the queue stayed full
        // until now.
        const std::uint64_t dropped = m_droppedPending;
        // The notice reuses the last dropped entry's stamps, so its line carries the time of the
        // latest entry left out.
        LogEntry notice = m_lastDropped;
        m_droppedPending = 0;
        lock.unlock();

        for (Item &item : batch)
            process(item, pending);
        // The notice is formatted after the batch and before the single writeOut(), so it lands in
        // the same write as the batch.
        if (dropped > 0) {
            {
                std::lock_guard countLock(m_mutex);
                m_status.linesDropped += dropped;
            }
            notice.kind = EntryKind::Info;
            notice.text = "... " + std::to_string(dropped) + (dropped == 1 ? " entry" : " entries")
                + " not written here: the log file fell behind";
            Item item;
            item.entry = std::move(notice);
            process(item, pending);
        }
        writeOut(pending);

        lock.lock();
        // Switches count here as they did in m_accepted; the notice does not, because drops were
        // never counted as accepted.
        m_done += batch.size();
        batch.clear();
        m_idle.notify_all();
    }
    lock.unlock();
    closeFile();
}

// Called without the lock; takes it only to count.
void LogFile::process(Item &item, std::string &pending)
{
    // A switch first writes what is pending to the old file. Clearing m_failed lets the new file
    // report its own first failure.
    if (item.open) {
        writeOut(pending);
        closeFile();
        m_failed = false;
        {
            std::lock_guard lock(m_mutex);
            m_status = Status {};
            m_status.path = item.openPath;
        }
        if (!item.openPath.empty())
            openFile(item.openPath);
        return;
    }
    if (!m_file) {
        // Entries are queued only while a file is set, so this one's file has failed.
        std::lock_guard lock(m_mutex);
        ++m_status.linesLost;
        return;
    }
    // Entries are only formatted here; writeOut() later counts them as written or lost through
    // m_pendingLines.
    appendFormattedEntry(pending, item.entry);
    pending += '\n';
    ++m_pendingLines;
}

void LogFile::writeOut(std::string &pending)
{
    if (pending.empty() || !m_file)
        return;
    errno = 0;
    // A short write or a failed flush counts every pending line as lost, not only the unwritten
    // tail.
    const bool ok = std::fwrite(pending.data(), 1, pending.size(), m_file) == pending.size()
        && std::fflush(m_file) == 0;
    const int error = errno;
    {
        std::lock_guard lock(m_mutex);
        (ok ? m_status.linesWritten : m_status.linesLost) += m_pendingLines;
    }
    pending.clear();
    m_pendingLines = 0;
    // Falls back to EIO when the failed call left errno at zero.
    if (!ok)
        fail(error ? error : EIO);
}

void LogFile::openFile(const std::string &path)
{
    m_filePath = path;
    errno = 0;
    m_file = std::fopen(path.c_str(), "ab");
    if (!m_file)
        fail(errno ? errno : EIO);
}

void LogFile::closeFile()
{
    if (m_file) {
        errno = 0;
        const bool ok = std::fclose(m_file) == 0;
        const int error = errno;
        m_file = nullptr;
        // Nothing is reported when this file has already failed since it was opened.
        if (!ok && !m_failed)
            fail(error ? error : EIO);
    }
    m_filePath.clear();
}

void LogFile::fail(int error)
{
    // Once fail() has run, m_file is null, so process() counts the entries that follow as lost
    // until the next switch.
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    m_failed = true;
    const std::string text = "Log file: " + m_filePath + ": "
        + std::error_code(error, std::generic_category()).message();
    ErrorHandler handler;
    {
        // The handler is copied under the lock and called outside it, so the handler may call
        // status() without deadlocking on the non-recursive mutex.
        std::lock_guard lock(m_mutex);
        m_status.error = text;
        handler = m_errorHandler;
    }
    if (handler)
        handler(text);
}

} // namespace porvik
