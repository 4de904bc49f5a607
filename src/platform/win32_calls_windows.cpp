// The real Win32 calls: an overlapped port, each transfer waited for on its own event beside
// the caller's wake event, and cancelled (CancelIoEx) when that is set.
#include "platform/win32_calls.h"

#include "platform/wait_handles_win32.h"

#include <algorithm>

namespace porvik {

namespace {

class Event
{
public:
    Event()
        : m_h(::CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
    }
    ~Event()
    {
        if (m_h)
            ::CloseHandle(m_h);
    }
    Event(const Event &) = delete;
    Event &operator=(const Event &) = delete;
    HANDLE get() const { return m_h; }

private:
    HANDLE m_h;
};

// Starts an overlapped operation and waits for its end, the wake event or the time-out;
// the last two cancel it. What went or came is in count either way.
template<typename Start>
BOOL waitOverlapped(HANDLE port, Start start, DWORD &count, HANDLE wake, bool &woken, DWORD ms)
{
    woken = false;
    count = 0;
    Event done;
    OVERLAPPED ov {};
    ov.hEvent = done.get();
    if (!ov.hEvent)
        return FALSE;
    bool timedOut = false;
    if (!start(&ov)) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_IO_PENDING)
            return FALSE;
        const HANDLE handles[2] = { done.get(), wake };
        const DWORD r = ::WaitForMultipleObjects(wake ? 2 : 1, handles, FALSE, ms);
        if (r != WAIT_OBJECT_0) {
            ::CancelIoEx(port, &ov);
            woken = r == WAIT_OBJECT_0 + 1;
            timedOut = r == WAIT_TIMEOUT;
        }
    }
    BOOL ok = ::GetOverlappedResult(port, &ov, &count, TRUE);
    const DWORD error = ok ? 0 : ::GetLastError();
    // A transfer that ended on its own just as the wake came counts as done.
    if (ok)
        woken = timedOut = false;
    if (woken || timedOut) {
        ::SetLastError(woken ? ERROR_OPERATION_ABORTED : ERROR_TIMEOUT);
        return FALSE;
    }
    ::SetLastError(error);
    return ok;
}

// Received bytes for the idle link thread: an overlapped WaitCommEvent(EV_RXCHAR) while none
// wait. A driver that ends the wait at once without an event (Wine's on a pty) is asked every
// 10 ms instead, so the thread never spins.
class ReceiveWatch final : public WaitSource
{
public:
    explicit ReceiveWatch(HANDLE port)
        : m_port(port)
    {
        m_ov.hEvent = m_done.get();
    }
    ~ReceiveWatch() override { stop(); }

    HANDLE prepare() override
    {
        m_state = {};
        if (look())
            return nullptr;
        if (m_polling)
            return nullptr;
        ::ResetEvent(m_done.get());
        if (!::SetCommMask(m_port, EV_RXCHAR | EV_ERR | EV_BREAK))
            return lost();
        m_mask = 0;
        if (::WaitCommEvent(m_port, &m_mask, &m_ov)) {
            if (m_mask == 0)
                m_polling = true;
            look();
            return nullptr;
        }
        if (::GetLastError() != ERROR_IO_PENDING)
            return lost();
        m_pending = true;
        return m_done.get();
    }
    std::optional<std::chrono::milliseconds> pollAgain() const override
    {
        if (m_polling && !m_state.readable && !m_state.hangUp)
            return std::chrono::milliseconds(10);
        return std::nullopt;
    }
    Readiness finish() override
    {
        stop();
        if (!m_state.hangUp)
            look();
        return m_state;
    }

private:
    bool look()
    {
        DWORD errors = 0;
        COMSTAT status {};
        if (!::ClearCommError(m_port, &errors, &status)) {
            m_state.hangUp = true;
            return true;
        }
        m_state.readable = status.cbInQue > 0;
        return m_state.readable;
    }
    HANDLE lost()
    {
        m_state.hangUp = true;
        return nullptr;
    }
    void stop()
    {
        if (!m_pending)
            return;
        if (::WaitForSingleObject(m_done.get(), 0) != WAIT_OBJECT_0)
            ::CancelIoEx(m_port, &m_ov);
        DWORD ignored = 0;
        ::GetOverlappedResult(m_port, &m_ov, &ignored, TRUE);
        m_pending = false;
        ::SetCommMask(m_port, 0);
    }

