// The serial port on POSIX terminals (termios). The descriptor stays non-blocking, and every
// transfer is a poll loop against the monotonic clock, so no call waits past its time-out and
// a vanished device ends a call at once.
#include "platform/serialport.h"

#include "platform/loopback_port.h"
#include "platform/termios2_posix.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace porvik {

namespace {

using Clock = std::chrono::steady_clock; // CLOCK_MONOTONIC
using Millis = std::chrono::milliseconds;

// Which stage a failure happened in: an open can fail because the device is missing, while
// the same errno values during a transfer mean the device went away.
enum class Stage { Open, Transfer };

// The one place where errno becomes a PortError; the text keeps the system's wording.
PortStatus statusFromErrno(int err, const std::string &device, Stage stage)
{
    PortStatus status;
    status.systemCode = err;
    status.text = device + ": " + std::strerror(err);
    switch (err) {
    case 0:
        status.error = PortError::None;
        status.text.clear();
        break;
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
    case ENXIO:
        status.error = stage == Stage::Open ? PortError::NotFound : PortError::DeviceLost;
        break;
    case EIO:
    case EPIPE:
        status.error = PortError::DeviceLost;
        break;
    case EBUSY:
    case EWOULDBLOCK: // flock held by another opener
        status.error = PortError::Busy;
        status.systemCode = EBUSY;
        status.text = device + ": " + std::strerror(EBUSY);
        break;
    case EACCES:
    case EPERM:
    case EROFS:
        status.error = PortError::AccessDenied;
        break;
    case ENOTTY:
    case EISDIR:
        status.error = stage == Stage::Open ? PortError::NotSerial : PortError::Unsupported;
        break;
    case EINVAL:
        status.error = PortError::Unsupported;
        break;
    case EBADF:
        status.error = PortError::Closed;
        break;
    default:
        status.error = PortError::Other;
        break;
    }
    return status;
}

PortStatus statusOf(PortError error, const std::string &device, const std::string &reason)
{
    PortStatus status;
    status.error = error;
    status.text = device + ": " + reason;
    return status;
}

// Whether /proc/tty/drivers names the device number as a terminal. Opening some character
// devices has side effects (a watchdog starts, a tape rewinds), so a path from the settings
// file is only opened when the kernel lists it as a tty. Without /proc the open goes ahead
// and the isatty test afterwards decides.
bool listedAsTty(dev_t rdev, bool &known)
{
    std::ifstream drivers("/proc/tty/drivers");
    known = drivers.is_open();
    if (!known)
        return true;
    const unsigned major = ::major(rdev);
    const unsigned minor = ::minor(rdev);
    std::string line;
    while (std::getline(drivers, line)) {
        std::istringstream fields(line);
        std::string name, path, range;
        unsigned driverMajor = 0;
        if (!(fields >> name >> path >> driverMajor >> range) || driverMajor != major)
            continue;
        unsigned long first = 0, last = 0;
        auto dash = range.find('-');
        try {
            first = std::stoul(range.substr(0, dash));
            last = dash == std::string::npos ? first : std::stoul(range.substr(dash + 1));
        } catch (const std::exception &) {
            continue;
        }
        if (minor >= first && minor <= last)
            return true;
    }
    return false;
}

// A deadline that may be absent (no limit of that kind).
struct Deadline
{
    bool set = false;
    Clock::time_point at {};
};

Deadline earliest(Deadline a, Deadline b)
{
    if (!a.set)
        return b;
    if (!b.set)
        return a;
    return a.at <= b.at ? a : b;
}

Deadline after(Clock::time_point from, uint64_t ms)
{
    return { true, from + Millis(ms) };
}

// Waits for the events or the deadline. Returns the revents (0 at the deadline or on EINTR,
// when the caller simply tries again) or -1 with errno set.
int waitFor(int fd, short events, Clock::time_point until)
{
    auto left = until - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec ts { static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000) };
    pollfd p { fd, events, 0 };
    int r = ::ppoll(&p, 1, &ts, nullptr);
    if (r < 0)
        return errno == EINTR ? 0 : -1;
    return r == 0 ? 0 : p.revents;
}

class PosixSerialPort final : public SerialPort
{
public:
    PosixSerialPort(int fd, std::string device)
        : FFd(fd)
        , FDevice(std::move(device))
    {
        readCounters(FCounters);
    }
    ~PosixSerialPort() override { close(); }

