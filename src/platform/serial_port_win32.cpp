// The Windows serial port. A transfer is one overlapped ReadFile or WriteFile that the driver
// ends by the time-outs (COMMTIMEOUTS carries PortTimeouts one to one) and that the wake event
// cancels. The transmitter-empty wait takes EV_TXEMPTY, armed before each write, together with
// the line time: serial.sys raises it when the last byte leaves the FIFO for the shift
// register, and USB drivers (usbser, FTDI's) when their own buffer is handed to the device,
// long before the chip's last stop bit. Where the mask cannot be armed, the output queue's
// count stands in for the event. Line errors that any ClearCommError finds are kept for the
// link (CommErrors).
#include "platform/serial_port_win32.h"

#include "platform/comm_errors_win32.h"
#include "platform/receive_watch_win32.h"
#include "platform/wait_handles_win32.h"
#include "platform/wide_text_win32.h"
#include "platform/win32_error_text.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace porvik {

namespace {

using Clock = Win32Calls::Clock;

constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;

// "\\.\COM5" without the device namespace: the name QueryDosDevice and the registry know.
std::string dosName(const std::string &path)
{
    return path.rfind("\\\\.\\", 0) == 0 ? path.substr(4) : path;
}

// Ten bits a byte: start, eight data bits, stop.
Clock::duration lineTime(std::size_t bytes, int baud)
{
    if (baud <= 0)
        return Clock::duration::zero();
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::microseconds((long long)bytes * 10 * 1000000 / baud));
}

// 8N1, binary, no flow control of any kind, DTR and RTS held low until asked.
void setLine(DCB &dcb, int baud)
{
    if (baud > 0)
        dcb.BaudRate = DWORD(baud);
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fAbortOnError = FALSE;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
}

class Win32SerialPort final : public SerialPort
{
public:
    Win32SerialPort(Win32Calls &calls, HANDLE port, std::string device, int baud,
                    std::string driver)
        : m_calls(calls)
        , m_port(port)
        , m_device(std::move(device))
        , m_baud(baud)
        , m_driver(std::move(driver))
        , m_watch(registerWaitSource(new ReceiveWatch(calls, port, m_errors)))
    {
    }
    ~Win32SerialPort() override { close(); }
    Win32SerialPort(const Win32SerialPort &) = delete;
    Win32SerialPort &operator=(const Win32SerialPort &) = delete;

    PortStatus configure(int baud) override
    {
        if (!open())
            return closed();
        DCB dcb {};
        if (!m_calls.getCommState(m_port, dcb))
            return failed();
        setLine(dcb, baud);
        if (!m_calls.setCommState(m_port, dcb)) {
            const DWORD error = m_calls.lastError();
            PortStatus status = statusFromWin32(error, m_device, PortStage::Transfer);
            if (status.error == PortError::Unsupported || status.error == PortError::Other)
                status = { PortError::Unsupported, int(error),
                           m_device + ": the driver does not take " + std::to_string(baud)
                               + " baud" };
            return status;
        }
        DCB back {};
        if (!m_calls.getCommState(m_port, back))
            return failed();
        if (int(back.BaudRate) != baud)
            return PortStatus::failure(PortError::Unsupported, m_device,
                                       "the driver set " + std::to_string(back.BaudRate)
                                           + " baud for " + std::to_string(baud));
        m_baud = baud;
        return {};
    }

    PortStatus setTimeouts(const PortTimeouts &t) override
    {
        if (!open())
            return closed();
        COMMTIMEOUTS c {};
        c.ReadIntervalTimeout = t.readInterval;
        c.ReadTotalTimeoutMultiplier = t.readTotalMultiplier;
        c.ReadTotalTimeoutConstant = t.readTotalConstant;
        c.WriteTotalTimeoutMultiplier = t.writeTotalMultiplier;
        c.WriteTotalTimeoutConstant = t.writeTotalConstant;
        // All read times zero means "wait for the whole count" to Win32; to this port it means
        // "no waiting": the read takes what is there and returns.
        if (t.readTotalMultiplier == 0 && t.readTotalConstant == 0)
            c.ReadIntervalTimeout = MAXDWORD;
        if (!m_calls.setCommTimeouts(m_port, c))
            return failed();
        m_timeouts = t;
        return {};
    }

