// The real Win32 calls: an overlapped port, each transfer waited for on its own event beside
// the caller's wake event, and cancelled (CancelIoEx) when that is set; which driver serves a
// COM name, from SetupAPI and the registry.
#include "platform/win32_calls.h"

#include "platform/com_ports_win32.h"
#include "platform/wide_text_win32.h"
#include "platform/win32_calls_seam.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>

namespace porvik {

namespace {

// An unnamed manual-reset event, unsignalled at first; get() is null when creation failed, and the
// destructor closes only a handle it got.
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
    // Reset first, so that every early return leaves woken false and no count.
    woken = false;
    count = 0;
    Event done;
    OVERLAPPED ov {};
    ov.hEvent = done.get();
    // Without an event there is nothing to wait on, so the operation is never started and
    // CreateEventW's error stays in GetLastError.
    if (!ov.hEvent)
        return FALSE;
    bool timedOut = false;
    DWORD waitError = 0;
    // TRUE means the operation ended at once and goes straight to GetOverlappedResult; any error
    // other than ERROR_IO_PENDING means it never started, and that error is returned.
    if (!start(&ov)) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_IO_PENDING)
            return FALSE;
        const HANDLE handles[2] = { done.get(), wake };
        // With no wake event only the done event is waited on. WAIT_OBJECT_0 + 1 is the wake
        // event, WAIT_TIMEOUT the time-out and WAIT_FAILED a failed wait; each of them cancels the
        // operation.
        const DWORD r = ::WaitForMultipleObjects(wake ? 2 : 1, handles, FALSE, ms);
        if (r != WAIT_OBJECT_0) {
            if (r == WAIT_FAILED)
                waitError = ::GetLastError();
            ::CancelIoEx(port, &ov);
            woken = r == WAIT_OBJECT_0 + 1;
            timedOut = r == WAIT_TIMEOUT;
        }
    }
    // Waiting with TRUE blocks until the finished or cancelled operation has really ended, so the
    // driver is done with the OVERLAPPED on this stack before it goes; count gets what
    // GetOverlappedResult reports either way.
    BOOL ok = ::GetOverlappedResult(port, &ov, &count, TRUE);
    // Taken now, before the calls below overwrite the thread's last error.
    const DWORD error = ok ? 0 : ::GetLastError();
    // A transfer that ended on its own just as the wake came counts as done.
    if (ok)
        woken = timedOut = false;
    // For example, a wake during a read gives FALSE with ERROR_OPERATION_ABORTED and woken set,
    // while an ended time-out gives ERROR_TIMEOUT; the system's own abort code is replaced so
    // callers can tell the two apart.
    if (woken || timedOut) {
        ::SetLastError(woken ? ERROR_OPERATION_ABORTED : ERROR_TIMEOUT);
        return FALSE;
    }
    // Cancelled here because the wait itself failed: that abort is ours, not the device's.
    if (!ok && waitError) {
        ::SetLastError(waitError);
        return FALSE;
    }
    ::SetLastError(error);
    return ok;
}

class SystemWin32Calls final : public Win32Calls
{
public:
    // Share mode 0 opens the port exclusively; a port held elsewhere fails here.
    HANDLE createFile(const std::wstring &path) override
    {
        return ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
    }
    BOOL closeHandle(HANDLE port) override { return ::CloseHandle(port); }
    BOOL getCommState(HANDLE port, DCB &dcb) override
    {
        // DCBlength is filled in before the call, as GetCommState expects of its caller.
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
        // INFINITE: the read ends by the time-outs set through setCommTimeouts, or by the wake
        // event.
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
        // The deadline becomes whole milliseconds left, truncated toward zero (9.7 ms waits 9),
        // and a deadline already past gives 0, which only checks once.
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now()).count();
        // WaitCommEvent moves no bytes; the count is thrown away and the driver fills mask.
        DWORD ignored = 0;
        return waitOverlapped(
            port, [&](OVERLAPPED *ov) { return ::WaitCommEvent(port, &mask, ov); }, ignored,
            wake, woken, DWORD(std::max<long long>(left, 0)));
    }
    BOOL startWaitCommEvent(HANDLE port, DWORD &mask, OVERLAPPED &ov) override
    {
        return ::WaitCommEvent(port, &mask, &ov);
    }
    BOOL finishOverlapped(HANDLE port, OVERLAPPED &ov, bool cancel) override
    {
        // Cancelled only while its event is still unsignalled, that is, while it still runs;
        // either way the call then waits for its end.
        if (cancel && ::WaitForSingleObject(ov.hEvent, 0) != WAIT_OBJECT_0)
            ::CancelIoEx(port, &ov);
        DWORD ignored = 0;
        return ::GetOverlappedResult(port, &ov, &ignored, TRUE);
    }
    bool dosDeviceExists(const std::wstring &name) override
    {
        wchar_t target[1024];
        return ::QueryDosDeviceW(name.c_str(), target, DWORD(std::size(target))) != 0;
    }
    std::string commDriver(const std::wstring &name) override
    {
        // The name is narrowed to UTF-8 and compared with _stricmp. A SetupAPI entry with an empty
        // service is passed over so that the registry's kernel device can answer, and the first
        // match wins.
        const std::string wanted = narrow(name);
        const auto same = [&](const std::string &other) {
            return _stricmp(other.c_str(), wanted.c_str()) == 0;
        };
        for (const SetupApiComPort &port : setupApiComPorts())
            if (same(port.name) && !port.service.empty())
                return port.service;
        for (const SerialCommEntry &entry : serialCommEntries())
            if (same(entry.name))
                return entry.kernelDevice;
        return {};
    }
    DWORD lastError() override { return ::GetLastError(); }

    Clock::time_point now() override { return Clock::now(); }
    bool sleepUntil(Clock::time_point when, HANDLE wake) override
    {
        // Rounded up: a wait cut to the millisecond below would end before the time.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - now()).count();
        // A time already reached does not wait, but still reports a wake event that is set.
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
    // Built on the first call; the language makes that construction thread-safe.
    static SystemWin32Calls calls;
    return calls;
}

namespace {
// Null selects the system's calls; atomic, so a test can swap the pointer while a link thread
// reads it.
std::atomic<Win32Calls *> gCalls { nullptr };
}

Win32Calls &win32Calls()
{
    Win32Calls *calls = gCalls.load();
    return calls ? *calls : systemWin32Calls();
}

void useWin32Calls(Win32Calls *calls)
{
    // Only the pointer is kept, so the object passed must outlive every use of win32Calls().
    gCalls = calls;
}

} // namespace porvik