    PortStatus configure(int baud) override;
    PortStatus setTimeouts(const PortTimeouts &timeouts) override;
    PortStatus clearErrors(PortErrorState &state) override;
    PortStatus purge() override;
    PortStatus setDtr(bool on) override { return modemLine(TIOCM_DTR, on); }
    PortStatus setRts(bool on) override { return modemLine(TIOCM_RTS, on); }
    PortStatus armTxEmpty(bool on) override;
    PortStatus waitTxEmpty() override;
    PortStatus write(const uint8_t *data, std::size_t count, std::size_t &written) override;
    PortStatus read(uint8_t *buffer, std::size_t count, std::size_t &got) override;
    void close() override;

private:
    PortStatus closedStatus() const { return statusOf(PortError::Closed, FDevice, "Port closed"); }
    PortStatus fromErrno(int err) const { return statusFromErrno(err, FDevice, Stage::Transfer); }
    PortStatus lost(const char *reason) const
    {
        return statusOf(PortError::DeviceLost, FDevice, reason);
    }
    PortStatus modemLine(int line, bool on);
    bool readCounters(serial_icounter_struct &counters) const;
    int ioctlRetry(unsigned long request, void *arg) const;

    int FFd;
    std::string FDevice;
    PortTimeouts FTimeouts;
    bool FTxEmptyArmed = false;
    serial_icounter_struct FCounters {};
};

int PosixSerialPort::ioctlRetry(unsigned long request, void *arg) const
{
    int r;
    do
        r = ::ioctl(FFd, request, arg);
    while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : errno;
}

PortStatus PosixSerialPort::configure(int baud)
{
    if (FFd < 0)
        return closedStatus();
    if (baud <= 0) {
        // Rate 0 would hang the line up (B0); no driver takes a negative one.
        PortStatus status = statusFromErrno(EINVAL, FDevice, Stage::Transfer);
        status.text = FDevice + ": Baud rate " + std::to_string(baud) + " not supported";
        return status;
    }
    unsigned actual = 0;
    int err = termios2::setRawLine(FFd, static_cast<unsigned>(baud), actual);
    PortStatus status = fromErrno(err);
    if (err == EINVAL) {
        status.text = FDevice + ": Baud rate " + std::to_string(baud) + " not supported";
        if (actual != 0)
            status.text += " (the driver set " + std::to_string(actual) + ")";
    }
    return status;
}

PortStatus PosixSerialPort::setTimeouts(const PortTimeouts &timeouts)
{
    if (FFd < 0)
        return closedStatus();
    FTimeouts = timeouts;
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
    if (FFd < 0)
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
        if (now.buf_overrun != FCounters.buf_overrun)
            state.errors |= 0x01;
        if (now.overrun != FCounters.overrun)
            state.errors |= 0x02;
        if (now.parity != FCounters.parity)
            state.errors |= 0x04;
        if (now.frame != FCounters.frame)
            state.errors |= 0x08;
        if (now.brk != FCounters.brk)
            state.errors |= 0x10;
        FCounters = now;
    }
    return PortStatus::success();
}

PortStatus PosixSerialPort::purge()
{
    if (FFd < 0)
        return closedStatus();
    return ::tcflush(FFd, TCIOFLUSH) == 0 ? PortStatus::success() : fromErrno(errno);
}

PortStatus PosixSerialPort::modemLine(int line, bool on)
{
    if (FFd < 0)
        return closedStatus();
    return fromErrno(ioctlRetry(on ? TIOCMBIS : TIOCMBIC, &line));
}

PortStatus PosixSerialPort::armTxEmpty(bool on)
{
    if (FFd < 0)
        return closedStatus();
    FTxEmptyArmed = on;
    return PortStatus::success();
}

PortStatus PosixSerialPort::waitTxEmpty()
{
    // Waits whether armed or not: there is no event to miss here, and waiting is never wrong.
    if (FFd < 0)
        return closedStatus();
    unsigned baud = 0;
    if (termios2::currentBaud(FFd, baud) != 0 || baud == 0)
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
            PortStatus status = statusOf(PortError::TimedOut, FDevice, "Transmitter did not empty");
            return status;
        }
        // The driver gives no wake-up for an empty transmitter; a short nap keeps this cheap.
        pollfd p { FFd, 0, 0 };
        if (::poll(&p, 1, 2) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
            return lost("Device disconnected");
    }
}