    HANDLE m_port;
    Event m_done;
    OVERLAPPED m_ov {};
    DWORD m_mask = 0;
    bool m_pending = false;
    bool m_polling = false;
    Readiness m_state;
};

class SystemWin32Calls final : public Win32Calls
{
public:
    HANDLE createFile(const std::wstring &path) override
    {
        return ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
    }
    BOOL closeHandle(HANDLE port) override { return ::CloseHandle(port); }
    BOOL getCommState(HANDLE port, DCB &dcb) override
    {
        dcb.DCBlength = sizeof dcb;
        return ::GetCommState(port, &dcb);
    }
    BOOL setCommState(HANDLE port, DCB &dcb) override { return ::SetCommState(port, &dcb); }
    BOOL setCommTimeouts(HANDLE port, COMMTIMEOUTS &timeouts) override
    {
        return ::SetCommTimeouts(port, &timeouts);
    }
    BOOL clearCommError(HANDLE port, DWORD &errors, COMSTAT &status) override
    {
        return ::ClearCommError(port, &errors, &status);
    }
    BOOL purgeComm(HANDLE port, DWORD flags) override { return ::PurgeComm(port, flags); }
    BOOL escapeCommFunction(HANDLE port, DWORD function) override
    {
        return ::EscapeCommFunction(port, function);
    }
    BOOL setCommMask(HANDLE port, DWORD mask) override { return ::SetCommMask(port, mask); }
    BOOL readFile(HANDLE port, void *buffer, DWORD count, DWORD &got, HANDLE wake,
                  bool &woken) override
    {
        return waitOverlapped(
            port, [&](OVERLAPPED *ov) { return ::ReadFile(port, buffer, count, nullptr, ov); },
            got, wake, woken, INFINITE);
    }
    BOOL writeFile(HANDLE port, const void *data, DWORD count, DWORD &written, HANDLE wake,
                   bool &woken) override
    {
        return waitOverlapped(
            port, [&](OVERLAPPED *ov) { return ::WriteFile(port, data, count, nullptr, ov); },
            written, wake, woken, INFINITE);
    }
    BOOL waitCommEvent(HANDLE port, DWORD &mask, HANDLE wake, bool &woken,
                       Clock::time_point deadline) override
    {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now()).count();
        DWORD ignored = 0;
        return waitOverlapped(
            port, [&](OVERLAPPED *ov) { return ::WaitCommEvent(port, &mask, ov); }, ignored,
            wake, woken, DWORD(std::max<long long>(left, 0)));
    }
    DWORD lastError() override { return ::GetLastError(); }

    int watchReceive(HANDLE port) override { return registerWaitSource(new ReceiveWatch(port)); }
    void unwatchReceive(int handle) override
    {
        WaitSource *watch = waitSource(handle);
        unregisterWaitSource(handle);
        delete watch;
    }

    Clock::time_point now() override { return Clock::now(); }
    bool sleepUntil(Clock::time_point when, HANDLE wake) override
    {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(when - now()).count();
        if (left <= 0)
            return wake && ::WaitForSingleObject(wake, 0) == WAIT_OBJECT_0;
        if (wake)
            return ::WaitForSingleObject(wake, DWORD(left)) == WAIT_OBJECT_0;
        ::Sleep(DWORD(left));
        return false;
    }
};

} // namespace

Win32Calls &systemWin32Calls()
{
    static SystemWin32Calls calls;
    return calls;
}

} // namespace porvik