    PortStatus clearErrors(PortErrorState &state) override
    {
        state = {};
        COMSTAT status {};
        const PortStatus looked = look(status);
        if (!looked.ok())
            return looked;
        state.errors = m_errors.take();
        state.inQueue = status.cbInQue;
        state.outQueue = status.cbOutQue;
        return {};
    }

    // Asked many times a second: the flags it finds stay for clearErrors.
    PortStatus waiting(uint32_t &count) override
    {
        COMSTAT status {};
        const PortStatus looked = look(status);
        count = status.cbInQue;
        return looked;
    }

    bool lineCounters(LineErrorCounts &counts) override
    {
        counts = m_errors.counts();
        return open();
    }

    PortStatus purge() override
    {
        if (!open())
            return closed();
        return m_calls.purgeComm(m_port, kPurgeAll) ? PortStatus {} : failed();
    }

    PortStatus setDtr(bool on) override { return escape(on ? SETDTR : CLRDTR); }
    PortStatus setRts(bool on) override { return escape(on ? SETRTS : CLRRTS); }

    PortStatus waitTxEmpty() override
    {
        if (!open())
            return closed();
        const std::size_t sent = std::exchange(m_lastWritten, 0);
        const bool armed = std::exchange(m_armed, false);
        if (!armed && !m_unarmed)
            return {}; // nothing written since the last wait
        m_unarmed = false;
        const Clock::time_point notBefore = m_writeStart + lineTime(sent, m_baud);
        PortStatus status;
        if (sent > 0) {
            DWORD mask = 0;
            bool woken = false;
            if (!armed) {
                // No event to wait for: the output queue's count tells instead.
                status = waitQueueEmpty();
            } else if (!m_calls.waitCommEvent(m_port, mask, m_wake, woken, m_txDeadline)) {
                status = transferFailure(woken);
            } else if (!(mask & EV_TXEMPTY)) {
                // The wait ended without the event (the mask changed, or the driver keeps no
                // event): the output queue's count tells instead.
                status = waitQueueEmpty();
            }
        }
        if (armed)
            m_calls.setCommMask(m_port, 0);
        if (!status.ok())
            return status;
        // Never before the bytes' own time on the line, whatever the driver said.
        const Clock::time_point until = std::min(notBefore, m_txDeadline);
        if (m_calls.now() < until && m_calls.sleepUntil(until, m_wake))
            return cancelled();
        return {};
    }

    PortStatus write(const uint8_t *data, std::size_t count, std::size_t &written) override
    {
        written = 0;
        if (!open())
            return closed();
        // Armed before the write, so an event that comes while the write still runs is kept.
        m_armed = m_calls.setCommMask(m_port, EV_TXEMPTY) != 0;
        m_unarmed = !m_armed;
        m_writeStart = m_calls.now();
        m_txDeadline = m_writeStart
            + std::chrono::milliseconds(std::uint64_t(m_timeouts.writeTotalMultiplier) * count
                                        + m_timeouts.writeTotalConstant);
        // Without a write time-out the wait still ends: twice the line time and a second.
        if (m_timeouts.writeTotalMultiplier == 0 && m_timeouts.writeTotalConstant == 0)
            m_txDeadline = m_writeStart + 2 * lineTime(count, m_baud) + std::chrono::seconds(1);
        DWORD n = 0;
        bool woken = false;
        const BOOL ok = m_calls.writeFile(m_port, data, DWORD(count), n, m_wake, woken);
        written = n;
        m_lastWritten = n;
        if (!ok)
            return transferFailure(woken);
        if (n < count)
            return PortStatus { PortError::TimedOut, 0, m_device + ": Timed out" };
        return {};
    }

