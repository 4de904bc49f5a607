// Windows: Ctrl+C, Ctrl+Break and a console close through SetConsoleCtrlHandler. The handler
// runs on a thread of its own and sets the event; a second Ctrl+C ends the program the default
// way, for the case where something does not listen.
#include "cli/stop_signal.h"

#include "platform/wait_handles_win32.h"

#include <atomic>

namespace porvik::cli {

namespace {

std::atomic<HANDLE> gEvent { nullptr };
std::atomic<DWORD> gKind { DWORD(-1) };

BOOL WINAPI onStop(DWORD kind)
{
    DWORD none = DWORD(-1);
    if (!gKind.compare_exchange_strong(none, kind))
        return FALSE; // the second: the default handler ends the process
    if (HANDLE event = gEvent.load())
        ::SetEvent(event);
    return TRUE;
}

} // namespace

StopSignal::StopSignal()
{
    gKind = DWORD(-1);
    gEvent = wakeEventHandle(m_event.handle());
    ::SetConsoleCtrlHandler(onStop, TRUE);
}

StopSignal::~StopSignal()
{
    ::SetConsoleCtrlHandler(onStop, FALSE);
    gEvent = nullptr;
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
