#include "support/sim_uart.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

// termios2 comes from the kernel's headers, which clash with <termios.h>.
#include <asm/termbits.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace porvik::test {

namespace {

using Clock = PosixCalls::Clock;
constexpr Clock::time_point kNever = Clock::time_point::max();

unsigned rateOfCode(unsigned code)
{
    static const unsigned rates[]
        = { 0, 50, 75, 110, 134, 150, 200, 300, 600, 1200, 1800, 2400, 4800, 9600, 19200, 38400 };
    if (code < 16)
        return rates[code];
    static const unsigned high[]
        = { 57600,   115200,  230400,  460800,  500000,  576000,  921600, 1000000,
            1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000 };
    const unsigned index = (code & ~CBAUDEX) - 1;
    return index < 15 ? high[index] : 0;
}

unsigned baudOf(const termios2 &tio)
{
    const unsigned code = tio.c_cflag & CBAUD;
    if (code == B0)
        return 0;
    return code == BOTHER ? tio.c_ospeed : rateOfCode(code);
}

std::string lineNames(int bits)
{
    std::string names;
    if (bits & TIOCM_DTR)
        names += " DTR";
    if (bits & TIOCM_RTS)
        names += " RTS";
    return names;
}

} // namespace

const char *driverKindName(DriverKind kind)
{
    switch (kind) {
    case DriverKind::Uart8250:
        return "Uart8250";
    case DriverKind::UsbSerial:
        return "UsbSerial";
    case DriverKind::CdcAcm:
        return "CdcAcm";
    }
    return "?";
}

SimUart::SimUart(DriverKind kind, std::string path)
    : m_kind(kind)
    , m_path(std::move(path))
    , m_start(Clock::time_point(std::chrono::hours(1000)))
    , m_now(m_start)
{
    resetDevice();
    createNode();
}

SimUart::~SimUart()
{
    ::unlink(m_path.c_str());
}

void SimUart::createNode()
{
    ::unlink(m_path.c_str());
    std::ofstream(m_path).put('\0');
    struct stat st
    {
    };
    if (::stat(m_path.c_str(), &st) != 0)
        throw std::runtime_error("cannot create the simulated device node " + m_path);
    m_nodeDev = st.st_dev;
    m_nodeIno = st.st_ino;
    m_present = true;
}

void SimUart::resetDevice()
{
    termios2 tio {};
    // What the drivers start a port with: 9600 baud, 8 bits, receiver on, hang up on close.
    tio.c_cflag = B9600 | CS8 | CREAD | HUPCL | CLOCAL;
    tio.c_ispeed = tio.c_ospeed = 9600;
    m_termios.assign(reinterpret_cast<const unsigned char *>(&tio),
                     reinterpret_cast<const unsigned char *>(&tio) + sizeof tio);
    m_dtr = m_rts = false;
    m_tx.clear();
    m_rx.clear();
    m_exclusive = false;
    m_lockOwner = -1;
    m_stalled = false;
}

dev_t SimUart::rdev() const
{
    switch (m_kind) {
    case DriverKind::Uart8250:
        return makedev(4, 66); // ttyS2
    case DriverKind::UsbSerial:
        return makedev(188, 0); // ttyUSB0
    case DriverKind::CdcAcm:
        return makedev(166, 0); // ttyACM0
    }
    return 0;
}

unsigned SimUart::baud() const
{
    termios2 tio {};
    std::memcpy(&tio, m_termios.data(), sizeof tio);
    return baudOf(tio);
}

Clock::duration SimUart::charTime() const
{
    const unsigned rate = baud() ? baud() : 9600;
    return std::chrono::nanoseconds(10ull * 1000000000ull / rate);
}

std::size_t SimUart::fifoSize() const
{
    switch (m_kind) {
    case DriverKind::Uart8250:
        return 16;
    case DriverKind::UsbSerial:
        return 256;
    case DriverKind::CdcAcm:
        return 64;
    }
    return 1;
}

// ---------------------------------------------------------------- arranging

void SimUart::setNoHardware()
{
    m_hardware = false;
}

