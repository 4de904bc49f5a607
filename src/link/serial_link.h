// SerialLink: the RS-485 link's transfer logic, free of windows: open and configure the port,
// send with its seven line-control and echo options, receive, check the echo, and the
// diagnostics outlet.
//
// How the link folder fits together: device_names.h turns a port number into a device and
// opens it (a serial device path or the loopback device), hex_dump.h writes bytes as hex, and
// LinkWindow (link_window.h) is the settings window that holds a SerialLink, runs it on a
// thread of its own (link_thread.h) and answers its questions about the settings through
// LinkSettings, as they were when each job was handed over. Whoever wants to know what the
// link did watches it through LinkEvents (link_events.h); send_options.h has the short string
// and the sending options they share; link_host.h is how the link test reaches the link.
#pragma once

#include "link/line_driver_settings.h"
#include "link/link_events.h"
#include "link/send_options.h"
#include "platform/serial_port.h"
#include "platform/thread_priority.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace porvik {

class LinkSettings
{
public:
    virtual ~LinkSettings() = default;
    virtual int port() const = 0;
    virtual int baud() const = 0;
    virtual bool option(SendOption option) const = 0;
    // The kernel's RS-485 mode and low latency for the port; none by default.
    virtual LineDriverSettings lineDriver() const { return {}; }
};

// An error log the link can report to; none is attached in this program.
class ErrorLog
{
public:
    enum Kind { CommunicationError = 1, CommunicationDebug = 2 };
    virtual ~ErrorLog() = default;
    virtual bool accepts(int kind) const = 0;
    virtual void add(int kind, const std::string &line) = 0;
};

// Opens the device behind a port number; on failure the status text gives the reason shown
// after "Error opening COM3: ".
using PortOpener = std::function<OpenResult(int portNumber)>;

// The monotonic clock the link times its looks for a lost device by.
using LinkClock = std::function<std::chrono::steady_clock::time_point()>;

class SerialLink
{
public:
    // opener defaults to openComPort (device_names.h), which finds the device through the
    // settings file; priority defaults to the calling thread's real priority control.
    // Both the settings and the priority control must outlive the link.
    explicit SerialLink(const LinkSettings &settings, PortOpener opener = {},
                        ThreadPriority *priority = nullptr);
    ~SerialLink();
    SerialLink(const SerialLink &) = delete;
    SerialLink &operator=(const SerialLink &) = delete;

    // Runs a step of openPort that touches the port: at once by default; a link on a thread
    // of its own has the thread run it, while the boxes stay with the caller.
    using PortStep = std::function<void(const std::function<void()> &step)>;

    // Closes the port if open, opens the port the settings name (Abort/Retry box on failure
    // while showErrors), configures the baud rate and the time-outs. False when the port did
    // not open, and also when it opened but refused the baud rate (then it stays open).
    bool openPort(const PortStep &onPort = {});
    void closePort();

    // A device that goes away (hang-up, I/O error) closes the link at the first port call that
    // notices, and the watcher is told (deviceLost). While the link is closed after a loss,
    // this (called by the link's thread while it waits) looks about once a second whether the
    // device path is there again, and then opens it with the current settings, without a box,
    // and tells the watcher (deviceBack). True when it reopened. openPort and closePort end
    // the waiting for the device.
    bool reconnectIfBack();
    bool deviceLost() const { return m_lost; }
    void setClock(LinkClock clock) { m_clock = std::move(clock); }
    // The descriptor that, while readable, ends the port's waits at once (the link thread's
    // cancel handle); -1 for none. Handed to every port the link opens.
    void setWakeHandle(int fd);
    int wakeHandle() const { return m_wakeFd; }
    // What a thread polls for received bytes and hang-up; -1 while closed or for a port
    // without one.
    int pollHandle() const { return m_port ? m_port->pollHandle() : -1; }
    // Discards both queues; nothing while closed.
    void purgePort();
    bool isOpen() const { return m_port != nullptr; }
    // What the link asks its port, rate and options of.
    const LinkSettings &settings() const { return m_settings; }
    // The rate the port runs at: the one it was opened with. A rate typed into the settings
    // reaches the port only at the next open, so line times are reckoned at this one.
    int lineBaud() const { return m_lineBaud; }
    // False while the open device has no line to pace its bytes (a pty, loop://).
    bool hasLine() const { return !m_port || m_port->hasLine(); }
    // Received bytes waiting; 0 while closed or when the port cannot tell. Clears (and drops)
    // a pending line error.
    int inCount();

    // Writes data (bytes past the 255th are not part of a short string and are not sent)
    // with the line-control, priority and echo steps the settings select. True when the port
    // took every byte. Never throws on a port failure; reports instead.
    bool send(const ShortString &data);
    // Reads up to count bytes (limited to 0..255) within the line time-outs; result holds
    // exactly the bytes that came.
    void receive(int count, ShortString &result);
    // Reads what the port holds now, up to 255 bytes, without waiting and without asking for
    // the count first; empty when nothing waits. A full result may have more behind it.
    void receiveWaiting(ShortString &result);
    // Reads back the echo of sent, accepting up to sent.size() / 2 stray leading bytes.
    void checkEcho(const ShortString &sent, ShortString &echo);

