// The serial port as the link needs it: open exclusively by device name, 8N1 at any baud rate
// without flow control, fixed time-outs, modem lines, purge, the wait for "transmitter empty",
// and synchronous reads and writes. Calls never throw: each returns a PortStatus.
//
// Backends: the POSIX terminal (serial_port_posix.cpp opens, locks, configures and drives the
// lines; deadline_io_posix.cpp runs the transfers against their time-outs; tty_devices_linux.cpp
// tells a serial device from other files and finds who holds it; errno_text.cpp turns errno
// into a PortStatus; termios2_posix.cpp sets any baud rate; all of them make their system
// calls through posix_calls.h, which tests replace with a simulated UART), the loopback device
// (loopback_port.h, a port that hears itself, as a two-wire RS-485 adapter does) and, for tests, a
// recording fake. Which device a port number means, the loopback device included, is the link's
// business (link/device_names.h).
#pragma once

#include "platform/line_driver.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

namespace porvik {

enum class PortError {
    None,
    NotFound, // no such device
    Busy, // another opener holds the port
    AccessDenied, // no permission
    NotSerial, // the path is not a serial device
    Unsupported, // the driver refuses a setting (for instance the baud rate)
    TimedOut, // a transfer ended at its time-out
    DeviceLost, // hang-up, I/O error, end of file: the device is gone
    Closed, // the port is not open
    Cancelled, // a wait ended because the wake handle became readable (setWakeHandle)
    Other,
};

struct PortStatus
{
    PortError error = PortError::None;
    int systemCode = 0; // errno (or GetLastError), 0 when none
    std::string text; // the system's reason, e.g. "/dev/ttyS2: No such file or directory"

    bool ok() const { return error == PortError::None; }
    static PortStatus success() { return {}; }
    // A failure of the device: "<device>: <reason>", no system code.
    static PortStatus failure(PortError error, const std::string &device, const std::string &reason)
    {
        return { error, 0, device + ": " + reason };
    }
};

// Read and write time-outs in milliseconds: a read of n bytes ends at n bytes, at a gap of
// more than readInterval after a byte, or at readTotalMultiplier * n + readTotalConstant; a
// write of n bytes ends at writeTotalMultiplier * n + writeTotalConstant at the latest.
// Bytes already waiting are returned at once. An interval of 0 turns the gap rule off; a total
// of 0 means no waiting at all: the read takes what is waiting (and, with a gap time-out, what
// follows within it), the write what the driver takes at once. So a port whose time-outs were
// never set never blocks. A transfer cut short by a time-out reports TimedOut with its count.
struct PortTimeouts
{
    uint32_t readInterval = 0;
    uint32_t readTotalMultiplier = 0;
    uint32_t readTotalConstant = 0;
    uint32_t writeTotalMultiplier = 0;
    uint32_t writeTotalConstant = 0;
};

// What clearing the line-error state returns.
struct PortErrorState
{
    uint32_t errors = 0; // line error flags (overrun, framing, parity, ...)
    uint32_t inQueue = 0; // bytes received and waiting
    uint32_t outQueue = 0; // bytes not yet sent
};

// How the transmitter-empty wait knows the last stop bit has gone on this port, and how long
// after it RTS is expected to fall (the wait's own lag plus, on USB, the control transfer that
// lowers the line). A negative holdMax: the driver is unknown, and so is the hold.
struct TurnaroundInfo
{
    std::string driver; // "ftdi_sio", "serial8250", ...; empty when unknown (a pty)
    std::string method; // "tcdrain asks the chip"
    std::chrono::microseconds holdMin { 0 };
    std::chrono::microseconds holdMax { -1 };
};

// For the session log: "RTS falls 1-6 ms after the last stop bit (ftdi_sio: tcdrain asks the
// chip); longer than 3.5 characters at 19200 baud: a Modbus-speed reply would collide". ASCII
// only, as the log keeps one byte a character.
inline std::string turnaroundText(const TurnaroundInfo &info, int baud)
{
    const auto ms = [](std::chrono::microseconds us) {
        char text[32];
        const long tenths = long((us.count() + 50) / 100);
        if (tenths % 10 == 0)
            std::snprintf(text, sizeof text, "%ld", tenths / 10);
        else
            std::snprintf(text, sizeof text, "%ld.%ld", tenths / 10, tenths % 10);
        return std::string(text);
    };
    const std::string driver = info.driver.empty() ? "unknown driver" : info.driver;
    if (info.holdMax.count() < 0)
        return "RTS falls when the kernel queue, the driver and the line time agree; the hold "
               "after the last stop bit is unknown ("
            + driver + ": " + info.method + ")";
    std::string text = "RTS falls " + ms(info.holdMin) + "-" + ms(info.holdMax)
        + " ms after the last stop bit (" + driver + ": " + info.method + ")";
    // Modbus RTU: a reply may start 3.5 characters (of this line's 10 bits) after the request.
    if (baud > 0 && double(info.holdMax.count()) * baud > 3.5 * 10 * 1e6)
        text += "; longer than 3.5 characters at " + std::to_string(baud)
            + " baud: a Modbus-speed reply would collide";
    return text;
}

class SerialPort
{
public:
    virtual ~SerialPort() = default;

