// QuitSignals: the system's requests to end the program reach the event loop, so that the
// program ends as a click on the window's close box ends it. On POSIX these are SIGTERM (a
// shutdown, `kill`), SIGHUP (a logout, a closed terminal) and SIGINT (Ctrl+C in the terminal
// that started it); the handler only writes the signal's number into a pipe, which a socket
// notifier reads in the event loop (the self-pipe trick: almost nothing is safe inside a
// signal handler). On Windows they are a console's Ctrl+C, Ctrl+Break and close, and a logoff
// or shutdown seen by a console. Either way main's window is then destroyed as after a close:
// the port is closed and the driver's kernel RS-485 mode and low latency, which only the close
// puts back, are not left on for the next program. A signal the program was started ignoring
// (nohup) stays ignored, and a second signal of the same kind ends the program the default
// way, should the orderly end hang.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace porvik {

class QuitSignals : public QObject
{
    Q_OBJECT
public:
    // onQuit runs in the event loop with the request's name ("SIGTERM", "Ctrl+C", ...), once.
    using Handler = std::function<void(const QString &name)>;

    // Installs the handlers; only one may exist at a time. Puts the previous ones back when
    // destroyed, which on Windows also lets a console close go on: create it before the
    // window, so that it goes after it.
    explicit QuitSignals(Handler onQuit, QObject *parent = nullptr);
    ~QuitSignals() override;
    QuitSignals(const QuitSignals &) = delete;
    QuitSignals &operator=(const QuitSignals &) = delete;

private:
    struct Private; // per operating system
    std::unique_ptr<Private> d;
};

} // namespace porvik
