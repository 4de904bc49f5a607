// The serial port on POSIX terminals (termios): opening and locking the device, the line
// settings, the modem lines and the queues. The descriptor stays non-blocking; the transfers
// are deadline_io_posix.h's poll loops.
#include "platform/serial_port.h"

#include "platform/deadline_io_posix.h"
#include "platform/errno_text.h"
#include "platform/termios2_posix.h"
#include "platform/tty_devices_linux.h"
#include "platform/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace porvik {

namespace {

using Clock = std::chrono::steady_clock; // CLOCK_MONOTONIC
using Millis = std::chrono::milliseconds;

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

class PosixSerialPort final : public SerialPort
{
public:
    PosixSerialPort(int fd, std::string device)
        : m_fd(fd)
        , m_device(std::move(device))
    {
        readCounters(m_counters);
    }
    ~PosixSerialPort() override { close(); }

    PortStatus configure(int baud) override;
    PortStatus setTimeouts(const PortTimeouts &timeouts) override;
    PortStatus clearErrors(PortErrorState &state) override;
    PortStatus purge() override;
    PortStatus setDtr(bool on) override { return modemLine(TIOCM_DTR, on); }
    PortStatus setRts(bool on) override { return modemLine(TIOCM_RTS, on); }
    PortStatus waitTxEmpty() override;
    PortStatus write(const uint8_t *data, std::size_t count, std::size_t &written) override;
    PortStatus read(uint8_t *buffer, std::size_t count, std::size_t &got) override;
    void close() override;

private:
    PortStatus closedStatus() const
    {
        return PortStatus::failure(PortError::Closed, m_device, "Port closed");
    }
    PortStatus fromErrno(int err) const
    {
        return statusFromErrno(err, m_device, PortStage::Transfer);
    }
    PortStatus modemLine(int line, bool on);
    bool readCounters(serial_icounter_struct &counters) const;
    int ioctlRetry(unsigned long request, void *arg) const;

    int m_fd;
    std::string m_device;
    PortTimeouts m_timeouts;
    serial_icounter_struct m_counters {};
};

int PosixSerialPort::ioctlRetry(unsigned long request, void *arg) const
{
    int r;
    do
        r = ::ioctl(m_fd, request, arg);
    while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : errno;
}

PortStatus PosixSerialPort::configure(int baud)
{
    if (m_fd < 0)
        return closedStatus();
    // Rate 0 would hang the line up (B0); no driver takes a negative one.
    if (baud <= 0)
        return baudRefused(m_device, baud);
    unsigned actual = 0;
    int err = termios2::setRawLine(m_fd, static_cast<unsigned>(baud), actual);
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
    if (ioctlRetry(TIOCGICOUNT, &now) != 0)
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
    if (int err = ioctlRetry(FIONREAD, &inQueue))
        return fromErrno(err);
    int outQueue = 0;
    if (int err = ioctlRetry(TIOCOUTQ, &outQueue))
        return fromErrno(err);
    state.inQueue = static_cast<uint32_t>(std::max(inQueue, 0));
    state.outQueue = static_cast<uint32_t>(std::max(outQueue, 0));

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

PortStatus PosixSerialPort::purge()
{
    if (m_fd < 0)
        return closedStatus();
    return ::tcflush(m_fd, TCIOFLUSH) == 0 ? PortStatus::success() : fromErrno(errno);
}

PortStatus PosixSerialPort::modemLine(int line, bool on)
{
    if (m_fd < 0)
        return closedStatus();
    return fromErrno(ioctlRetry(on ? TIOCMBIS : TIOCMBIC, &line));
}

PortStatus PosixSerialPort::waitTxEmpty()
{
    if (m_fd < 0)
        return closedStatus();
    unsigned baud = 0;
    if (termios2::currentBaud(m_fd, baud) != 0 || baud == 0)
        baud = 300; // the slowest rate in use; only makes the bound longer

    // The bound: the time the bytes pending now take on the line (10 bits each, plus a FIFO
    // of 64 that the queue count does not show), twice over, plus 100 ms.
    Clock::time_point until {};
    bool first = true;
    for (;;) {
        int outQueue = 0;
        if (int err = ioctlRetry(TIOCOUTQ, &outQueue))
            return fromErrno(err);
        bool shifterEmpty = true;
        unsigned lsr = 0;
        if (ioctlRetry(TIOCSERGETLSR, &lsr) == 0)
            shifterEmpty = (lsr & TIOCSER_TEMT) != 0;
        if (outQueue <= 0 && shifterEmpty)
            return PortStatus::success();
        if (first) {
            uint64_t bits = (static_cast<uint64_t>(std::max(outQueue, 0)) + 64) * 10;
            until = Clock::now() + Millis(2 * bits * 1000 / baud + 100);
            first = false;
        } else if (Clock::now() >= until) {
            return PortStatus::failure(PortError::TimedOut, m_device, "Transmitter did not empty");
        }
        // The driver gives no wake-up for an empty transmitter; a short nap keeps this cheap.
        pollfd p { m_fd, 0, 0 };
        if (::poll(&p, 1, 2) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
            return PortStatus::failure(PortError::DeviceLost, m_device, "Device disconnected");
    }
}

PortStatus PosixSerialPort::write(const uint8_t *data, std::size_t count, std::size_t &written)
{
    written = 0;
    if (m_fd < 0)
        return closedStatus();
    return writeWithin(m_fd, m_device, m_timeouts, data, count, written);
}

PortStatus PosixSerialPort::read(uint8_t *buffer, std::size_t count, std::size_t &got)
{
    got = 0;
    if (m_fd < 0)
        return closedStatus();
    return readWithin(m_fd, m_device, m_timeouts, buffer, count, got);
}

void PosixSerialPort::close()
{
    if (m_fd < 0)
        return;
    // The exclusive mode belongs to the tty, not to this descriptor; leave it as found.
    ::ioctl(m_fd, TIOCNXCL);
    ::close(m_fd); // also releases the flock
    m_fd = -1;
}

} // namespace

OpenResult openSerialPort(const std::string &device)
{
    OpenResult result;
    if (device.empty()) {
        result.status = PortStatus::failure(PortError::NotFound, "(none)", "No device");
        result.status.systemCode = ENOENT;
        return result;
    }
    if (int err = checkSerialDevice(device)) {
        result.status
            = err == ENOTTY ? notSerial(device) : statusFromErrno(err, device, PortStage::Open);
        return result;
    }

    int opened;
    do
        opened = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    while (opened < 0 && errno == EINTR);
    if (opened < 0) {
        result.status = statusFromErrno(errno, device, PortStage::Open);
        return result;
    }
    UniqueFd fd(opened);
    if (!::isatty(fd.get())) {
        result.status = notSerial(device);
        return result;
    }
    // flock holds against every opener that asks, root included; TIOCEXCL also stops
    // programs that do not ask, except root.
    int r;
    do
        r = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    if (r != 0 || ::ioctl(fd.get(), TIOCEXCL) != 0) {
        result.status = statusFromErrno(errno, device, PortStage::Open);
        return result;
    }
    unsigned baud = 9600;
    termios2::currentBaud(fd.get(), baud);
    unsigned actual = 0;
    if (int err = termios2::setRawLine(fd.get(), baud ? baud : 9600, actual)) {
        ::ioctl(fd.get(), TIOCNXCL);
        result.status = statusFromErrno(err, device, PortStage::Open);
        return result;
    }
    result.port = std::make_unique<PosixSerialPort>(fd.release(), device);
    return result;
}

} // namespace porvik