    // 8 data bits, no parity, one stop bit, no flow control; DTR and RTS low afterwards (a
    // driver may raise them on a change of rate). The rate is read back after setting; a rate
    // the driver does not take fails.
    virtual PortStatus configure(int baud) = 0;
    virtual PortStatus setTimeouts(const PortTimeouts &timeouts) = 0;
    // Clears the line-error state; reports the flags and the queue counts.
    virtual PortStatus clearErrors(PortErrorState &state) = 0;
    // Bytes received and waiting; a backend answers a quiet line with as few calls as it can,
    // since the main window asks many times a second. Line errors are left for clearErrors.
    virtual PortStatus waiting(uint32_t &count)
    {
        PortErrorState state;
        const PortStatus status = clearErrors(state);
        count = state.inQueue;
        return status;
    }
    // Discards both queues.
    virtual PortStatus purge() = 0;
    virtual PortStatus setDtr(bool on) = 0;
    virtual PortStatus setRts(bool on) = 0;
    // Returns once the last stop bit of what was written has left the wire, and never before
    // the written bytes have had their time on the line (10 bits each) since their write
    // began; always ends, also when nothing was sent: at the latest when the write time-out of
    // the last write runs out, counted from its start (TimedOut when the driver never drains).
    virtual PortStatus waitTxEmpty() = 0;
    // Writes within the write time-out; written tells how many bytes went.
    virtual PortStatus write(const uint8_t *data, std::size_t count, std::size_t &written) = 0;
    // Reads within the read time-outs; got tells how many bytes came. A device that goes away
    // (hang-up, I/O error, end of file) ends either call at once with DeviceLost; the count
    // then still tells the bytes that really went or came.
    virtual PortStatus read(uint8_t *buffer, std::size_t count, std::size_t &got) = 0;
    // Reads what the driver holds now, at most max bytes, without waiting; got 0 when nothing
    // waits. A backend that can take it in one call saves asking for the count first, which a
    // link reading a streaming line would otherwise do at every wake.
    virtual PortStatus readWaiting(uint8_t *buffer, std::size_t max, std::size_t &got)
    {
        got = 0;
        uint32_t count = 0;
        const PortStatus status = waiting(count);
        if (!status.ok() || count == 0)
            return status;
        return read(buffer, std::min<std::size_t>(max, count), got);
    }
    // Releases the device, DTR and RTS low; every later call gives Closed. What the kernel
    // still holds for sending is dropped first, so its closing wait (up to 30 s on a line
    // that does not drain) never holds the close. The destructor closes too.
    virtual void close() = 0;