void SimUart::denyAccess(gid_t group)
{
    m_denied = true;
    m_group = group;
}

void SimUart::holdExclusively(bool held)
{
    m_heldExclusively = held;
}

void SimUart::holdLock(bool held)
{
    m_heldLock = held;
}

void SimUart::stall(bool stalled)
{
    settle();
    m_stalled = stalled;
    reschedule();
}

void SimUart::setEcho(bool on)
{
    m_echo = on;
}

void SimUart::farEndSends(const std::string &bytes)
{
    for (char c : bytes)
        receive(m_now, static_cast<uint8_t>(c));
}

void SimUart::hangUp()
{
    settle();
    for (auto &[fd, d] : m_open) {
        d.hungUp = true;
        m_stale.emplace(fd, d);
    }
    m_open.clear();
    setLines(false, false, "hang-up");
    ::unlink(m_path.c_str());
    m_present = false;
}

void SimUart::plugIn()
{
    resetDevice();
    createNode();
}

void SimUart::advance(Clock::duration by)
{
    m_now += by;
    settle();
}

void SimUart::sleepUntil(Clock::time_point when)
{
    if (when > m_now)
        m_now = when;
    settle();
}

Clock::time_point SimUart::lastStopBit() const
{
    if (!m_tx.empty())
        return m_tx.back().end;
    return m_stopBits.empty() ? m_start : m_stopBits.back();
}

void SimUart::leaveAtB0()
{
    termios2 tio {};
    std::memcpy(&tio, m_termios.data(), sizeof tio);
    tio.c_cflag = (tio.c_cflag & ~CBAUD) | B0;
    tio.c_ispeed = tio.c_ospeed = 0;
    std::memcpy(m_termios.data(), &tio, sizeof tio);
}

bool SimUart::hangsUpOnClose() const
{
    termios2 tio {};
    std::memcpy(&tio, m_termios.data(), sizeof tio);
    return (tio.c_cflag & HUPCL) != 0;
}

// ---------------------------------------------------------------- the line

void SimUart::setLines(bool dtr, bool rts, const char *cause)
{
    if (dtr == m_dtr && rts == m_rts)
        return;
    m_dtr = dtr;
    m_rts = rts;
    m_lineChanges.push_back({ m_now, dtr, rts, cause });
}

void SimUart::receive(Clock::time_point at, uint8_t value)
{
    auto place = std::upper_bound(m_rx.begin(), m_rx.end(), at,
                                  [](Clock::time_point t, const RxByte &b) { return t < b.at; });
    m_rx.insert(place, { at, value });
}

void SimUart::settle()
{
    while (!m_tx.empty() && m_tx.front().end <= m_now) {
        const TxByte &b = m_tx.front();
        m_sent.push_back(static_cast<char>(b.value));
        m_stopBits.push_back(b.end);
        if (m_echo)
            receive(b.end, b.value);
        m_tx.pop_front();
    }
}

void SimUart::reschedule()
{
    // Bytes already on the wire keep their times; those still waiting follow them.
    const std::size_t fifo = fifoSize();
    Clock::time_point lineFree = m_now;
    for (std::size_t i = 0; i < m_tx.size(); ++i) {
        TxByte &b = m_tx[i];
        const bool onTheWire = b.end != kNever && b.end - charTime() <= m_now;
        if (m_stalled) {
            if (!onTheWire)
                b.end = kNever;
            if (b.enter > m_now)
                b.enter = i < fifo ? m_now : kNever;
            continue;
        }
        if (!onTheWire) {
            b.end = std::max(lineFree, m_now) + charTime();
        }
        lineFree = b.end;
        b.enter = i < fifo ? std::min(b.enter, m_now) : std::max(m_now, m_tx[i - fifo].end);
    }
}

std::size_t SimUart::kernelQueued() const
{
    return std::count_if(m_tx.begin(), m_tx.end(),
                         [this](const TxByte &b) { return b.enter > m_now; });
}

