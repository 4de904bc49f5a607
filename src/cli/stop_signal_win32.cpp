// Windows: Ctrl+C, Ctrl+Break and a console close through SetConsoleCtrlHandler. The handler
// runs on a thread of its own and sets the event; a second Ctrl+C ends the program the default
// way, for the case where something does not listen.
//
// A close (and a log-off or shut-down) is different: Windows ends the process as soon as the
// handler returns, whatever it returns, and at the latest after about five seconds. So the
// handler raises the stop and then waits until the run has written its report, JSON and JUnit
// files (the StopSignal's end), within the time Windows gives.
#include "cli/stop_signal.h"

#include "cli/stop_signal_seam_win32.h"
#include "platform/wait_handles_win32.h"

#include <atomic>

namespace porvik::cli {

namespace {

std::atomic<HANDLE> gEvent { nullptr };
std::atomic<DWORD> gKind { DWORD(-1) };
std::atomic<DWORD> gCloseWaitMs { 4500 };

// Set when no run is listening: at the StopSignal's end. Made once and never closed, since a
// handler thread may still wait on it while the process ends.
HANDLE finishedEvent()
{
    static const HANDLE event = ::CreateEventW(nullptr, TRUE, TRUE, nullptr);
    return event;
}

bool endsTheProcess(DWORD kind)
{
    return kind == CTRL_CLOSE_EVENT || kind == CTRL_LOGOFF_EVENT || kind == CTRL_SHUTDOWN_EVENT;
}

} // namespace

BOOL WINAPI consoleStopHandler(DWORD kind)
{
    DWORD none = DWORD(-1);
    const bool first = gKind.compare_exchange_strong(none, kind);
    if (first) {
        if (HANDLE event = gEvent.load())
            ::SetEvent(event);
    }
    if (endsTheProcess(kind)) {
        ::WaitForSingleObject(finishedEvent(), gCloseWaitMs.load());
        return TRUE;
    }
    return first ? TRUE : FALSE; // the second Ctrl+C: the default handler ends the process
}

void setCloseWait(std::chrono::milliseconds wait)
{
    gCloseWaitMs = DWORD(wait.count());
}

StopSignal::StopSignal()
{
    gKind = DWORD(-1);
    gEvent = wakeEventHandle(m_event.handle());
    ::ResetEvent(finishedEvent());
    ::SetConsoleCtrlHandler(consoleStopHandler, TRUE);
}

StopSignal::~StopSignal()
{
    ::SetConsoleCtrlHandler(consoleStopHandler, FALSE);
    gEvent = nullptr;
    ::SetEvent(finishedEvent());
}

bool StopSignal::requested() const
{
    return gKind != DWORD(-1);
}

const char *StopSignal::signalName() const
{
    switch (gKind.load()) {
    case CTRL_C_EVENT:
        return "Ctrl+C";
    case CTRL_BREAK_EVENT:
        return "Ctrl+Break";
    case DWORD(-1):
        return "";
    default:
        return "a console close";
    }
}

} // namespace porvik::cli
