/*
 * Installs one handler for SIGINT, SIGTERM and SIGHUP that records the signal number and bumps the
 * wake event, and puts the previous handlers back on destruction. The handler and the StopSignal
 * share only the file-scope globals, which is why one StopSignal may exist at a time.
 */
#include "cli/stop_signal.h"

#include <cerrno>
#include <csignal>
#include <cstdint>

#include <signal.h>
#include <unistd.h>

namespace porvik::cli {

namespace {

// -1 while no StopSignal exists; the handler then skips the write.
volatile std::sig_atomic_t gWakeFd = -1;
volatile std::sig_atomic_t gSignal = 0;
struct sigaction gOldInt
{
};
struct sigaction gOldTerm
{
};
struct sigaction gOldHup
{
};

void onStop(int signal)
{
    gSignal = signal;
    // write() is async-signal-safe; an eventfd takes 8 bytes and counts them up.
    const uint64_t one = 1;
    // errno is saved and restored so the interrupted code never sees a change made by write().
    const int saved = errno;
    if (gWakeFd >= 0) {
        const ssize_t n = ::write(gWakeFd, &one, sizeof one);
        (void)n;
    }
    errno = saved;
}

} // namespace

StopSignal::StopSignal()
{
    gSignal = 0;
    gWakeFd = m_event.handle();
    struct sigaction action
    {
    };
    action.sa_handler = onStop;
    sigemptyset(&action.sa_mask);
    // The second Ctrl+C ends the program even if the first is not heard.
    action.sa_flags = SA_RESETHAND;
    ::sigaction(SIGINT, &action, &gOldInt);
    ::sigaction(SIGTERM, &action, &gOldTerm);
    ::sigaction(SIGHUP, &action, &gOldHup);
}

StopSignal::~StopSignal()
{
    ::sigaction(SIGINT, &gOldInt, nullptr);
    ::sigaction(SIGTERM, &gOldTerm, nullptr);
    ::sigaction(SIGHUP, &gOldHup, nullptr);
    gWakeFd = -1;
}

bool StopSignal::requested() const
{
    return gSignal != 0;
}

const char *StopSignal::signalName() const
{
    switch (gSignal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "";
    }
}

} // namespace porvik::cli