    PortStatus read(uint8_t *buffer, std::size_t count, std::size_t &got) override
    {
        got = 0;
        if (!open())
            return closed();
        if (count == 0)
            return {};
        DWORD n = 0;
        bool woken = false;
        const BOOL ok = m_calls.readFile(m_port, buffer, DWORD(count), n, m_wake, woken);
        got = n;
        if (!ok)
            return transferFailure(woken);
        if (n < count)
            return PortStatus { PortError::TimedOut, 0, m_device + ": Timed out" };
        return {};
    }

    void close() override
    {
        if (!open())
            return;
        // Drop what is still queued for sending, so the close never waits for it.
        m_calls.purgeComm(m_port, PURGE_TXABORT | PURGE_TXCLEAR);
        m_calls.escapeCommFunction(m_port, CLRDTR);
        m_calls.escapeCommFunction(m_port, CLRRTS);
        if (m_watch >= 0) {
            WaitSource *watch = waitSource(m_watch);
            unregisterWaitSource(std::exchange(m_watch, -1));
            delete watch;
        }
        m_calls.closeHandle(std::exchange(m_port, INVALID_HANDLE_VALUE));
    }

    int pollHandle() const override { return open() ? m_watch : -1; }
    void setWakeHandle(int fd) override { m_wake = fd < 0 ? nullptr : wakeEventHandle(fd); }
    TurnaroundInfo turnaround() const override { return win32Turnaround(m_driver); }

private:
    bool open() const { return m_port != INVALID_HANDLE_VALUE; }
    PortStatus closed() const
    {
        return PortStatus::failure(PortError::Closed, m_device, "the port is closed");
    }
    PortStatus cancelled() const
    {
        return PortStatus::failure(PortError::Cancelled, m_device, "Cancelled");
    }
    PortStatus failed()
    {
        return statusFromWin32(m_calls.lastError(), m_device, PortStage::Transfer);
    }
    // An abort while our wake event is raised is ours, whichever end the wait saw first; any
    // other abort came from the driver, which aborts what runs when its device goes.
    PortStatus transferFailure(bool woken)
    {
        const DWORD error = m_calls.lastError();
        if (woken
            || (error == ERROR_OPERATION_ABORTED && m_wake
                && ::WaitForSingleObject(m_wake, 0) == WAIT_OBJECT_0))
            return cancelled();
        return statusFromWin32(error, m_device, PortStage::Transfer);
    }
    // ClearCommError, its flags noted for the link.
    PortStatus look(COMSTAT &status)
    {
        if (!open())
            return closed();
        DWORD errors = 0;
        if (!m_calls.clearCommError(m_port, errors, status))
            return failed();
        m_errors.note(errors);
        return {};
    }
    PortStatus escape(DWORD function)
    {
        if (!open())
            return closed();
        return m_calls.escapeCommFunction(m_port, function) ? PortStatus {} : failed();
    }
    // Asks the output queue every millisecond until it is empty or the write time-out ends.
    PortStatus waitQueueEmpty()
    {
        for (;;) {
            COMSTAT status {};
            if (const PortStatus looked = look(status); !looked.ok())
                return looked;
            if (status.cbOutQue == 0)
                return {};
            const Clock::time_point now = m_calls.now();
            if (now >= m_txDeadline)
                return PortStatus { PortError::TimedOut, 0, m_device + ": Timed out" };
            if (m_calls.sleepUntil(std::min(now + std::chrono::milliseconds(1), m_txDeadline),
                                   m_wake))
                return cancelled();
        }
    }

    Win32Calls &m_calls;
    HANDLE m_port;
    std::string m_device;
    int m_baud;
    std::string m_driver;
    CommErrors m_errors;
    int m_watch;
    HANDLE m_wake = nullptr;
    PortTimeouts m_timeouts;
    bool m_armed = false; // EV_TXEMPTY armed for the last write
    bool m_unarmed = false; // the last write went without it
    std::size_t m_lastWritten = 0;
    Clock::time_point m_writeStart {};
    Clock::time_point m_txDeadline {};
};

} // namespace

