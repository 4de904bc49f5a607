// What the link did, told as it happens to whoever watches it: the session log, the status
// line, the panes, the link test. The link calls its watcher on the thread that runs it, in the
// order things happened, and goes on exactly as it would without one; a watcher must not call
// back into the link's send or receive. The program's link runs on a thread of its own
// (link_thread.h), which hands these calls, in the same order, to the watchers on the window's
// thread. Each call defaults to nothing, so a watcher overrides only what it uses.
//
// One Send, as a watcher sees it:
//     sendStarted(data, options)       past the guards, before the first line is touched
//     echoChecked(verdict)             with "Wait send chars": after the echo reads and the
//                                      link's own report of a mismatch, if it made one
//     sendFinished(data, outcome)      after the last step; outcome is also lastSend()
#pragma once

#include "link/send_options.h"
#include "platform/line_driver.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace porvik {

// The echo check of one Send.
struct EchoVerdict
{
    bool ok = false; // the echo equals what was sent
    ShortString sent;
    // The echo as compared: re-aligned (stray bytes dropped, the missing bytes read) or, when
    // re-alignment found nothing to hold on to, as first read.
    ShortString echo;
    std::size_t strayBytes = 0; // leading bytes re-alignment dropped
    // Fewer bytes came back than were sent.
    bool timedOut() const { return echo.size() < sent.size(); }
};

// When a received chunk was read: the monotonic clock (CLOCK_MONOTONIC) just before the read,
// and how many bytes the kernel held then. The chunk's last byte arrived before `at`; with
// `held` bytes waiting, its first may have come up to held character times earlier, and a
// driver adds its own hold (a 16550's receive FIFO times out after 4 characters, a USB
// adapter holds bytes for its latency timer).
// A device with no line (a pty, the loopback device: SerialPort::hasLine) hands its bytes over
// at no pace: the chunk is taken to have come whole as the read began (paced false).
struct ReceiveStamp
{
    std::chrono::steady_clock::time_point at;
    std::size_t held = 0;
    bool paced = true;
};

// The facts of one Send, for a caller that judges the frame itself.
struct SendOutcome
{
    using Clock = std::chrono::steady_clock;

    std::size_t requested = 0; // bytes handed to the port's write (at most 255)
    std::size_t written = 0; // bytes the port's write took
    bool echoChecked = false; // "Wait send chars" read the echo back and compared it
    ShortString echo; // the echo as compared (EchoVerdict::echo); empty without a check
    std::size_t strayBytes = 0; // leading bytes re-alignment dropped
    Clock::time_point started; // the Send got past its guards
    Clock::time_point echoReturned; // the last echo read returned; started without a check
    // The end of the transmission, for response times: when the transmitter-empty wait ended
    // (transmittedMeasured), or else the last stop bit reckoned from the write's start at the
    // baud rate, which a USB adapter's transfer delay comes on top of. On a device with no
    // line (paced false) it is when the write returned, whatever the wait did.
    Clock::time_point transmitted;
    bool transmittedMeasured = false;
    // The last stop bit reckoned from the write's start, also when the wait measured the end:
    // a wait that returns late (the thread was not scheduled at once) must not pass over an
    // answer that began before it returned.
    Clock::time_point transmittedReckoned;
    // The port has a line (SerialPort::hasLine): times are the line's, reckoned at its rate.
    bool paced = true;
    bool deviceLost = false; // a port call of this Send found the device gone
    // The link was asked to stop waiting (Stop, close, quit) while this Send waited: what it
    // wrote and read back is as far as it got, and its echo was not judged.
    bool cancelled = false;

    // The line errors the driver counted from the Send's start to its end (TIOCGICOUNT).
    LineErrorCounts lineErrors;

    // What Send returned: the port took every byte.
    bool complete() const { return written == requested; }
};

// What the port's driver took of the line driver settings at an open.
struct LineDriverState
{
    bool kernelModeWanted = false;
    bool kernelModeOn = false; // the driver runs RTS itself; the RTS steps are off
    Rs485Config accepted; // as read back from the driver
    // "Kernel RS-485 mode: RTS high while sending, ...; driver forced RTS after send = low",
    // or the refusal; empty when the mode was not wanted.
    std::string kernelModeText;
    bool lowLatencyWanted = false;
    bool lowLatencyOn = false;
    std::string lowLatencyText; // why it was not set; empty otherwise
    int latencyTimerMs = -1; // the adapter's latency timer after the settings; -1: none
    // Stored values that were refused (readLineDriverSettings), their defaults used.
    std::vector<std::string> settingProblems;
};

// Said to the user when the driver has no RS-485 mode; the port stays open as it was.
inline constexpr char kNoKernelRs485[]
    = "This adapter has no kernel RS-485 mode: use Set RTS before / Clear RTS after, or an "
      "adapter with automatic direction control.";

class LinkEvents
{
public:
    virtual ~LinkEvents() = default;

    // A Send with the options that were on as it began.
    virtual void sendStarted(const ShortString &, SendOptions) { }
    virtual void echoChecked(const EchoVerdict &) { }
    virtual void sendFinished(const ShortString &, const SendOutcome &) { }
    // Bytes a Receive outside a Send delivered, when there were any, and when they were read;
    // the echo reads of a Send are told by echoChecked.
    virtual void received(const ShortString &, const ReceiveStamp &) { }

    // The port opened and took the rate; device is the path the port number led to.
    virtual void portOpened(int /*port*/, const std::string & /*device*/, int /*baud*/) { }
    // An attempt to open failed, or the device opened but refused the rate (then the link
    // holds it open at its previous settings). reason is the system's, naming the device.
    virtual void openFailed(int /*port*/, const std::string & /*reason*/) { }
    // An open port was closed.
    virtual void portClosed(int /*port*/) { }
    // The device went away under the link, or came back.
    virtual void deviceLost(int /*port*/, const std::string & /*device*/,
                            const std::string & /*reason*/)
    {
    }
    virtual void deviceBack(int /*port*/, const std::string & /*device*/) { }
    // How the port just opened (or back) ends a send's transmitter-empty wait, and how long after
    // the last stop bit RTS falls (turnaroundText); not told for a port whose driver says
    // nothing of it (the loopback device).
    virtual void turnaroundChosen(int /*port*/, const std::string & /*text*/) { }
    // What the driver took of the line driver settings, at each open (or return) of the port.
    virtual void lineDriverSet(int /*port*/, const LineDriverState & /*state*/) { }
    // The line errors counted since the port opened, each time they grow.
    virtual void lineErrorsCounted(int /*port*/, const LineErrorCounts & /*sinceOpen*/) { }
    // A Send asked for real-time priority and did not get it.
    virtual void priorityRefused(const std::string & /*reason*/) { }
};

} // namespace porvik
