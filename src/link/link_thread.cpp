#include "link/link_thread.h"

#include "link/link_thread_seam.h"

#include <algorithm>
#include <exception>
#include <future>
#include <utility>

namespace porvik {

namespace {

// Set by tests on their own thread while a link thread may run, so it is guarded.
std::mutex hookMutex;
std::function<void()> jobTakenHook;

void runJobTakenHook()
{
    std::function<void()> hook;
    {
        std::lock_guard lock(hookMutex);
        hook = jobTakenHook;
    }
    if (hook)
        hook();
}

} // namespace

void setJobTakenHook(std::function<void()> hook)
{
    std::lock_guard lock(hookMutex);
    jobTakenHook = std::move(hook);
}

// The link's watcher and error log on the link thread: each report becomes an item of the
// delivery queue, with copies of what it tells.
class LinkThread::Forwarder final : public LinkEvents, public ErrorLog
{
public:
    explicit Forwarder(LinkThread &thread)
        : m_thread(thread)
    {
    }

    bool accepts(int kind) const override
    {
        ErrorLog *log = m_thread.m_log.load();
        return log && log->accepts(kind);
    }
    void add(int kind, const std::string &line) override
    {
        m_thread.queueItem({ {}, [kind, line](ErrorLog &log) { log.add(kind, line); }, {} }, false);
    }

    void sendStarted(const ShortString &data, SendOptions options) override
    {
        event([data, options](LinkEvents &e) { e.sendStarted(data, options); });
    }
    void echoChecked(const EchoVerdict &verdict) override
    {
        event([verdict](LinkEvents &e) { e.echoChecked(verdict); });
    }
    void sendFinished(const ShortString &data, const SendOutcome &outcome) override
    {
        event([data, outcome](LinkEvents &e) { e.sendFinished(data, outcome); });
    }
    void received(const ShortString &bytes, const ReceiveStamp &stamp) override
    {
        event([bytes, stamp](LinkEvents &e) { e.received(bytes, stamp); });
    }
    void portOpened(int port, const std::string &device, int baud) override
    {
        event([port, device, baud](LinkEvents &e) { e.portOpened(port, device, baud); });
    }
    void openFailed(int port, const std::string &reason) override
    {
        event([port, reason](LinkEvents &e) { e.openFailed(port, reason); });
    }
    void portClosed(int port) override
    {
        event([port](LinkEvents &e) { e.portClosed(port); });
    }
    void deviceLost(int port, const std::string &device, const std::string &reason) override
    {
        event([port, device, reason](LinkEvents &e) { e.deviceLost(port, device, reason); });
    }
    void deviceBack(int port, const std::string &device) override
    {
        event([port, device](LinkEvents &e) { e.deviceBack(port, device); });
    }
    void turnaroundChosen(int port, const std::string &text) override
    {
        event([port, text](LinkEvents &e) { e.turnaroundChosen(port, text); });
    }
    void lineDriverSet(int port, const LineDriverState &state) override
    {
        event([port, state](LinkEvents &e) { e.lineDriverSet(port, state); });
    }
    void lineErrorsCounted(int port, const LineErrorCounts &sinceOpen) override
    {
        event([port, sinceOpen](LinkEvents &e) { e.lineErrorsCounted(port, sinceOpen); });
    }
    void priorityRefused(const std::string &reason) override
    {
        event([reason](LinkEvents &e) { e.priorityRefused(reason); });
    }

private:
    void event(std::function<void(LinkEvents &)> call)
    {
        m_thread.queueItem({ std::move(call), {}, {} }, false);
    }