PortStatus PosixSerialPort::write(const uint8_t *data, std::size_t count, std::size_t &written)
{
    written = 0;
    if (FFd < 0)
        return closedStatus();
    const auto start = Clock::now();
    const uint64_t total
        = uint64_t(FTimeouts.writeTotalMultiplier) * count + FTimeouts.writeTotalConstant;
    const Deadline deadline = total ? after(start, total) : Deadline {};
    bool idle = false; // the last wait said writable, yet nothing went

    while (written < count) {
        ssize_t n = ::write(FFd, data + written, count - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            idle = false;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return fromErrno(errno);
        if (!deadline.set || Clock::now() >= deadline.at)
            break;
        if (idle) // never spin on a driver that says ready but takes nothing
            std::this_thread::sleep_for(Millis(1));
        int revents = waitFor(FFd, POLLOUT, deadline.at);
        if (revents < 0)
            return fromErrno(errno);
        if (revents & (POLLHUP | POLLERR | POLLNVAL))
            return lost("Device disconnected");
        idle = (revents & POLLOUT) != 0;
    }
    if (written < count)
        return statusOf(PortError::TimedOut, FDevice, "Write timed out");
    return PortStatus::success();
}

PortStatus PosixSerialPort::read(uint8_t *buffer, std::size_t count, std::size_t &got)
{
    got = 0;
    if (FFd < 0)
        return closedStatus();
    if (count == 0)
        return PortStatus::success();
    const auto start = Clock::now();
    const uint64_t total
        = uint64_t(FTimeouts.readTotalMultiplier) * count + FTimeouts.readTotalConstant;
    const Deadline totalDeadline = total ? after(start, total) : Deadline {};
    Deadline gapDeadline;
    bool idle = false;

    while (got < count) {
        ssize_t n = ::read(FFd, buffer + got, count - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            idle = false;
            if (FTimeouts.readInterval)
                gapDeadline = after(Clock::now(), FTimeouts.readInterval);
            continue;
        }
        if (n == 0) // end of file: the other side hung up
            return lost("Device disconnected");
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return fromErrno(errno);

        const Deadline deadline = earliest(totalDeadline, gapDeadline);
        if (!deadline.set || Clock::now() >= deadline.at)
            break;
        if (idle)
            std::this_thread::sleep_for(Millis(1));
        int revents = waitFor(FFd, POLLIN, deadline.at);
        if (revents < 0)
            return fromErrno(errno);
        if (revents & POLLNVAL)
            return closedStatus();
        // With POLLHUP the next read tells: remaining bytes first, then end of file.
        if ((revents & (POLLHUP | POLLERR)) && !(revents & POLLIN))
            return lost("Device disconnected");
        idle = (revents & POLLIN) != 0;
    }
    if (got < count)
        return statusOf(PortError::TimedOut, FDevice, "Read timed out");
    return PortStatus::success();
}

void PosixSerialPort::close()
{
    if (FFd < 0)
        return;
    // The exclusive mode belongs to the tty, not to this descriptor; leave it as found.
    ::ioctl(FFd, TIOCNXCL);
    ::close(FFd); // also releases the flock
    FFd = -1;
}

OpenResult openDevice(const std::string &device)
{
    OpenResult result;
    struct stat st
    {
    };
    if (::stat(device.c_str(), &st) != 0) {
        result.status = statusFromErrno(errno, device, Stage::Open);
        return result;
    }
    bool known = false;
    if (!S_ISCHR(st.st_mode) || !listedAsTty(st.st_rdev, known)) {
        result.status = statusOf(PortError::NotSerial, device, "Not a serial device");
        result.status.systemCode = ENOTTY;
        return result;
    }

    int fd;
    do
        fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        result.status = statusFromErrno(errno, device, Stage::Open);
        return result;
    }
    auto fail = [&](int err) {
        result.status = statusFromErrno(err, device, Stage::Open);
        ::close(fd);
        return std::move(result);
    };
    if (!::isatty(fd)) {
        ::close(fd);
        result.status = statusOf(PortError::NotSerial, device, "Not a serial device");
        result.status.systemCode = ENOTTY;
        return result;
    }
    // flock holds against every opener that asks, root included; TIOCEXCL also stops
    // programs that do not ask, except root.
    int r;
    do
        r = ::flock(fd, LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    if (r != 0)
        return fail(errno);
    if (::ioctl(fd, TIOCEXCL) != 0)
        return fail(errno);
    unsigned baud = 9600;
    termios2::currentBaud(fd, baud);
    unsigned actual = 0;
    if (int err = termios2::setRawLine(fd, baud ? baud : 9600, actual)) {
        ::ioctl(fd, TIOCNXCL);
        return fail(err);
    }
    result.port = std::make_unique<PosixSerialPort>(fd, device);
    return result;
}

} // namespace

OpenResult openSerialPort(const std::string &device)
{
    if (device == kLoopbackDevice) {
        OpenResult result;
        result.port = std::make_unique<LoopbackPort>();
        return result;
    }
    if (device.empty()) {
        OpenResult result;
        result.status = statusOf(PortError::NotFound, "(none)", "No device");
        result.status.systemCode = ENOENT;
        return result;
    }
    return openDevice(device);
}

} // namespace porvik
