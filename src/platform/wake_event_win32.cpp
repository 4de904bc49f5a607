// WakeEvent as a manual-reset event; waitReadable as WaitForMultipleObjects over the events
// the sources give (a port's is its pending wait for received bytes).
#include "platform/wake_event.h"

#include "platform/wait_handles_win32.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace porvik {

namespace {

// Each EventSource owns one manual-reset event created unsignalled, so SetEvent leaves it set
// through any number of waits until ResetEvent clears it.
class EventSource final : public WaitSource
{
public:
    EventSource()
        : m_event(::CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
        if (!m_event)
            throw std::runtime_error("CreateEvent failed");
    }
    ~EventSource() override { ::CloseHandle(m_event); }
    EventSource(const EventSource &) = delete;
    EventSource &operator=(const EventSource &) = delete;

    HANDLE event() const { return m_event; }
    // The event itself is handed to the wait for several handles, so waitReadable never takes the
    // poll-again or ready-now paths for a wake event.
    HANDLE prepare() override { return m_event; }
    Readiness finish() override
    {
        // A zero-time wait only tests the event and leaves a manual-reset event signalled; an
        // event never reports a hang-up.
        return { ::WaitForSingleObject(m_event, 0) == WAIT_OBJECT_0, false };
    }

private:
    HANDLE m_event;
};

// dynamic_cast gives null when the handle belongs to a source of another kind, and wakeEventHandle
// then returns a null HANDLE.
EventSource *eventOf(int handle)
{
    return dynamic_cast<EventSource *>(waitSource(handle));
}

} // namespace

HANDLE wakeEventHandle(int handle)
{
    EventSource *source = eventOf(handle);
    return source ? source->event() : nullptr;
}

WakeEvent::WakeEvent()
    : m_fd(registerWaitSource(new EventSource))
{
}

WakeEvent::~WakeEvent()
{
    // The source is looked up before it is unregistered, because afterwards the handle no longer
    // finds it, and it is deleted only once it is out of the registry.
    EventSource *source = eventOf(m_fd);
    unregisterWaitSource(m_fd);
    delete source;
}

void WakeEvent::raise()
{
    ::SetEvent(wakeEventHandle(m_fd));
}

void WakeEvent::clear()
{
    ::ResetEvent(wakeEventHandle(m_fd));
}

bool WakeEvent::raised() const
{
    return ::WaitForSingleObject(wakeEventHandle(m_fd), 0) == WAIT_OBJECT_0;
}

bool waitReadable(const int *fds, Readiness *ready, std::size_t count,
                  std::optional<std::chrono::milliseconds> timeout)
{
    std::vector<HANDLE> events;
    std::vector<WaitSource *> sources(count, nullptr);
    bool now = false;
    for (std::size_t i = 0; i < count; ++i) {
        ready[i] = {};
        if (fds[i] < 0 || !(sources[i] = waitSource(fds[i])))
            continue;
        // A source answers prepare in one of three ways: an event to wait on, no event but a time
        // after which to poll again, or neither, meaning it is ready now and the wait must not
        // block.
        if (HANDLE event = sources[i]->prepare()) {
            events.push_back(event);
        } else if (const auto again = sources[i]->pollAgain()) {
            // The nearest poll-again time wins: a 500 ms time-out and a source asking again in 20
            // ms wait 20 ms.
            timeout = timeout ? std::min(*timeout, *again) : *again;
        } else {
            now = true;
        }
    }
    DWORD ms = INFINITE;
    if (now)
        ms = 0;
    else if (timeout)
        ms = DWORD(std::max<long long>(timeout->count(), 0));
    // The wait's result is not read; readiness comes from each source's finish. With no events,
    // Sleep stands in for the wait, and a zero wait skips it.
    if (!events.empty())
        ::WaitForMultipleObjects(DWORD(events.size()), events.data(), FALSE, ms);
    else if (ms != 0)
        ::Sleep(ms);
    bool any = false;
    for (std::size_t i = 0; i < count; ++i) {
        if (!sources[i])
            continue;
        ready[i] = sources[i]->finish();
        any = any || ready[i].readable || ready[i].hangUp;
    }
    return any;
}

} // namespace porvik