Clock::time_point SimUart::drainEnds() const
{
    if (m_tx.empty())
        return m_now;
    Clock::time_point handedOver = m_now;
    for (const TxByte &b : m_tx)
        handedOver = std::max(handedOver, b.enter);
    if (handedOver == kNever)
        return kNever;
    switch (m_kind) {
    case DriverKind::Uart8250: {
        // The serial core stops waiting after twice the time its FIFO takes.
        const auto limit = handedOver + 2 * static_cast<long>(fifoSize()) * charTime();
        return std::min(m_tx.back().end, limit);
    }
    case DriverKind::UsbSerial:
        return m_tx.back().end;
    case DriverKind::CdcAcm:
        return handedOver;
    }
    return m_now;
}

// ---------------------------------------------------------------- the calls

bool SimUart::isDevice(const std::string &path) const
{
    if (!m_present)
        return false;
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 && st.st_dev == m_nodeDev && st.st_ino == m_nodeIno;
}

SimUart::Descriptor *SimUart::descriptor(int fd)
{
    auto open = m_open.find(fd);
    if (open != m_open.end())
        return &open->second;
    auto stale = m_stale.find(fd);
    return stale != m_stale.end() ? &stale->second : nullptr;
}

int SimUart::fail(int err) const
{
    errno = err;
    return -1;
}

int SimUart::open(const std::string &path, int flags)
{
    if (!isDevice(path))
        return systemCalls().open(path, flags);
    settle();
    m_trace.push_back("open");
    if (m_denied)
        return fail(EACCES);
    if (m_heldExclusively || m_exclusive)
        return fail(EBUSY);
    const int fd = m_nextFd++;
    m_open.emplace(fd, Descriptor {});
    // tty_port_block_til_ready: a non-blocking open at a non-zero rate raises both lines.
    if (m_hardware && (flags & O_NONBLOCK) && baud() != 0)
        setLines(true, true, "open");
    return fd;
}

int SimUart::close(int fd)
{
    if (m_stale.erase(fd)) {
        m_trace.push_back("close");
        return 0;
    }
    if (!m_open.count(fd))
        return systemCalls().close(fd);
    settle();
    m_trace.push_back("close");
    m_open.erase(fd);
    if (m_lockOwner == fd)
        m_lockOwner = -1;
    if (m_open.empty()) {
        termios2 tio {};
        std::memcpy(&tio, m_termios.data(), sizeof tio);
        if (m_hardware && (tio.c_cflag & HUPCL))
            setLines(false, false, "close");
        m_exclusive = false;
    }
    return 0;
}

int SimUart::stat(const std::string &path, struct stat &st)
{
    if (systemCalls().stat(path, st) != 0)
        return -1;
    if (m_present && st.st_dev == m_nodeDev && st.st_ino == m_nodeIno) {
        st.st_mode = S_IFCHR | 0660;
        st.st_rdev = rdev();
        st.st_uid = 0;
        st.st_gid = m_group;
    }
    return 0;
}

int SimUart::flock(int fd, int operation)
{
    Descriptor *d = descriptor(fd);
    if (!d)
        return systemCalls().flock(fd, operation);
    m_trace.push_back("flock");
    if (operation & LOCK_UN) {
        if (m_lockOwner == fd)
            m_lockOwner = -1;
        return 0;
    }
    if (d->hungUp)
        return 0;
    if (m_heldLock || (m_lockOwner >= 0 && m_lockOwner != fd))
        return fail(EWOULDBLOCK);
    m_lockOwner = fd;
    return 0;
}

int SimUart::ioctlLines(unsigned long request, void *arg)
{
    int &bits = *static_cast<int *>(arg);
    switch (request) {
    case TIOCMGET:
        bits = (m_dtr ? TIOCM_DTR : 0) | (m_rts ? TIOCM_RTS : 0) | TIOCM_CTS | TIOCM_DSR;
        return 0;
    case TIOCMBIS:
        m_trace.push_back("TIOCMBIS" + lineNames(bits));
        setLines(m_dtr || (bits & TIOCM_DTR), m_rts || (bits & TIOCM_RTS), "ioctl");
        return 0;
    case TIOCMBIC:
        m_trace.push_back("TIOCMBIC" + lineNames(bits));
        setLines(m_dtr && !(bits & TIOCM_DTR), m_rts && !(bits & TIOCM_RTS), "ioctl");
        return 0;
    case TIOCMSET:
        m_trace.push_back("TIOCMSET" + lineNames(bits));
        setLines(bits & TIOCM_DTR, bits & TIOCM_RTS, "ioctl");
        return 0;
    }
    return fail(ENOTTY);
}