    // Diagnostics, "Com485-<port>:" + text, to the attached log only.
    void reportError(const std::string &text);
    bool wantsDebug() const;
    void reportDebug(const std::string &text);
    ErrorLog *errorLog() const { return m_errorLog; }
    void setErrorLog(ErrorLog *log) { m_errorLog = log; }

    // The watcher told of what the link does (not owned; nullptr for none). It must outlive
    // the link or be taken away first: the destructor closes the port, which it is told.
    LinkEvents *events() const { return m_events; }
    void setEvents(LinkEvents *events) { m_events = events; }
    // The last Send's facts. A Send on a closed link leaves nothing written; one refused
    // because a Send is in progress leaves that Send's facts alone.
    const SendOutcome &lastSend() const { return m_lastSend; }

    // Whether a port that does not open, a short read or a wrong echo is shown and reported.
    bool showErrors() const { return m_showErrors; }
    void setShowErrors(bool on) { m_showErrors = on; }
    // Whether each Send first drops what waits in both queues (the default). A stream sent in
    // many Sends turns it off: the purge would drop the tail of the Send before while it still
    // waits to leave (a pty's transmitter-empty wait ends at once). Set before the link's
    // thread runs.
    bool purgesBeforeSend() const { return m_purgeBeforeSend; }
    void setPurgeBeforeSend(bool on) { m_purgeBeforeSend = on; }
    // True while receive runs.
    bool inUse() const { return m_inUse; }
    // The line errors of the last opening, or the system code of the last short write.
    uint32_t commErrors() const { return m_commErrors; }
    // What the last clearing of the line-error state reported.
    const PortErrorState &commStatus() const { return m_commStatus; }
    // What the driver took of the line driver settings at the last open.
    const LineDriverState &lineDriverState() const { return m_lineDriver; }
    // The driver's line error counts since the open; false while closed or where the driver
    // keeps none.
    bool countsSinceOpen(LineErrorCounts &counts);
    // While the driver's RS-485 mode drives RTS, the sends' own RTS steps are left out.
    bool kernelDrivesRts() const { return m_port && m_lineDriver.kernelModeOn; }

    // Kept for programs written against the link's full interface; the link has no response
    // timing: timedOut is always false, responseTime reads 0 and a write has no effect,
    // endOfResponse is only stored and onTimeout is never called.
    bool timedOut() const { return false; }
    int responseTime() const { return 0; }
    void setResponseTime(int) { }
    ShortString endOfResponse;
    std::function<void(void *sender)> onTimeout;

private:
    void report(int kind, const std::string &text);
    SendOptions currentOptions() const;
    // Configures the rate and the time-outs of a port just opened; the rate's status.
    PortStatus setUpPort();
    // When status says the device is gone: marks the Send in progress, closes the link and
    // tells the watcher. True then.
    bool noteLoss(const PortStatus &status);
    // Closes the port without a word to the watcher.
    void dropPort();
    // Tells the watcher how the port's transmitter-empty wait works.
    void tellTurnaround();
    // Applies the line driver settings to a port just opened (part of setUpPort).
    void setUpLineDriver();
    // Tells the watcher the counts since the open when they have grown.
    void tellLineErrors(const LineErrorCounts &sinceOpen);
    // What every read hands on: the debug line, the watchers' chunk, the line errors.
    void deliverRead(const ShortString &result, const ReceiveStamp &stamp);
    // Notes a wait the wake handle ended; true then.
    bool noteCancel(const PortStatus &status);

    const LinkSettings &m_settings;
    PortOpener m_opener;
    ThreadPriority *m_priority;
    LinkClock m_clock;
    std::unique_ptr<SerialPort> m_port;
    std::string m_device;
    int m_openPort = 0; // the port number the open port was opened as
    int m_lineBaud = 0; // the rate the open port was configured with
    bool m_lost = false; // closed by a loss, looking for the device
    std::chrono::steady_clock::time_point m_nextLook {};
    bool m_priorityRefusalTold = false;
    ErrorLog *m_errorLog = nullptr;
    LinkEvents *m_events = nullptr;
    SendOutcome m_lastSend;
    SendOutcome::Clock::time_point m_lastRead; // when the last read returned
    uint32_t m_commErrors = 0;
    PortErrorState m_commStatus;
    LineDriverState m_lineDriver;
    bool m_counting = false; // the port's driver keeps line error counts
    LineErrorCounts m_countsAtOpen;
    LineErrorCounts m_countsTold; // since the open, as last told
    std::atomic<bool> m_showErrors { true }; // set by the owner, read by the link's thread
    std::atomic<bool> m_purgeBeforeSend { true }; // likewise
    int m_wakeFd = -1;
    std::size_t m_held = 0; // bytes the last inCount found, less what was read since
    bool m_cancelled = false; // a port wait of this Send was ended by the wake handle
    bool m_writing = false;
    bool m_inUse = false;
};

} // namespace porvik
