// The serial port on POSIX terminals (termios): opening and locking the device, the line
// settings, the modem lines, the queues and the wait until the transmitter is empty. Every
// system call goes through PosixCalls. The descriptor stays non-blocking; the transfers are
// deadline_io_posix.h's poll loops.
#include "platform/serial_port_posix.h"

#include "platform/deadline_io_posix.h"
#include "platform/errno_text.h"
#include "platform/group_name.h"
#include "platform/posix_calls.h"
#include "platform/termios2_posix.h"
#include "platform/tty_devices_linux.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <utility>

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

namespace porvik {

namespace {

using Clock = PosixCalls::Clock;
using Millis = std::chrono::milliseconds;

// How long a close may wait for the driver to drain what is already in the hardware.
constexpr Clock::duration kCloseBound = Millis(20);
// What a USB adapter's driver costs, as expected on a PC: a control transfer (a line change, a
// look at the chip) and the jiffy of a kernel built with HZ=250.
constexpr Clock::duration kControlTransfer = Millis(1);
constexpr Clock::duration kJiffy = Millis(4);
// How often the kernel queue is looked at for the first bytes to reach a chip nobody can ask.
constexpr Clock::duration kArrivalLook = std::chrono::microseconds(500);
constexpr std::size_t kAcmPacket = 64;

// How the transmitter-empty wait learns that the last stop bit has gone, by driver.
enum class Turnaround {
    // serial8250: TIOCSERGETLSR is exact and counts the kernel's buffer (uart_get_lsr_info).
    StatusRegister,
    // ftdi_sio, cp210x: tcdrain, whose wait_until_sent asks the chip (ftdi_tx_empty,
    // cp210x_tx_empty). FTDI's own LSR answer is a status packet up to 16 ms old: never used.
    ChipDrain,
    // ch341, pl2303, cdc_acm: nothing asks the chip. The bytes leave at the line's pace from
    // the moment the first of them reached it, which TIOCOUTQ tells by falling.
    ArrivalLineTime,
    // Anything else: the kernel queue, the driver's own wait and the line time, all three.
    Safest,
};

Turnaround turnaroundFor(const std::string &driver)
{
    // 8250_pnp and 8250_pci register as "serial".
    if (driver == "serial8250" || driver == "serial")
        return Turnaround::StatusRegister;
    if (driver == "ftdi_sio" || driver == "cp210x")
        return Turnaround::ChipDrain;
    // ch341 registers with the usb-serial core as "ch341-uart" (ch341_device in ch341.c), and
    // that is the name the tty's driver link carries.
    if (driver == "ch341-uart" || driver == "pl2303" || driver == "cdc_acm")
        return Turnaround::ArrivalLineTime;
    return Turnaround::Safest;
}

PortStatus notSerial(const std::string &device)
{
    PortStatus status = PortStatus::failure(PortError::NotSerial, device, "Not a serial device");
    status.systemCode = ENOTTY;
    return status;
}

PortStatus baudRefused(const std::string &device, int baud)
{
    PortStatus status = statusFromErrno(EINVAL, device, PortStage::Transfer);
    status.text = device + ": Baud rate " + std::to_string(baud) + " not supported";
    return status;
}

int ioctlRetry(PosixCalls &calls, int fd, unsigned long request, void *arg)
{
    int r;
    do
        r = calls.ioctl(fd, request, arg);
    while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : errno;
}

// 10 bits a byte: start bit, 8 data bits, stop bit.
Clock::duration lineTime(std::size_t bytes, unsigned baud)
{
    return std::chrono::nanoseconds(uint64_t(bytes) * 10u * 1000000000u / (baud ? baud : 300));
}

// A descriptor closed through the calls that opened it, unless handed on.
class OpenFd
{
public:
    OpenFd(PosixCalls &calls, int fd)
        : m_calls(calls)
        , m_fd(fd)
    {
    }
    ~OpenFd()
    {
        if (m_fd >= 0)
            m_calls.close(m_fd);
    }
    OpenFd(const OpenFd &) = delete;
    OpenFd &operator=(const OpenFd &) = delete;

    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    PosixCalls &m_calls;
    int m_fd;
};

class PosixSerialPort final : public SerialPort
{
public:
    PosixSerialPort(PosixCalls &calls, int fd, std::string device, unsigned baud, bool modemLines,
                    std::string driver, std::string latencyTimerPath, PortMode mode, bool line)
        : m_calls(calls)
        , m_fd(fd)
        , m_device(std::move(device))
        , m_baud(baud)
        , m_modemLines(modemLines)
        , m_driver(std::move(driver))
        , m_latencyTimerPath(std::move(latencyTimerPath))
        , m_turnaround(turnaroundFor(m_driver))
        , m_listen(mode == PortMode::Listen)
        , m_line(line)
    {
        readCounters(m_counters);
    }
    ~PosixSerialPort() override { close(); }