int SimUart::ioctlTermios(unsigned long request, void *arg)
{
    termios2 &given = *static_cast<termios2 *>(arg);
    if (request == TCGETS2) {
        std::memcpy(&given, m_termios.data(), sizeof given);
        return 0;
    }
    termios2 old {};
    std::memcpy(&old, m_termios.data(), sizeof old);
    termios2 tio = given;
    if ((tio.c_cflag & CBAUD) != BOTHER)
        tio.c_ospeed = tio.c_ispeed = rateOfCode(tio.c_cflag & CBAUD);
    std::memcpy(m_termios.data(), &tio, sizeof tio);
    m_trace.push_back("TCSETS2 " + std::to_string(baudOf(tio)));
    // uart_set_termios: leaving B0 raises both lines, going to B0 lowers them.
    if (m_hardware && baudOf(old) == 0 && baudOf(tio) != 0)
        setLines(true, true, "termios");
    else if (m_hardware && baudOf(old) != 0 && baudOf(tio) == 0)
        setLines(false, false, "termios");
    reschedule();
    return 0;
}

int SimUart::ioctl(int fd, unsigned long request, void *arg)
{
    Descriptor *d = descriptor(fd);
    if (!d)
        return systemCalls().ioctl(fd, request, arg);
    settle();
    if (d->hungUp) {
        m_trace.push_back("ioctl on a hung-up descriptor");
        return fail(EIO);
    }
    switch (request) {
    case TCGETS2:
    case TCSETS2:
    case TCSETSW2:
    case TCSETSF2:
        return ioctlTermios(request, arg);
    case TIOCMGET:
    case TIOCMBIS:
    case TIOCMBIC:
    case TIOCMSET:
        if (!m_hardware) {
            m_trace.push_back("modem lines without hardware");
            return fail(EIO);
        }
        return ioctlLines(request, arg);
    case TIOCEXCL:
        m_trace.push_back("TIOCEXCL");
        m_exclusive = true;
        return 0;
    case TIOCNXCL:
        m_trace.push_back("TIOCNXCL");
        m_exclusive = false;
        return 0;
    case TIOCGSERIAL: {
        m_trace.push_back("TIOCGSERIAL");
        serial_struct &info = *static_cast<serial_struct *>(arg);
        info = {};
        // cdc-acm fills in no type at all; only the serial core's PORT_UNKNOWN means no UART.
        if (m_kind == DriverKind::Uart8250)
            info.type = m_hardware ? PORT_16550A : PORT_UNKNOWN;
        else if (m_kind == DriverKind::UsbSerial)
            info.type = PORT_16654;
        info.xmit_fifo_size = static_cast<int>(fifoSize());
        return 0;
    }
    case TIOCGICOUNT:
        *static_cast<serial_icounter_struct *>(arg) = {};
        return 0;
    case TIOCOUTQ:
        m_trace.push_back("TIOCOUTQ");
        *static_cast<int *>(arg) = static_cast<int>(kernelQueued());
        return 0;
    case FIONREAD: {
        m_trace.push_back("FIONREAD");
        const auto waiting = std::count_if(m_rx.begin(), m_rx.end(),
                                           [this](const RxByte &b) { return b.at <= m_now; });
        *static_cast<int *>(arg) = static_cast<int>(waiting);
        return 0;
    }
    case TIOCSERGETLSR:
        m_trace.push_back("TIOCSERGETLSR");
        if (m_kind != DriverKind::Uart8250)
            return fail(ENOTTY);
        if (!m_hardware)
            return fail(EIO);
        *static_cast<unsigned *>(arg) = m_tx.empty() ? TIOCSER_TEMT : 0;
        return 0;
    }
    m_trace.push_back("unknown ioctl " + std::to_string(request));
    return fail(ENOTTY);
}

