// LinkThread: the link's own thread. From start() on, it alone touches the link and its port:
// it runs the jobs it is given (open, send, close …) one at a time and in order, and between
// them blocks in poll() on the port and its wake-up events, reading what arrives as it arrives
// (each chunk stamped as it is read, see ReceiveStamp). So the owner's thread never waits for
// the line.
//
// What the link tells (its watcher calls and its error log lines) crosses back as one ordered
// stream: the thread queues each report, calls the notifier, and the owner's thread delivers
// the queue to its watchers and log with deliver(). A job's completion handler comes through
// the same stream, after the job's own reports.
//
// cancel() ends the port waits of the job that runs (and of jobs posted before it was called)
// at once: Stop, close and quit do not wait for an echo time-out or a stalled transmitter.
#pragma once

#include "link/serial_link.h"
#include "platform/wake_event.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace porvik {

class LinkThread
{
public:
    using Job = std::function<void(SerialLink &)>;
    // On the owner's thread, at delivery.
    using Done = std::function<void()>;
    // On the link thread, when the queue for delivery gains its first report since the last
    // deliver(), and again when it gains a completion (urgent: someone waits for it).
    using Notify = std::function<void(bool urgent)>;

    // Reads more than this at once only after the jobs that wait had their turn.
    static constexpr std::size_t kDrainBudget = 64 * 1024;

    // The link must outlive the thread; its watcher and error log become the thread's.
    explicit LinkThread(SerialLink &link);
    // Ends the job that runs (cancel), lets the queued ones run cancelled, and joins.
    ~LinkThread();
    LinkThread(const LinkThread &) = delete;
    LinkThread &operator=(const LinkThread &) = delete;

    // Before start(): who the reports are delivered to, and who is told that some wait.
    void addEvents(LinkEvents *events);
    void removeEvents(LinkEvents *events);
    void setErrorLog(ErrorLog *log) { m_log.store(log); }
    ErrorLog *errorLog() const { return m_log.load(); }
    void setNotify(Notify notify) { m_notify = std::move(notify); }
    void start();

    // Queues a job; done is delivered after it. Returns at once.
    void post(Job job, Done done = {});
    // Runs a job and waits for it, then delivers what is queued. For the short steps of
    // opening and closing; call cancel() first when a long send may run.
    void call(const Job &job);
    // Ends the port waits of the job running now and of those queued before this call.
    void cancel();
    // A job is queued or running.
    bool busy() const { return m_pending.load() > 0; }

    // On the owner's thread: hands every queued report, in order, to the watchers and the log,
    // and runs the completions among them. What a watcher throws is raised again once all are
    // told and every completion has run.
    void deliver();

    // The link's state, as the thread last saw it; safe from any thread.
    bool isOpen() const { return m_open.load(); }
    bool deviceLost() const { return m_lost.load(); }
    // When the thread last took bytes from the port (the epoch before any); safe from any
    // thread. Lets the owner see that a stream goes on without having it delivered.
    std::chrono::steady_clock::time_point lastTaken() const
    {
        return std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(m_lastTaken.load()));
    }

private:
    class Forwarder;
    struct Item
    {
        std::function<void(LinkEvents &)> event;
        std::function<void(ErrorLog &)> line;
        Done done;
    };
    struct QueuedJob
    {
        Job job;
        Done done;
        uint64_t serial = 0;
        // On the link thread once the job's effects are all in place (state, busy count).
        std::function<void()> ran;
    };

    void run();
    // Reads what is waiting now, at most budget bytes; true when anything came.
    bool drainPort();
    void idleWait();
    void noteState();
    void queueItem(Item item, bool urgent);
    void enqueue(QueuedJob job);

    SerialLink &m_link;
    std::unique_ptr<Forwarder> m_forwarder;
    WakeEvent m_jobEvent; // a job was posted, or the thread is to end
    WakeEvent m_cancelEvent; // the port's wake handle: ends its waits
    Notify m_notify;
    std::thread m_thread;

    mutable std::mutex m_jobsMutex;
    std::deque<QueuedJob> m_jobs;
    uint64_t m_posted = 0; // serial of the last job posted
    uint64_t m_cancelUpTo = 0; // jobs up to this serial run cancelled
    bool m_quit = false;
    std::atomic<int> m_pending { 0 };

    std::mutex m_itemsMutex;
    std::vector<Item> m_items;
    bool m_notified = false; // since the last deliver
    bool m_notifiedUrgent = false;

    std::atomic<ErrorLog *> m_log { nullptr };
    std::vector<LinkEvents *> m_events; // the owner's; read there only
    std::atomic<bool> m_open { false };
    std::atomic<bool> m_lost { false };
    std::atomic<std::chrono::steady_clock::rep> m_lastTaken { 0 };
};

} // namespace porvik