    PortStatus configure(int baud) override;
    PortStatus setTimeouts(const PortTimeouts &timeouts) override;
    PortStatus clearErrors(PortErrorState &state) override;
    PortStatus waiting(uint32_t &count) override;
    PortStatus purge() override;
    PortStatus setDtr(bool on) override { return modemLine(TIOCM_DTR, on); }
    PortStatus setRts(bool on) override { return modemLine(TIOCM_RTS, on); }
    PortStatus waitTxEmpty() override;
    PortStatus write(const uint8_t *data, std::size_t count, std::size_t &written) override;
    PortStatus read(uint8_t *buffer, std::size_t count, std::size_t &got) override;
    PortStatus readWaiting(uint8_t *buffer, std::size_t max, std::size_t &got) override;
    void close() override;
    int pollHandle() const override { return m_calls.systemDescriptors() ? m_fd : -1; }
    void setWakeHandle(int fd) override { m_wakeFd = fd; }
    TurnaroundInfo turnaround() const override;
    bool hasLine() const override { return m_line; }
    PortStatus setRs485(const Rs485Config &wanted, Rs485Config &accepted) override;
    PortStatus setLowLatency(bool on) override;
    int latencyTimerMs() const override;
    bool lineCounters(LineErrorCounts &counts) override;

private:
    PortStatus closedStatus() const
    {
        return PortStatus::failure(PortError::Closed, m_device, "Port closed");
    }
    PortStatus timedOut() const
    {
        return PortStatus::failure(PortError::TimedOut, m_device, "Transmitter did not empty");
    }
    PortStatus fromErrno(int err) const
    {
        return statusFromErrno(err, m_device, PortStage::Transfer);
    }
    PortStatus modemLine(int line, bool on);
    PortStatus refused(const char *what, int err) const
    {
        PortStatus status = statusFromErrno(err, m_device, PortStage::Transfer);
        status.error = PortError::Unsupported;
        status.text = m_device + ": " + what + " (" + (err == ENOTTY ? "ENOTTY" : "EINVAL") + ")";
        return status;
    }
    // Puts back what setRs485 and setLowLatency changed.
    void restoreDriverSettings();
    bool readCounters(serial_icounter_struct &counters) const;
    int ioctl(unsigned long request, void *arg) const
    {
        return ioctlRetry(m_calls, m_fd, request, arg);
    }
    PortStatus lost() const
    {
        return PortStatus::failure(PortError::DeviceLost, m_device, "Device disconnected");
    }
    PortStatus listening(const char *what) const
    {
        return PortStatus::failure(PortError::Unsupported, m_device,
                                   std::string("Listening only: ") + what);
    }
    PortStatus cancelled() const
    {
        return PortStatus::failure(PortError::Cancelled, m_device, "Cancelled");
    }
    // Sleeps until the moment; DeviceLost when the device hangs up meanwhile, Cancelled when
    // the wake handle becomes readable.
    PortStatus napUntil(Clock::time_point until);
    PortStatus waitDriver(Clock::time_point deadline);
    PortStatus waitStatusRegister(Clock::time_point deadline);
    PortStatus drain(Clock::time_point deadline);
    PortStatus waitArrival(Clock::time_point deadline);
    PortStatus waitSafest(Clock::time_point deadline);

