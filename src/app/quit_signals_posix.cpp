#include "app/quit_signals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace porvik {

namespace {

constexpr int kSignals[] = { SIGTERM, SIGHUP, SIGINT };
constexpr int kSignalCount = int(sizeof kSignals / sizeof kSignals[0]);

volatile std::sig_atomic_t gWriteFd = -1;

void onSignal(int number)
{
    // write() is async-signal-safe; a full pipe already holds a request, so a lost byte loses
    // nothing.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    if (gWriteFd >= 0) {
        const ssize_t n = ::write(gWriteFd, &byte, 1);
        (void)n;
    }
    errno = saved;
}

QString signalName(int number)
{
    switch (number) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    case SIGINT:
        return QStringLiteral("SIGINT");
    default:
        return QStringLiteral("signal %1").arg(number);
    }
}

} // namespace

struct QuitSignals::Private
{
    int pipe[2] = { -1, -1 };
    struct sigaction old[kSignalCount] {};
    bool installed[kSignalCount] {};
    QSocketNotifier *notifier = nullptr;
    bool told = false;
};

QuitSignals::QuitSignals(Handler onQuit, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    if (::pipe2(d->pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // no way to hear the signals: they end the program as before
    gWriteFd = d->pipe[1];
    d->notifier = new QSocketNotifier(d->pipe[0], QSocketNotifier::Read, this);
    connect(d->notifier, &QSocketNotifier::activated, this, [this, onQuit = std::move(onQuit)] {
        unsigned char bytes[16];
        ssize_t got;
        int first = 0;
        while ((got = ::read(d->pipe[0], bytes, sizeof bytes)) > 0) {
            if (!first)
                first = bytes[0];
        }
        if (first && !d->told) {
            d->told = true;
            onQuit(signalName(first));
        }
    });

    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART: the GUI's own system calls go on undisturbed; SA_RESETHAND: the second
    // signal of a kind ends the program the default way.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (int i = 0; i < kSignalCount; ++i) {
        struct sigaction current
        {
        };
        if (::sigaction(kSignals[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
            continue;
        d->installed[i] = ::sigaction(kSignals[i], &action, &d->old[i]) == 0;
    }
}

QuitSignals::~QuitSignals()
{
    for (int i = 0; i < kSignalCount; ++i) {
        if (d->installed[i])
            ::sigaction(kSignals[i], &d->old[i], nullptr);
    }
    gWriteFd = -1;
    delete d->notifier;
    for (int fd : d->pipe) {
        if (fd >= 0)
            ::close(fd);
    }
}

} // namespace porvik