ssize_t SimUart::read(int fd, void *buffer, std::size_t count)
{
    Descriptor *d = descriptor(fd);
    if (!d)
        return systemCalls().read(fd, buffer, count);
    settle();
    if (d->hungUp)
        return 0;
    if (!m_hardware)
        return fail(EIO);
    std::size_t got = 0;
    auto *out = static_cast<uint8_t *>(buffer);
    while (got < count && !m_rx.empty() && m_rx.front().at <= m_now) {
        out[got++] = m_rx.front().value;
        m_rx.pop_front();
    }
    return got ? static_cast<ssize_t>(got) : fail(EAGAIN);
}

ssize_t SimUart::write(int fd, const void *data, std::size_t count)
{
    Descriptor *d = descriptor(fd);
    if (!d)
        return systemCalls().write(fd, data, count);
    settle();
    if (d->hungUp || !m_hardware)
        return fail(EIO);
    const std::size_t room = kKernelQueue - std::min(kKernelQueue, kernelQueued());
    const std::size_t taken = std::min(room, count);
    m_trace.push_back("write " + std::to_string(taken));
    if (taken == 0)
        return fail(EAGAIN);
    const auto *bytes = static_cast<const uint8_t *>(data);
    for (std::size_t i = 0; i < taken; ++i)
        m_tx.push_back({ bytes[i], kNever, kNever });
    reschedule();
    return static_cast<ssize_t>(taken);
}

int SimUart::poll(int fd, short events, short &revents, Clock::time_point deadline)
{
    revents = 0;
    Descriptor *d = descriptor(fd);
    if (!d)
        return systemCalls().poll(fd, events, revents, deadline);
    m_trace.push_back("poll");
    settle();
    if (d->hungUp) {
        revents = static_cast<short>(POLLHUP | POLLERR | (events & (POLLIN | POLLOUT)));
        return 1;
    }
    // The first moment the asked-for events hold.
    Clock::time_point ready = kNever;
    if ((events & POLLIN) && !m_rx.empty())
        ready = std::max(m_now, m_rx.front().at);
    if ((events & POLLOUT) && m_hardware) {
        if (kernelQueued() < kKernelQueue) {
            ready = m_now;
        } else {
            for (const TxByte &b : m_tx)
                if (b.enter > m_now) {
                    ready = std::min(ready, b.enter);
                    break;
                }
        }
    }
    if (ready > deadline) {
        sleepUntil(deadline);
        return 0;
    }
    sleepUntil(ready);
    if ((events & POLLIN) && !m_rx.empty() && m_rx.front().at <= m_now)
        revents |= POLLIN;
    if ((events & POLLOUT) && kernelQueued() < kKernelQueue)
        revents |= POLLOUT;
    return revents ? 1 : 0;
}

int SimUart::tcflush(int fd, int queue)
{
    Descriptor *d = descriptor(fd);
    if (!d)
        return systemCalls().tcflush(fd, queue);
    settle();
    m_trace.push_back("tcflush");
    if (d->hungUp)
        return fail(EIO);
    if (queue == TCIFLUSH || queue == TCIOFLUSH)
        std::erase_if(m_rx, [this](const RxByte &b) { return b.at <= m_now; });
    if (queue == TCOFLUSH || queue == TCIOFLUSH) {
        // Only the kernel's queue is dropped; the hardware FIFO goes on sending.
        std::erase_if(m_tx, [this](const TxByte &b) { return b.enter > m_now; });
        reschedule();
    }
    return 0;
}

int SimUart::tcdrain(int fd, Clock::time_point deadline)
{
    Descriptor *d = descriptor(fd);
    if (!d)
        return systemCalls().tcdrain(fd, deadline);
    settle();
    m_trace.push_back("tcdrain");
    if (d->hungUp || !m_hardware)
        return fail(EIO);
    const Clock::time_point ends = drainEnds();
    if (ends > deadline && ends > m_now) {
        sleepUntil(std::max(deadline, m_now));
        return fail(ETIMEDOUT);
    }
    sleepUntil(ends);
    return 0;
}

} // namespace porvik::test
