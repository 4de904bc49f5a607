#include "app/quit_signals.h"

#include <QMetaObject>

#include <atomic>

#include <windows.h>

namespace porvik {

namespace {

struct Listener
{
    QObject *owner = nullptr;
    QuitSignals::Handler onQuit;
};

std::atomic<Listener *> gTarget { nullptr };
std::atomic<DWORD> gKind { DWORD(-1) };
// Set once the program's window is gone. Never closed: the handler's thread may still be
// waiting on it while the process ends.
HANDLE gDone = nullptr;
// Windows ends the process about 5 s after a close, logoff or shutdown event came.
constexpr DWORD kCloseWaitMs = 4500;

QString kindName(DWORD kind)
{
    switch (kind) {
    case CTRL_C_EVENT:
        return QStringLiteral("Ctrl+C");
    case CTRL_BREAK_EVENT:
        return QStringLiteral("Ctrl+Break");
    case CTRL_CLOSE_EVENT:
        return QStringLiteral("a console close");
    case CTRL_LOGOFF_EVENT:
        return QStringLiteral("a logoff");
    default:
        return QStringLiteral("a shutdown");
    }
}

// Runs on a thread of its own, which the system starts for each event.
BOOL WINAPI onConsole(DWORD kind)
{
    DWORD none = DWORD(-1);
    if (!gKind.compare_exchange_strong(none, kind))
        return FALSE; // the second: the default handler ends the process
    Listener *target = gTarget.load();
    if (!target)
        return FALSE;
    const QString name = kindName(kind);
    // Dropped by Qt when the owner is gone before the event loop gets to it.
    QMetaObject::invokeMethod(
        target->owner, [target, name] { target->onQuit(name); }, Qt::QueuedConnection);
    // The process ends as this returns for these: wait until the window has closed the port.
    if (kind == CTRL_CLOSE_EVENT || kind == CTRL_LOGOFF_EVENT || kind == CTRL_SHUTDOWN_EVENT)
        ::WaitForSingleObject(gDone, kCloseWaitMs);
    return TRUE;
}

} // namespace

struct QuitSignals::Private
{
    Listener listener;
};

QuitSignals::QuitSignals(Handler onQuit, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->listener = { this, std::move(onQuit) };
    if (!gDone)
        gDone = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::ResetEvent(gDone);
    gKind = DWORD(-1);
    gTarget = &d->listener;
    ::SetConsoleCtrlHandler(onConsole, TRUE);
}

QuitSignals::~QuitSignals()
{
    gTarget = nullptr;
    ::SetEvent(gDone);
    ::SetConsoleCtrlHandler(onConsole, FALSE);
}

} // namespace porvik