std::string win32DevicePath(const std::string &device)
{
    if (device.size() > 3 && std::equal(device.begin(), device.begin() + 3, "COM",
                                        [](char a, char b) { return std::toupper(a) == b; })
        && std::all_of(device.begin() + 3, device.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return "\\\\.\\COM" + device.substr(3);
    return device;
}

OpenResult openWin32SerialPort(Win32Calls &calls, const std::string &device)
{
    OpenResult result;
    result.device = device;
    const std::string path = win32DevicePath(device);
    const HANDLE port = calls.createFile(widen(path));
    if (port == INVALID_HANDLE_VALUE) {
        result.status = statusFromWin32(calls.lastError(), device, PortStage::Open);
        return result;
    }
    DCB dcb {};
    if (!calls.getCommState(port, dcb)) {
        calls.closeHandle(port);
        result.status = PortStatus::failure(PortError::NotSerial, device, "not a serial device");
        return result;
    }
    setLine(dcb, 0);
    if (!calls.setCommState(port, dcb)) {
        result.status = statusFromWin32(calls.lastError(), device, PortStage::Transfer);
        calls.closeHandle(port);
        return result;
    }
    // The DCB already holds both lines low; the explicit calls are for drivers that raised
    // them at open. A driver without modem lines refuses them, which is no failure here.
    calls.escapeCommFunction(port, CLRDTR);
    calls.escapeCommFunction(port, CLRRTS);
    result.port = std::make_unique<Win32SerialPort>(calls, port, device, int(dcb.BaudRate),
                                                    calls.commDriver(widen(dosName(path))));
    return result;
}

bool win32DeviceExists(Win32Calls &calls, const std::string &device)
{
    const std::string path = win32DevicePath(device);
    if (path.rfind("\\\\.\\", 0) == 0)
        return calls.dosDeviceExists(widen(dosName(path)));
    return ::GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool serialDeviceExists(const std::string &device)
{
    return win32DeviceExists(win32Calls(), device);
}

TurnaroundInfo win32Turnaround(const std::string &driver)
{
    std::string name = driver;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    const auto has = [&](const char *part) {
        return name.find(part) != std::string::npos;
    };
    const auto unknown = std::chrono::microseconds(-1);
    // The inbox driver on a 16550: the event as the FIFO empties, the last character still in
    // the shift register, so the line time decides. EscapeCommFunction lowers RTS at once;
    // what remains is the wake-up of the timed wait, at the next tick of the Windows timer
    // (15.6 ms unless a program asked for a finer one).
    if (name == "serial")
        return { "serial", "EV_TXEMPTY as the FIFO empties, then the line time",
                 std::chrono::microseconds(0), std::chrono::microseconds(16000) };
    // The USB drivers raise the event when their own buffer has gone to the adapter, while
    // the chip still sends; the line time is counted from the write, not from when the bytes
    // reached the chip, and RTS falls by a control transfer. How long after the last stop bit
    // that leaves RTS high has not been measured for any of them.
    if (name == "usbser" || has("\\device\\usbser"))
        return { "usbser", "EV_TXEMPTY when the bulk transfer is done, then the line time",
                 std::chrono::microseconds(0), unknown };
    if (name == "ftser2k" || name == "ftdibus" || has("\\device\\vcp"))
        return { "FTDI",
                 "EV_TXEMPTY when the driver's buffer has gone to the chip, then the line time",
                 std::chrono::microseconds(0), unknown };
    if (name == "silabser" || has("\\device\\silabser"))
        return { "silabser", "EV_TXEMPTY when the driver's queue is empty, then the line time",
                 std::chrono::microseconds(0), unknown };
    return { driver, "EV_TXEMPTY, then the line time", std::chrono::microseconds(0), unknown };
}

OpenResult openSerialPort(const std::string &device, PortMode mode)
{
    // Windows reports line errors per read, not on their bytes: no monitor here yet.
    if (mode == PortMode::Listen) {
        OpenResult result;
        result.status
            = { PortError::Unsupported, 0, device + ": Listening is not available on Windows" };
        return result;
    }
    return openWin32SerialPort(win32Calls(), device);
}

// Every wait of the Windows port watches the wake event: nothing to kick.
void interruptPortWaits(std::thread::native_handle_type thread)
{
    (void)thread;
}

} // namespace porvik