    // The descriptor a link thread polls for POLLIN and POLLHUP beside its own, while no call
    // is running; -1 for a port without one (the loopback device, test fakes) or once closed.
    virtual int pollHandle() const { return -1; }
    // A descriptor (the link thread's eventfd) that, while readable, ends every wait inside
    // read(), write() and waitTxEmpty() at once with Cancelled ("<device>: Cancelled"); the
    // counts still tell the bytes that really went or came. The port only polls it: reading
    // it empty again is the owner's job. -1 turns it off. The descriptor must stay open while
    // it is set.
    virtual void setWakeHandle(int fd) { (void)fd; }
    // Which turnaround this port's driver allows, at the current baud rate.
    virtual TurnaroundInfo turnaround() const { return {}; }
    // False for a device with no line behind it (a pty, the loopback device): it hands bytes
    // on as they are written, at no baud rate, so a byte's time is when a call moved it, and
    // reckoning line times would only take time away that never passed.
    virtual bool hasLine() const { return true; }

    // The kernel's RS-485 mode: keeps the driver's own settings (the first time), sets the
    // wanted ones and reads back what the driver accepted (it may force the RTS levels, clamp
    // or drop the delays and drop what it lacks). close() puts the kept settings back. A
    // driver without the mode gives Unsupported and nothing changes.
    virtual PortStatus setRs485(const Rs485Config &wanted, Rs485Config &accepted)
    {
        (void)wanted;
        accepted = {};
        return unsupportedStatus("No kernel RS-485 mode");
    }
    // ASYNC_LOW_LATENCY: a USB adapter passes on received bytes at once instead of holding
    // them for its latency timer. Unsupported where the driver has no serial settings (ch341)
    // or does not keep the flag. close() puts the driver's own flag back.
    virtual PortStatus setLowLatency(bool on)
    {
        (void)on;
        return unsupportedStatus("No low latency setting");
    }
    // The adapter's latency timer in ms, where sysfs has one; -1 otherwise.
    virtual int latencyTimerMs() const { return -1; }
    // The driver's line error counters; false where it keeps none.
    virtual bool lineCounters(LineErrorCounts &counts)
    {
        counts = {};
        return false;
    }

protected:
    static PortStatus unsupportedStatus(const std::string &what)
    {
        return { PortError::Unsupported, 0, what };
    }
};

// Kicks the given thread out of a kernel wait that no descriptor can end (tcdrain inside
// waitTxEmpty on a USB adapter): write the wake handle first, then call this from any thread.
// The thread must be running; the kick is a signal whose handler does nothing, installed
// without SA_RESTART, so an interrupted system call elsewhere in that thread returns EINTR
// once (the port's own calls retry). Without the kick a set wake handle still ends tcdrain
// within 10 ms, as the port looks at it every 10 ms while tcdrain runs. Does nothing on
// systems whose waits all poll.
void interruptPortWaits(std::thread::native_handle_type thread);

// True when the system knows the device, asked without opening it (which would move DTR and
// RTS): a node at the path, links followed; on Windows also a COM name the system maps
// ("\\.\COM5", COM5), which no file call can see.
bool serialDeviceExists(const std::string &device);

struct OpenResult
{
    std::unique_ptr<SerialPort> port; // empty when the open failed
    PortStatus status;
    std::string device; // the device path the port number named, when known
};

// How a port takes part: Drive sends and moves its lines; Listen only hears the line (a
// monitor): DTR and RTS stay low from open to close, nothing is written, the kernel's RS-485
// mode is never set, and line errors are marked on their bytes (termios INPCK|PARMRK: see
// termios2_posix.h). The calls that would drive the line give Unsupported and touch nothing.
enum class PortMode { Drive, Listen };

// Opens a serial device by its path, exclusively, also against a second opener running as
// root, with DTR and RTS low. Only a terminal device is ever opened: anything else gives
// NotSerial. A hardware port that another program holds open, locked or not, is Busy.
// A failure's text names the device and the reason, and says what to do where there is
// something to do: "/dev/ttyS2: No such file or directory", "/dev/ttyUSB0: Permission denied;
// add your user to the group dialout (...) and log in again", "/dev/ttyUSB0: In use by
// minicom (pid 4242); close it and try again", "/dev/ttyS3: No serial hardware behind this
// port".
OpenResult openSerialPort(const std::string &device, PortMode mode = PortMode::Drive);

} // namespace porvik
