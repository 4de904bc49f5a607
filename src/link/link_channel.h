// LinkChannel: one link driven from a Qt thread. It owns the link's transfer logic
// (serial_link.h) and the thread that alone touches its port (link_thread.h), and brings what
// that thread tells back to the thread that made the channel, for anything that needs a link
// of its own: the settings window's link (link_window.h), the monitor's ports, the second port
// of a two-port test.
//
// How the pieces fit:
//
//     owner's thread                                   link thread
//     LinkChannel ── open/send/runOnLink ── jobs ──►   LinkThread ── SerialLink ── port
//         ▲                                               │
//         └── WakeWatch ◄── raised WakeEvent ◄── notify ──┘ (reports queued in order)
//
// The link thread queues each report (received bytes, sends, opens, error log lines) and raises
// the channel's wake event; a watch on that event (wake_watch.h: a socket notifier on POSIX, a
// wait-object notifier on Windows) wakes the owner's event loop, and the channel delivers the
// queue to the thread's watchers and log on the owner's thread: received bytes at the screen's
// pace (at most every kDeliverMs), the end of a job that someone waits for at once. After each
// delivery it says delivered(), and sendingChanged() when a send has begun or ended.
//
// The settings are read on the link thread while jobs run, so they must be safe to read there:
// fixed values, or a snapshot the owner takes before each job (setBeforeJob) as the settings
// window does with its controls.
//
//     FixedLinkSettings settings;        // fixed_link_settings.h: COM4 at 19200
//     settings.portNumber = 4;
//     settings.baudRate = 19200;
//     LinkChannel channel(settings);
//     channel.linkThread().addEvents(&watcher);   // told on this thread
//     channel.open();                    // the boxes of a failed open show here
//     channel.send("Kissa");             // returns at once; sendingChanged(false) once done
#pragma once

#include "link/link_host.h"
#include "link/link_thread.h"
#include "link/serial_link.h"
#include "platform/wake_event.h"

#include <QElapsedTimer>
#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QEventLoop;
class QTimer;

namespace porvik {

class LinkChannel : public QObject, public LinkHost
{
    Q_OBJECT
public:
    // Received bytes reach the watchers at most this often: as often as a screen repaints.
    static constexpr int kDeliverMs = 33;

    // Makes the link and starts its thread; does not open the port. settings must outlive the
    // channel and be safe to read from the link thread; opener empty: the device the port
    // number names (device_names.h).
    explicit LinkChannel(const LinkSettings &settings, PortOpener opener = {},
                         QObject *parent = nullptr);
    // Ends a running send, closes the port (its watchers are told), ends the thread; a
    // runOnLink waiting below this returns false.
    ~LinkChannel() override;

    // Runs on the owner's thread before each job is handed to the link thread, to take the
    // settings the job is to read.
    void setBeforeJob(std::function<void()> beforeJob) { m_beforeJob = std::move(beforeJob); }

    // Closes the port if open (ending a send that runs), then opens the port the settings
    // name at their rate; the steps run on the link thread, their boxes here.
    bool open();
    // Ends a send that runs, then closes the port.
    void close();
    // Drops what waits in the port's buffers, after what is queued.
    void purge();
    // Queues a send of bytes on the link thread and returns at once. One send at a time: false,
    // with the link's "Already writing!" line in the error log, while one is queued or running.
    bool send(const ShortString &bytes);

    bool isOpen() const { return m_thread->isOpen(); }
    // A job (send, link test frame, runOnLink step) is queued or running.
    bool sending() const { return m_thread->busy(); }

    // The link's transfer logic; it belongs to the link thread, so only what does not change
    // while it runs (showErrors) may be touched here.
    SerialLink &link() { return *m_link; }
    // Watchers and the error log subscribe here; they are told on the owner's thread.
    LinkThread &linkThread() { return *m_thread; }

    // LinkHost: the step runs on the link thread while this thread's events go on in a nested
    // loop. A watcher that throws meanwhile fails no step: the step is still waited for, and
    // the failure is raised again from the event loop once the step is over (the application
    // shows it). False when the channel ends before the step is seen to end.
    bool runOnLink(const Step &step) override;
    void cancelWaits() override { m_thread->cancel(); }
    bool linkOpen() const override { return isOpen(); }
    int portNumber() const override { return m_settings.port(); }

public slots:
    // Hands what the link thread has told to the watchers now, not at the next beat.
    void deliverNow();

signals:
    // After each delivery of what the link told (received bytes, sends, opens …).
    void delivered();
    // A send was queued, or the last one queued has finished.
    void sendingChanged(bool sending);

private:
    // A step runOnLink waits for; shared with its completion.
    struct Wait
    {
        bool finished = false;
        bool ownerGone = false;
        QEventLoop *loop = nullptr;
    };

    void linkNotified();
    void beforeJob();
    // Runs a step of open on the link thread and delivers what it told.
    void runPortStep(const std::function<void()> &step);
    // Tells of a change in sending, and that a delivery was made.
    void afterDelivery();

    const LinkSettings &m_settings;
    std::function<void()> m_beforeJob;
    std::unique_ptr<SerialLink> m_link;
    std::unique_ptr<LinkThread> m_thread;
    WakeEvent m_notifyEvent; // raised by the link thread: something to deliver
    QObject *m_watch = nullptr; // watches m_notifyEvent (wake_watch.h)
    std::atomic<bool> m_urgent { false };
    QTimer *m_deliverTimer = nullptr;
    QElapsedTimer m_sinceDelivery;
    bool m_wasSending = false;
    bool m_ending = false; // the destructor runs: nested waits give up
    std::vector<std::shared_ptr<Wait>> m_waits; // those of runOnLink calls below this one
};

} // namespace porvik