    LinkThread &m_thread;
};

LinkThread::LinkThread(SerialLink &link)
    : m_link(link)
    , m_forwarder(std::make_unique<Forwarder>(*this))
{
    m_link.setEvents(m_forwarder.get());
    m_link.setErrorLog(m_forwarder.get());
    m_link.setWakeHandle(m_cancelEvent.handle());
}

LinkThread::~LinkThread()
{
    if (m_thread.joinable()) {
        {
            std::lock_guard lock(m_jobsMutex);
            m_quit = true;
            m_cancelUpTo = m_posted;
            m_cancelEvent.raise();
        }
        m_jobEvent.raise();
        m_thread.join();
    }
    m_link.setWakeHandle(-1);
    m_link.setEvents(nullptr);
    m_link.setErrorLog(nullptr);
}

void LinkThread::addEvents(LinkEvents *events)
{
    if (events && std::find(m_events.begin(), m_events.end(), events) == m_events.end())
        m_events.push_back(events);
}

void LinkThread::removeEvents(LinkEvents *events)
{
    std::erase(m_events, events);
}

void LinkThread::start()
{
    if (m_thread.joinable())
        return;
    noteState();
    m_thread = std::thread([this] { run(); });
}

void LinkThread::post(Job job, Done done)
{
    enqueue({ std::move(job), std::move(done), 0, {} });
}

void LinkThread::enqueue(QueuedJob job)
{
    ++m_pending;
    {
        std::lock_guard lock(m_jobsMutex);
        job.serial = ++m_posted;
        m_jobs.push_back(std::move(job));
    }
    m_jobEvent.raise();
}

void LinkThread::call(const Job &job)
{
    if (!m_thread.joinable()) {
        job(m_link);
        noteState();
        deliver();
        return;
    }
    std::promise<void> ran;
    std::future<void> finished = ran.get_future();
    enqueue({ job, {}, 0, [&ran] {
                 ran.set_value();
             } });
    finished.wait();
    deliver();
}

void LinkThread::cancel()
{
    {
        // Raised under the lock, as run() clears it under the lock: a job taken meanwhile
        // either counts as cancelled or had the event cleared before this raise.
        std::lock_guard lock(m_jobsMutex);
        m_cancelUpTo = m_posted;
        m_cancelEvent.raise();
    }
    // A driver's tcdrain sleeps in the kernel, deaf to the event; the kick ends it now.
    if (m_thread.joinable())
        interruptPortWaits(m_thread.native_handle());
}

void LinkThread::queueItem(Item item, bool urgent)
{
    bool tell = false;
    {
        std::lock_guard lock(m_itemsMutex);
        m_items.push_back(std::move(item));
        if (!m_notified || (urgent && !m_notifiedUrgent)) {
            tell = true;
            m_notified = true;
            m_notifiedUrgent = m_notifiedUrgent || urgent;
        }
    }
    if (tell && m_notify)
        m_notify(urgent);
}

void LinkThread::deliver()
{
    std::vector<Item> items;
    {
        std::lock_guard lock(m_itemsMutex);
        items.swap(m_items);
        m_notified = false;
        m_notifiedUrgent = false;
    }
    // A watcher that fails (a capture file on a full disk) must not cost the others their
    // reports, nor a waiting caller its completion: everything is told, then the first
    // failure goes on.
    std::exception_ptr failure;
    const auto tell = [&failure](const std::function<void()> &call) {
        try {
            call();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    };
    for (Item &item : items) {
        if (item.event) {
            // A watcher may remove itself while it is told.
            const std::vector<LinkEvents *> watchers = m_events;
            for (LinkEvents *events : watchers)
                tell([&] { item.event(*events); });
        }
        if (item.line) {
            if (ErrorLog *log = m_log.load())
                tell([&] { item.line(*log); });
        }
        if (item.done)
            tell(item.done);
    }
    if (failure)
        std::rethrow_exception(failure);
}

void LinkThread::noteState()
{
    m_open.store(m_link.isOpen());
    m_lost.store(m_link.deviceLost());
}

void LinkThread::run()
{
    for (;;) {
        QueuedJob job;
        {
            std::lock_guard lock(m_jobsMutex);
            if (m_jobs.empty() && m_quit)
                break;
            if (!m_jobs.empty()) {
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
                // A cancel meant for an earlier job must not end this one's waits; one meant
                // for it (or all, at the end) stays raised so that each of its waits ends at
                // once. Cleared under the lock: a cancel() that comes after the decision
                // raises the event again, never before the clearing.
                if (job.serial > m_cancelUpTo)
                    m_cancelEvent.clear();
            }
        }
        if (!job.job) {
            idleWait();
            continue;
        }
        runJobTakenHook();
        // What came before a posted job is taken first, as a send's purge would drop it, and
        // what it brought (a loopback's echo) right after. The steps of opening and closing
        // (call) read nothing.
        const bool posted = !job.ran;
        if (posted && m_link.isOpen())
            drainPort();
        job.job(m_link);
        if (posted && m_link.isOpen())
            drainPort();
        noteState();
        --m_pending;
        if (job.ran) {
            // The caller waits for this, not for a delivery.
            job.ran();
            continue;
        }
        queueItem({ {}, {}, job.done ? std::move(job.done) : Done([] {}) }, true);
    }
}

bool LinkThread::drainPort()
{
    // What the kernel holds now, in reads of at most 255 bytes, each without asking for the
    // count first. A read that took less than it could took all there was; what comes
    // meanwhile wakes the next poll.
    std::size_t taken = 0;
    while (taken < kDrainBudget) {
        ShortString bytes;
        m_link.receiveWaiting(bytes);
        taken += bytes.size();
        if (bytes.size() < kShortStringMax)
            break;
    }
    if (taken > 0)
        m_lastTaken.store(std::chrono::steady_clock::now().time_since_epoch().count());
    noteState();
    return taken > 0;
}

void LinkThread::idleWait()
{
    // How often a lost device is looked for, and how long a hang-up that is not yet a loss
    // is left alone.
    constexpr std::chrono::milliseconds kLookEvery { 250 };
    constexpr std::chrono::milliseconds kAskEvery { 10 };

    // A port without a descriptor (the loopback device) brings bytes only through the link's
    // own jobs, which read them afterwards: it is not asked between them.
    const int port = m_link.pollHandle();
    std::optional<std::chrono::milliseconds> timeout;
    if (m_link.deviceLost())
        timeout = kLookEvery;
    const int fds[2] = { m_jobEvent.handle(), port };
    Readiness ready[2];
    waitReadable(fds, ready, 2, timeout);
    if (ready[0].readable)
        m_jobEvent.clear();
    if (m_link.deviceLost()) {
        m_link.reconnectIfBack();
        noteState();
        return;
    }
    if (!m_link.isOpen())
        return;
    if (ready[1].readable || ready[1].hangUp) {
        const bool took = drainPort();
        // A hang-up the port does not yet call a loss must not spin the thread.
        if (!took && ready[1].hangUp && !ready[1].readable && m_link.isOpen()) {
            const int only[1] = { m_jobEvent.handle() };
            Readiness r[1];
            if (waitReadable(only, r, 1, kAskEvery) && r[0].readable)
                m_jobEvent.clear();
        }
    }
}

} // namespace porvik