    PosixCalls &m_calls;
    int m_fd;
    int m_wakeFd = -1;
    std::string m_device;
    unsigned m_baud;
    bool m_modemLines;
    std::string m_driver;
    std::string m_latencyTimerPath;
    Turnaround m_turnaround;
    bool m_listen; // PortMode::Listen
    bool m_line; // not a pty
    // The driver's own settings, kept before the first change, put back at close.
    bool m_rs485Kept = false;
    serial_rs485 m_keptRs485 {};
    bool m_serialFlagsKept = false;
    int m_keptSerialFlags = 0;
    PortTimeouts m_timeouts;
    bool m_bytesLastTime = false; // whether waiting() last found bytes
    serial_icounter_struct m_counters {};
    // From the writes so far: when their last stop bit can have left the wire at the earliest,
    // and how long the wait for it may take (each write's time-out, from its start).
    Clock::time_point m_lineFreeAt {};
    Clock::time_point m_waitDeadline {};
    std::size_t m_frameBytes = 0; // written since the line was last free
    enum class Lsr { Unknown, Answers, Absent } m_lsr = Lsr::Unknown;
};

PortStatus PosixSerialPort::configure(int baud)
{
    if (m_fd < 0)
        return closedStatus();
    // Rate 0 would hang the line up (B0); no driver takes a negative one.
    if (baud <= 0)
        return baudRefused(m_device, baud);
    unsigned actual = 0;
    int err = termios2::setRawLine(m_calls, m_fd, static_cast<unsigned>(baud), actual, m_listen);
    if (err == 0) {
        m_baud = static_cast<unsigned>(baud);
        // A driver raises both lines when the rate leaves B0; they stay low until Send.
        if (m_modemLines) {
            int lines = TIOCM_DTR | TIOCM_RTS;
            err = ioctl(TIOCMBIC, &lines);
        }
    }
    if (err != EINVAL)
        return fromErrno(err);
    PortStatus status = baudRefused(m_device, baud);
    if (actual != 0)
        status.text += " (the driver set " + std::to_string(actual) + ")";
    return status;
}

PortStatus PosixSerialPort::setTimeouts(const PortTimeouts &timeouts)
{
    if (m_fd < 0)
        return closedStatus();
    m_timeouts = timeouts;
    return PortStatus::success();
}

bool PosixSerialPort::readCounters(serial_icounter_struct &counters) const
{
    serial_icounter_struct now {};
    if (ioctl(TIOCGICOUNT, &now) != 0)
        return false;
    counters = now;
    return true;
}

PortStatus PosixSerialPort::clearErrors(PortErrorState &state)
{
    state = {};
    if (m_fd < 0)
        return closedStatus();
    int inQueue = 0;
    if (int err = ioctl(FIONREAD, &inQueue))
        return fromErrno(err);
    int outQueue = 0;
    if (int err = ioctl(TIOCOUTQ, &outQueue))
        return fromErrno(err);
    state.inQueue = static_cast<uint32_t>(std::max(inQueue, 0));
    state.outQueue = static_cast<uint32_t>(std::max(outQueue, 0));

    // A line whose other end went away (a pty's master closed) still answers the queries;
    // only poll tells. Bytes that came before are read first.
    short revents = 0;
    if (state.inQueue == 0 && m_calls.poll(m_fd, 0, revents, m_calls.now()) > 0
        && (revents & (POLLHUP | POLLERR)))
        return PortStatus::failure(PortError::DeviceLost, m_device, "Device disconnected");

    // The line errors since the last clearing, as the flags of the Windows API (CE_RXOVER,
    // CE_OVERRUN, CE_RXPARITY, CE_FRAME, CE_BREAK). Drivers without counters report none.
    serial_icounter_struct now {};
    if (readCounters(now)) {
        if (now.buf_overrun != m_counters.buf_overrun)
            state.errors |= 0x01;
        if (now.overrun != m_counters.overrun)
            state.errors |= 0x02;
        if (now.parity != m_counters.parity)
            state.errors |= 0x04;
        if (now.frame != m_counters.frame)
            state.errors |= 0x08;
        if (now.brk != m_counters.brk)
            state.errors |= 0x10;
        m_counters = now;
    }
    return PortStatus::success();
}

PortStatus PosixSerialPort::waiting(uint32_t &count)
{
    count = 0;
    if (m_fd < 0)
        return closedStatus();
    // One call in either steady state: a line that brought bytes last time is asked for the
    // count, a quiet one is polled, which tells both whether bytes came and whether the other
    // end went away. A failed poll is asked again at the next tick.
    int inQueue = 0;
    if (m_bytesLastTime) {
        if (int err = ioctl(FIONREAD, &inQueue))
            return fromErrno(err);
        if (inQueue > 0) {
            count = static_cast<uint32_t>(inQueue);
            return PortStatus::success();
        }
    }
    m_bytesLastTime = false;
    short revents = 0;
    if (m_calls.poll(m_fd, POLLIN, revents, m_calls.now()) <= 0)
        return PortStatus::success();
    if (int err = ioctl(FIONREAD, &inQueue))
        return fromErrno(err);
    count = static_cast<uint32_t>(std::max(inQueue, 0));
    m_bytesLastTime = count > 0;
    // Bytes that came before a hang-up are read first.
    if (count == 0 && (revents & (POLLHUP | POLLERR)))
        return PortStatus::failure(PortError::DeviceLost, m_device, "Device disconnected");
    return PortStatus::success();
}

Rs485Config fromKernel(const serial_rs485 &k)
{
    Rs485Config c;
    c.enabled = k.flags & SER_RS485_ENABLED;
    c.rtsOnSend = k.flags & SER_RS485_RTS_ON_SEND;
    c.rtsAfterSend = k.flags & SER_RS485_RTS_AFTER_SEND;
    c.rxDuringTx = k.flags & SER_RS485_RX_DURING_TX;
    c.terminateBus = k.flags & SER_RS485_TERMINATE_BUS;
    c.delayBeforeMs = k.delay_rts_before_send;
    c.delayAfterMs = k.delay_rts_after_send;
    return c;
}

serial_rs485 toKernel(const Rs485Config &c)
{
    serial_rs485 k {};
    k.flags = (c.enabled ? SER_RS485_ENABLED : 0) | (c.rtsOnSend ? SER_RS485_RTS_ON_SEND : 0)
        | (c.rtsAfterSend ? SER_RS485_RTS_AFTER_SEND : 0)
        | (c.rxDuringTx ? SER_RS485_RX_DURING_TX : 0)
        | (c.terminateBus ? SER_RS485_TERMINATE_BUS : 0);
    k.delay_rts_before_send = c.delayBeforeMs;
    k.delay_rts_after_send = c.delayAfterMs;
    return k;
}

bool refusal(int err)
{
    return err == ENOTTY || err == EINVAL;
}

// The serial core answers TIOCGRS485 for every UART, also one whose driver has no RS-485 mode
// (uart_get_rs485_config); only TIOCSRS485 tells (uart_set_rs485_config: ENOTTY without
// rs485_config). USB adapters answer neither.
PortStatus PosixSerialPort::setRs485(const Rs485Config &wanted, Rs485Config &accepted)
{
    accepted = {};
    if (m_fd < 0)
        return closedStatus();
    if (m_listen)
        return listening("the kernel's RS-485 mode is not set");
    serial_rs485 before {};
    if (int err = ioctl(TIOCGRS485, &before))
        return refusal(err) ? refused("No kernel RS-485 mode", err) : fromErrno(err);
    serial_rs485 asked = toKernel(wanted);
    if (int err = ioctl(TIOCSRS485, &asked))
        return refusal(err) ? refused("No kernel RS-485 mode", err) : fromErrno(err);
    if (!m_rs485Kept) {
        m_keptRs485 = before;
        m_rs485Kept = true;
    }
    // TIOCSRS485 hands back what the driver took; asking again shows what it holds.
    serial_rs485 now {};
    accepted = fromKernel(ioctl(TIOCGRS485, &now) == 0 ? now : asked);
    return PortStatus::success();
}

PortStatus PosixSerialPort::setLowLatency(bool on)
{
    if (m_fd < 0)
        return closedStatus();
    serial_struct info {};
    if (int err = ioctl(TIOCGSERIAL, &info))
        return refusal(err) ? refused("No low latency setting", err) : fromErrno(err);
    const int flags = info.flags;
    info.flags = on ? flags | ASYNC_LOW_LATENCY : flags & ~ASYNC_LOW_LATENCY;
    if (int err = ioctl(TIOCSSERIAL, &info))
        return refusal(err) || err == EPERM ? refused("No low latency setting", err)
                                            : fromErrno(err);
    if (!m_serialFlagsKept) {
        m_keptSerialFlags = flags;
        m_serialFlagsKept = true;
    }
    serial_struct now {};
    if (ioctl(TIOCGSERIAL, &now) == 0 && bool(now.flags & ASYNC_LOW_LATENCY) != on) {
        return PortStatus::failure(PortError::Unsupported, m_device,
                                   "The driver did not keep low latency");
    }
    return PortStatus::success();
}

int PosixSerialPort::latencyTimerMs() const
{
    if (m_latencyTimerPath.empty())
        return -1;
    std::ifstream file(m_latencyTimerPath);
    int ms = -1;
    if (!(file >> ms) || ms < 0)
        return -1;
    return ms;
}

bool PosixSerialPort::lineCounters(LineErrorCounts &counts)
{
    counts = {};
    serial_icounter_struct now {};
    if (m_fd < 0 || !readCounters(now))
        return false;
    counts = { uint64_t(uint32_t(now.frame)), uint64_t(uint32_t(now.parity)),
               uint64_t(uint32_t(now.overrun)), uint64_t(uint32_t(now.brk)),
               uint64_t(uint32_t(now.buf_overrun)) };
    return true;
}

void PosixSerialPort::restoreDriverSettings()
{
    if (std::exchange(m_rs485Kept, false))
        ioctl(TIOCSRS485, &m_keptRs485);
    if (std::exchange(m_serialFlagsKept, false)) {
        serial_struct info {};
        if (ioctl(TIOCGSERIAL, &info) == 0) {
            info.flags = m_keptSerialFlags;
            ioctl(TIOCSSERIAL, &info);
        }
    }
}

PortStatus PosixSerialPort::purge()
{
    if (m_fd < 0)
        return closedStatus();
    return m_calls.tcflush(m_fd, TCIOFLUSH) == 0 ? PortStatus::success() : fromErrno(errno);
}

PortStatus PosixSerialPort::modemLine(int line, bool on)
{
    if (m_fd < 0)
        return closedStatus();
    if (m_listen && on)
        return listening("DTR and RTS stay low");
    return fromErrno(ioctl(on ? TIOCMBIS : TIOCMBIC, &line));
}

PortStatus PosixSerialPort::napUntil(Clock::time_point until)
{
    short revents = 0;
    bool woken = false;
    const int r = m_calls.pollWake(m_fd, 0, revents, m_wakeFd, woken, until);
    if (woken)
        return cancelled();
    if (r > 0 && (revents & (POLLHUP | POLLERR | POLLNVAL)))
        return lost();
    return PortStatus::success();
}

// The transmitter is empty when the last stop bit has left the wire. How to tell depends on the
// driver (see Turnaround); whatever it says, the wait never ends before the written bytes have
// had their time on the line (10 bits each) since their write began, and always ends at the
// write time-out. tcdrain has no time-out of its own, and the kernel lets it wait for ever on
// an adapter that holds its bytes, so PosixCalls::tcdrain interrupts it at the deadline (a
// timer signal ends the kernel's interruptible wait).
PortStatus PosixSerialPort::waitTxEmpty()
{
    if (m_fd < 0)
        return closedStatus();
    const Clock::time_point deadline = m_waitDeadline;
    PortStatus status;
    switch (m_turnaround) {
    case Turnaround::StatusRegister:
        status = waitStatusRegister(deadline);
        break;
    case Turnaround::ChipDrain:
        status = drain(deadline);
        // cp210x counts the bytes in the chip's queue; the one in its shift register may not be
        // among them.
        if (status.ok() && m_driver == "cp210x" && m_frameBytes > 0)
            m_lineFreeAt = std::max(m_lineFreeAt, m_calls.now() + lineTime(1, m_baud));
        break;
    case Turnaround::ArrivalLineTime:
        status = waitArrival(deadline);
        break;
    case Turnaround::Safest:
        status = waitSafest(deadline);
        break;
    }
    if (!status.ok())
        return status;
    if (m_lineFreeAt > deadline) {
        if (PortStatus napped = napUntil(deadline); !napped.ok())
            return napped;
        return timedOut();
    }
    status = napUntil(m_lineFreeAt);
    if (status.ok())
        m_frameBytes = 0; // all of it has gone: a second wait has nothing to wait for
    return status;
}

// The UART's LSR is exact, so it is looked at only from when the bytes can have gone: one look
// on time, a few more when the line was slower than the clock.
PortStatus PosixSerialPort::waitStatusRegister(Clock::time_point deadline)
{
    if (PortStatus napped = napUntil(std::min(m_lineFreeAt, deadline)); !napped.ok())
        return napped;
    return waitDriver(deadline);
}

PortStatus PosixSerialPort::drain(Clock::time_point deadline)
{
    int r;
    bool woken = false;
    do
        r = m_calls.tcdrainWake(m_fd, m_wakeFd, woken, deadline);
    while (r != 0 && errno == EINTR);
    if (r == 0)
        return PortStatus::success();
    if (woken)
        return cancelled();
    return errno == ETIMEDOUT ? timedOut() : fromErrno(errno);
}

// No driver query reaches the chip. The first bytes of the frame reach it when TIOCOUTQ first
// falls (a URB completed; no later than that look), and from then the chip sends without a
// gap, so the last stop bit is at most the frame's line time after that look. When the first
// look finds less queued than the frame has, that fall came before it (a writer that lost the
// CPU): the look itself is the bound, as the next fall would be the next URB's, a packet's
// line time later. tcdrain ends when the last byte has reached the chip, which must still send
// it.
PortStatus PosixSerialPort::waitArrival(Clock::time_point deadline)
{
    int first = 0;
    if (int err = ioctl(TIOCOUTQ, &first))
        return fromErrno(err);
    Clock::time_point arrived = m_calls.now();
    const bool alreadyFell = std::size_t(std::max(first, 0)) < m_frameBytes;
    for (int queued = first; !alreadyFell && queued > 0 && queued >= first;) {
        if (m_calls.now() >= deadline)
            return timedOut();
        if (PortStatus napped = napUntil(std::min(m_calls.now() + kArrivalLook, deadline));
            !napped.ok())
            return napped;
        if (int err = ioctl(TIOCOUTQ, &queued))
            return fromErrno(err);
        arrived = m_calls.now();
    }
    if (PortStatus drained = drain(deadline); !drained.ok())
        return drained;
    if (m_frameBytes > 0)
        m_lineFreeAt = std::max({ m_lineFreeAt, arrived + lineTime(m_frameBytes, m_baud),
                                  m_calls.now() + lineTime(1, m_baud) });
    return PortStatus::success();
}

// A driver we do not know may be any of the above, so all of them must agree: the line time
// from when the bytes reached the hardware, tcdrain, and TIOCSERGETLSR where the driver
// answers it (a stale "not empty" only makes the wait longer).
PortStatus PosixSerialPort::waitSafest(Clock::time_point deadline)
{
    if (PortStatus arrived = waitArrival(deadline); !arrived.ok())
        return arrived;
    return waitDriver(deadline);
}

TurnaroundInfo PosixSerialPort::turnaround() const
{
    using std::chrono::duration_cast;
    using Micros = std::chrono::microseconds;
    TurnaroundInfo info;
    info.driver = m_driver;
    const Clock::duration character = lineTime(1, m_baud);
    // usb_serial_generic_wait_until_sent looks every max(10 * HZ / bps, 1) jiffies.
    const long period = std::max<long>(10 * 250 / long(m_baud ? m_baud : 9600), 1);
    switch (m_turnaround) {
    case Turnaround::StatusRegister:
        info.method = "TIOCSERGETLSR counts the kernel buffer too";
        info.holdMin = Micros(0);
        info.holdMax = duration_cast<Micros>(std::min<Clock::duration>(character, Millis(2)));
        break;
    case Turnaround::ChipDrain:
        info.method = "tcdrain asks the chip";
        info.holdMin = duration_cast<Micros>(kControlTransfer);
        info.holdMax
            = duration_cast<Micros>(period * kJiffy + 2 * kControlTransfer
                                    + (m_driver == "cp210x" ? character : Clock::duration::zero()));
        break;
    case Turnaround::ArrivalLineTime:
        info.method = m_driver == "cdc_acm"
            ? "TIOCOUTQ overcounts, so the line time from when the bytes reached the device"
            : "no chip query: the kernel queue, then the line time from when the bytes reached "
              "the chip";
        info.holdMin = duration_cast<Micros>(kControlTransfer);
        info.holdMax = duration_cast<Micros>(kArrivalLook + kControlTransfer);
        break;
    case Turnaround::Safest:
        info.method = "kernel queue, the driver's own wait and the line time";
        break;
    }
    return info;
}

PortStatus PosixSerialPort::waitDriver(Clock::time_point deadline)
{
    while (m_lsr != Lsr::Absent) {
        unsigned lsr = 0;
        const int err = ioctl(TIOCSERGETLSR, &lsr);
        if (err == ENOTTY || err == EINVAL) {
            m_lsr = Lsr::Absent;
            break;
        }
        if (err)
            return fromErrno(err);
        m_lsr = Lsr::Answers;
        if (lsr & TIOCSER_TEMT)
            return PortStatus::success();
        if (m_calls.now() >= deadline)
            return timedOut();
        // A FIFO of 16 to 128 bytes: look every byte time, at most every 2 ms.
        const auto nap = std::clamp<Clock::duration>(lineTime(1, m_baud), Millis(0), Millis(2));
        if (PortStatus napped = napUntil(std::min(m_calls.now() + nap, deadline)); !napped.ok())
            return napped;
    }
    return drain(deadline);
}

PortStatus PosixSerialPort::write(const uint8_t *data, std::size_t count, std::size_t &written)
{
    written = 0;
    if (m_fd < 0)
        return closedStatus();
    if (m_listen)
        return listening("nothing is sent");
    const Clock::time_point start = m_calls.now();
    // cdc-acm's TIOCOUTQ falls only when a whole write buffer has gone to the device; one
    // full-speed packet a buffer lets it tell when the first bytes arrived.
    const std::size_t chunk = m_driver == "cdc_acm" ? kAcmPacket : 0;
    PortStatus status
        = writeWithin(m_calls, m_fd, m_wakeFd, m_device, m_timeouts, data, count, written, chunk);
    if (start >= m_lineFreeAt)
        m_frameBytes = 0;
    m_frameBytes += written;
    m_lineFreeAt = std::max(m_lineFreeAt, start) + lineTime(written, m_baud);
    // The wait may take as long as the write may; with no write time-out set, twice the line
    // time and 100 ms.
    const uint64_t totalMs
        = uint64_t(m_timeouts.writeTotalMultiplier) * count + m_timeouts.writeTotalConstant;
    const Clock::time_point bound = totalMs
        ? start + Millis(totalMs)
        : m_lineFreeAt + lineTime(written, m_baud) + Millis(100);
    m_waitDeadline = std::max(m_waitDeadline, bound);
    return status;
}

PortStatus PosixSerialPort::read(uint8_t *buffer, std::size_t count, std::size_t &got)
{
    got = 0;
    if (m_fd < 0)
        return closedStatus();
    return readWithin(m_calls, m_fd, m_wakeFd, m_device, m_timeouts, buffer, count, got);
}

PortStatus PosixSerialPort::readWaiting(uint8_t *buffer, std::size_t max, std::size_t &got)
{
    got = 0;
    if (m_fd < 0)
        return closedStatus();
    return readNow(m_calls, m_fd, m_device, buffer, max, got);
}

void PosixSerialPort::close()
{
    if (m_fd < 0)
        return;
    // What was never sent is dropped, or the kernel's last close would wait up to its
    // closing_wait (30 s) for a line that may never drain (tty_port_close_start).
    m_calls.tcflush(m_fd, TCOFLUSH);
    // The next opener finds the driver as this one found it.
    restoreDriverSettings();
    // The lines fall at once, not only when the kernel sees the last close (HUPCL).
    if (m_modemLines) {
        int lines = TIOCM_DTR | TIOCM_RTS;
        ioctl(TIOCMBIC, &lines);
    }
    // The exclusive mode belongs to the tty, not to this descriptor; leave it as found.
    ioctl(TIOCNXCL, nullptr);
    // A chip that never drains (a stalled line, an adapter that never reports empty) would
    // still hold the last close in the driver's wait until closing_wait ends.
    m_calls.closeWithin(m_fd, m_calls.now() + kCloseBound); // also releases the flock
    m_fd = -1;
}

// An I/O error right after opening: a ttyS node without a UART (the serial core's
// PORT_UNKNOWN) opens but refuses all else. cdc-acm leaves the type unset too, so the type only
// counts together with the error.
PortStatus openIoError(PosixCalls &calls, int fd, int err, const std::string &device)
{
    serial_struct info {};
    if (err == EIO && ioctlRetry(calls, fd, TIOCGSERIAL, &info) == 0 && info.type == PORT_UNKNOWN)
        return noHardware(device);
    return statusFromErrno(err, device, PortStage::Open);
}

PortStatus busyStatus(PosixCalls &calls, const TtyDevice &tty, const std::string &device,
                      const std::string &procRoot)
{
    return busy(device, describeHolders(findTtyHolders(calls, tty.rdev, procRoot)));
}

} // namespace

OpenResult openSerialPort(PosixCalls &calls, const std::string &device, const std::string &procRoot,
                          const std::string &sysRoot, PortMode mode)
{
    OpenResult result;
    if (device.empty()) {
        result.status = PortStatus::failure(PortError::NotFound, "(none)", "No device");
        result.status.systemCode = ENOENT;
        return result;
    }
    TtyDevice tty;
    if (int err = inspectTtyDevice(calls, device, procRoot, tty)) {
        result.status
            = err == ENOTTY ? notSerial(device) : statusFromErrno(err, device, PortStage::Open);
        return result;
    }
    // A program that holds the port without a lock would take the bytes meant for us.
    if (!tty.pseudoTerminal) {
        const std::vector<TtyHolder> holders = findTtyHolders(calls, tty.rdev, procRoot);
        if (!holders.empty()) {
            result.status = busy(device, describeHolders(holders));
            return result;
        }
    }

    int opened;
    do
        opened = calls.open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    while (opened < 0 && errno == EINTR);
    if (opened < 0) {
        const int err = errno;
        if (err == EACCES)
            result.status = accessDenied(device, groupName(tty.group));
        else if (err == EBUSY)
            result.status = busyStatus(calls, tty, device, procRoot);
        else
            result.status = statusFromErrno(err, device, PortStage::Open);
        return result;
    }
    OpenFd fd(calls, opened);

    // The kernel has just raised DTR and RTS (a non-blocking open at a non-zero rate does);
    // lower them before anything else, as an adapter whose driver-enable follows RTS holds the
    // bus while they are up. A pty has no modem lines (ENOTTY, EINVAL).
    int lines = TIOCM_DTR | TIOCM_RTS;
    const int linesErr = ioctlRetry(calls, fd.get(), TIOCMBIC, &lines);
    const bool modemLines = linesErr == 0;
    unsigned baud = 0;
    if (int err = termios2::currentBaud(calls, fd.get(), baud)) {
        result.status
            = err == ENOTTY ? notSerial(device) : openIoError(calls, fd.get(), err, device);
        return result;
    }
    if (linesErr != 0 && linesErr != ENOTTY && linesErr != EINVAL) {
        result.status = openIoError(calls, fd.get(), linesErr, device);
        return result;
    }

    // flock holds against every opener that asks, root included; TIOCEXCL also stops
    // programs that do not ask, except root.
    int r;
    do
        r = calls.flock(fd.get(), LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    if (r != 0 || ioctlRetry(calls, fd.get(), TIOCEXCL, nullptr) != 0) {
        const int err = errno;
        result.status = err == EWOULDBLOCK || err == EBUSY
            ? busyStatus(calls, tty, device, procRoot)
            : statusFromErrno(err, device, PortStage::Open);
        return result;
    }
    unsigned actual = 0;
    if (baud == 0)
        baud = 9600;
    if (int err = termios2::setRawLine(calls, fd.get(), baud, actual, mode == PortMode::Listen)) {
        ioctlRetry(calls, fd.get(), TIOCNXCL, nullptr);
        result.status = openIoError(calls, fd.get(), err, device);
        return result;
    }
    // Leaving B0 raises the lines again.
    if (modemLines)
        ioctlRetry(calls, fd.get(), TIOCMBIC, &lines);
    result.port = std::make_unique<PosixSerialPort>(
        calls, fd.release(), device, baud, modemLines, ttyDriverName(device, sysRoot),
        ttyLatencyTimerPath(device, sysRoot), mode, !tty.pseudoTerminal);
    return result;
}

OpenResult openSerialPort(const std::string &device, PortMode mode)
{
    return openSerialPort(systemCalls(), device, "/proc", "/sys", mode);
}

bool serialDeviceExists(const std::string &device)
{
    struct stat st
    {
    };
    return ::stat(device.c_str(), &st) == 0;
}

} // namespace porvik
