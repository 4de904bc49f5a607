/*
 * Implements SimUart, a simulated Linux tty placed in front of the real system calls. Any call
 * whose path or descriptor is not the simulated node goes on to systemCalls(). The node is an
 * ordinary file identified by its device and inode, and stat dresses it up as a character device.
 * A write queues TxBytes; reschedule() gives each one a time it enters the hardware FIFO and a
 * time its stop bit leaves the wire, from the FIFO size, the USB bus delay and the baud rate.
 * settle() moves bytes whose stop bit has passed into the sent record. The virtual clock changes
 * only in advance and sleepUntil, which the waiting calls use, and drainEnds models each driver's
 * wait-until-sent for tcdrain and the last close.
 */
#include "support/sim_uart.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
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

// The start of the jiffy n jiffies after the one that holds t.
Clock::time_point jiffiesAfter(Clock::time_point t, long n)
{
    // The time is rounded down to its jiffy's start and n jiffies are added: a time 9.5 jiffies in
    // with n = 2 gives the start of jiffy 11.
    const auto j = SimUart::kJiffy;
    return Clock::time_point((t.time_since_epoch() / j + n) * j);
}

unsigned rateOfCode(unsigned code)
{
    static const unsigned rates[]
        = { 0, 50, 75, 110, 134, 150, 200, 300, 600, 1200, 1800, 2400, 4800, 9600, 19200, 38400 };
    // Codes below 16 index the table directly, and code 0 gives 0. Codes with CBAUDEX set index
    // the high table from 1. A zero remainder wraps to a huge unsigned index, and that, like any
    // code past the table, gives 0.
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
    // B0 means no rate, BOTHER takes the explicit c_ospeed, and every other code goes through the
    // table.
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
    case DriverKind::Ftdi:
        return "Ftdi";
    case DriverKind::Cp210x:
        return "Cp210x";
    case DriverKind::Ch341Pl2303:
        return "Ch341Pl2303";
    case DriverKind::CdcAcm:
        return "CdcAcm";
    }
    return "?";
}

const char *driverName(DriverKind kind)
{
    switch (kind) {
    case DriverKind::Uart8250:
        return "serial8250";
    case DriverKind::Ftdi:
        return "ftdi_sio";
    case DriverKind::Cp210x:
        return "cp210x";
    case DriverKind::Ch341Pl2303:
        // The name ch341.c's usb_serial_driver registers (ch341_device), which the tty's
        // driver link in sysfs carries, not the module's.
        return "ch341-uart";
    case DriverKind::CdcAcm:
        return "cdc_acm";
    }
    return "?";
}

bool isUsb(DriverKind kind)
{
    // Every kind but the 8250 counts as USB, which adds control-transfer and bulk-out delays.
    return kind != DriverKind::Uart8250;
}

SimUart::SimUart(DriverKind kind, std::string path)
    : m_kind(kind)
    , m_path(std::move(path))
    , m_sysRoot(m_path + ".sys")
    , m_start(Clock::time_point(std::chrono::hours(1000)))
    , m_now(m_start)
{
    // The reset comes first because createSysfs writes the FTDI latency_timer from m_lowLatency,
    // which the reset sets.
    resetDevice();
    createNode();
    createSysfs();
}

SimUart::~SimUart()
{
    ::unlink(m_path.c_str());
    // Errors are ignored so that a tree already gone does not make the destructor throw.
    std::error_code ignored;
    std::filesystem::remove_all(m_sysRoot, ignored);
}

void SimUart::createSysfs()
{
    namespace fs = std::filesystem;
    // Builds a small sysfs under m_path + ".sys". The device's driver link points at a directory
    // named by driverName, and class/tty/<node name>/device points at the device, so resolving the
    // tty's driver gives that name. Only FTDI also gets a usb-serial device directory with
    // latency_timer. Any earlier tree is removed first, so plugIn starts fresh.
    const fs::path root = fs::absolute(m_sysRoot);
    fs::remove_all(root);
    const fs::path driver = root / "bus" / "drivers" / driverName(m_kind);
    const fs::path device = root / "devices" / "port0";
    fs::create_directories(driver);
    fs::create_directories(device);
    fs::create_directories(root / "class" / "tty" / fs::path(m_path).filename());
    fs::create_directory_symlink(driver, device / "driver");
    fs::create_directory_symlink(device,
                                 root / "class" / "tty" / fs::path(m_path).filename() / "device");
    if (m_kind == DriverKind::Ftdi) {
        fs::create_directories(root / "bus" / "usb-serial" / "devices" / fs::path(m_path).filename());
        writeLatencyTimer();
    }
}

void SimUart::writeLatencyTimer() const
{
    namespace fs = std::filesystem;
    // latency_timer_show: 1 while ASYNC_LOW_LATENCY is set, else the timer, 16 ms by default.
    std::ofstream(fs::absolute(m_sysRoot) / "bus" / "usb-serial" / "devices"
                  / fs::path(m_path).filename() / "latency_timer")
        << (m_lowLatency ? 1 : int(kLatencyTimer / std::chrono::milliseconds(1))) << "\n";
}

void SimUart::setRs485Support(const Rs485Support &support)
{
    m_rs485Support = support;
}

void SimUart::countLineErrors(const LineErrorCounts &more)
{
    // m_lineErrors is what TIOCGICOUNT reports, and resetDevice clears it.
    m_lineErrors += more;
}

void SimUart::createNode()
{
    ::unlink(m_path.c_str());
    // The node is an ordinary file holding one zero byte. Only its device and inode, saved here,
    // mark it as the port, and isDevice and stat compare against them.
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
    // A reset restores the lines, queues, lock, exclusivity, RS-485 mode, low latency and
    // counters. Test arrangements such as echo, denied access, no hardware, a held lock and RS-485
    // support survive it, as do the open descriptors and the records of what was sent, traced and
    // changed.
    termios2 tio {};
    // What the drivers start a port with: 9600 baud, 8 bits, receiver on, hang up on close.
    tio.c_cflag = B9600 | CS8 | CREAD | HUPCL | CLOCAL;
    tio.c_ispeed = tio.c_ospeed = 9600;
    // The termios is kept as raw bytes and copied in and out with memcpy whenever it is read or
    // changed.
    m_termios.assign(reinterpret_cast<const unsigned char *>(&tio),
                     reinterpret_cast<const unsigned char *>(&tio) + sizeof tio);
    m_dtr = m_rts = false;
    m_tx.clear();
    m_rx.clear();
    m_exclusive = false;
    m_lockOwner = -1;
    m_stalled = false;
    m_rs485 = { false, false, false, false, false, 0, 0 };
    m_lowLatency = false;
    m_lineErrors = {};
}

dev_t SimUart::rdev() const
{
    switch (m_kind) {
    case DriverKind::Uart8250:
        return makedev(4, 66); // ttyS2
    case DriverKind::Ftdi:
    case DriverKind::Cp210x:
    case DriverKind::Ch341Pl2303:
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
    // B0 still times characters at 9600, so no byte takes forever: 10 × 10⁹ / 9600 ≈ 1 041 667 ns.
    const unsigned rate = baud() ? baud() : 9600;
    return std::chrono::nanoseconds(10ull * 1000000000ull / rate);
}

std::size_t SimUart::fifoSize() const
{
    switch (m_kind) {
    case DriverKind::Uart8250:
        return 16;
    case DriverKind::Ftdi:
        return 256; // FT232R
    case DriverKind::Cp210x:
        return 640; // CP2102
    case DriverKind::Ch341Pl2303:
        return 32; // CH340: a small FIFO, so long frames wait in the kernel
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

void SimUart::setCapSysAdmin(bool on)
{
    m_capSysAdmin = on;
}

void SimUart::controlTransfer()
{
    // Only USB kinds spend kControlTransfer of virtual time on a line change; the 8250 changes its
    // lines at once.
    if (isUsb(m_kind))
        sleepUntil(m_now + kControlTransfer);
}

void SimUart::holdLock(bool held)
{
    m_heldLock = held;
}

void SimUart::stall(bool stalled)
{
    // Settling first sends the bytes whose stop bit passed before the stall. reschedule then gives
    // every byte not yet on the wire a kNever end, and stall(false) later retimes those bytes from
    // that moment.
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
    // These bytes arrive now and raw, with no termios input processing; the overload that takes
    // errors applies ISTRIP, PARMRK and the error flags.
    for (char c : bytes)
        receive(m_now, static_cast<uint8_t>(c));
}

void SimUart::farEndSends(const std::string &bytes, const std::map<std::size_t, RxError> &errors)
{
    termios2 tio {};
    std::memcpy(&tio, m_termios.data(), sizeof tio);
    const auto on = [&tio](tcflag_t flag) {
        return (tio.c_iflag & flag) != 0;
    };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        uint8_t c = static_cast<uint8_t>(bytes[i]);
        // Stripping comes first, so a stripped 0xFF becomes 0x7F and is not doubled under PARMRK.
        if (on(ISTRIP))
            c &= 0x7F;
        const auto error = errors.find(i);
        if (error == errors.end()) {
            // Under PARMRK a real 0xFF is doubled to FF FF, so a reader can tell it from a mark.
            if (c == 0xFF && on(PARMRK))
                receive(m_now, 0xFF);
            receive(m_now, c);
            continue;
        }
        LineErrorCounts count;
        // A break is counted whether or not it reaches the queue. IGNBRK or BRKINT drop it;
        // otherwise it arrives as 00, with FF 00 before it under PARMRK.
        if (error->second == RxError::Break) {
            count.brk = 1;
            countLineErrors(count);
            if (on(IGNBRK) || on(BRKINT))
                continue;
            if (on(PARMRK)) {
                receive(m_now, 0xFF);
                receive(m_now, 0x00);
            }
            receive(m_now, 0x00);
            continue;
        }
        if (error->second == RxError::Frame)
            count.frame = 1;
        else
            count.parity = 1;
        countLineErrors(count);
        // Frame and parity errors take one path. Without INPCK the byte passes unchanged, and with
        // INPCK and IGNPAR it vanishes. With INPCK alone it becomes FF 00 c under PARMRK, or else
        // a single 00.
        if (!on(INPCK)) {
            receive(m_now, c);
        } else if (!on(IGNPAR)) {
            if (on(PARMRK)) {
                receive(m_now, 0xFF);
                receive(m_now, 0x00);
                receive(m_now, c);
            } else {
                receive(m_now, 0x00);
            }
        }
    }
}

void SimUart::hangUp()
{
    settle();
    // Each open descriptor becomes a stale, hung-up one: read then returns 0, write, ioctl,
    // tcflush and tcdrain fail with EIO, and poll reports POLLHUP. The node is removed, so
    // isDevice is false until plugIn.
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
    // Stale descriptors from before a hang-up stay stale across a new plug-in.
    resetDevice();
    createNode();
    createSysfs();
}

void SimUart::preemptAfterWrite(Clock::duration by)
{
    // Each successful write then advances the clock by this amount before it returns.
    m_afterWrite = by;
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
    // Queued bytes win even if the last one's end is kNever because the line is stalled. With
    // nothing queued this is the last sent stop bit, or the start time before any byte is sent.
    if (!m_tx.empty())
        return m_tx.back().end;
    return m_stopBits.empty() ? m_start : m_stopBits.back();
}

void SimUart::leaveAtB0()
{
    termios2 tio {};
    std::memcpy(&tio, m_termios.data(), sizeof tio);
    // The rate drops to B0 without moving the lines or adding a trace entry, unlike a TCSETS2 to
    // B0.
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
    // Only real changes are recorded, each with its time and cause, so raising lines already high
    // adds nothing.
    if (dtr == m_dtr && rts == m_rts)
        return;
    m_dtr = dtr;
    m_rts = rts;
    m_lineChanges.push_back({ m_now, dtr, rts, cause });
}

void SimUart::receive(Clock::time_point at, uint8_t value)
{
    // The byte goes after any byte with the same time, so the queue stays ordered by arrival and
    // bytes arriving at one instant keep their order.
    auto place = std::upper_bound(m_rx.begin(), m_rx.end(), at,
                                  [](Clock::time_point t, const RxByte &b) { return t < b.at; });
    m_rx.insert(place, { at, value });
}

void SimUart::settle()
{
    // Bytes leave in queue order once their stop bit has passed, and the first byte still due
    // stops the loop; a kNever end therefore holds back every byte behind it. With echo on, each
    // byte arrives back at its own stop-bit time.
    while (!m_tx.empty() && m_tx.front().end <= m_now) {
        const TxByte &b = m_tx.front();
        m_sent.push_back(static_cast<char>(b.value));
        m_stopBits.push_back(b.end);
        m_sentEnters.push_back(b.enter);
        if (m_echo)
            receive(b.end, b.value);
        m_tx.pop_front();
    }
}

void SimUart::reschedule()
{
    // Bytes already on the wire keep their times, and bytes in the FIFO stay there; the rest
    // follow. A byte reaches the hardware once it has crossed the bus (USB) and the FIFO has
    // room for it, and starts on the wire once it is there and the byte before it has gone.
    const std::size_t fifo = fifoSize();
    const Clock::duration bus = isUsb(m_kind) ? kBulkOutDelay : Clock::duration::zero();
    Clock::time_point lineFree = m_now;
    for (std::size_t i = 0; i < m_tx.size(); ++i) {
        TxByte &b = m_tx[i];
        // A byte is on the wire once its start, one character before its end, has passed; such a
        // byte keeps its times.
        const bool onTheWire = b.end != kNever && b.end - charTime() <= m_now;
        const bool inFifo = b.enter <= m_now;
        if (!inFifo) {
            // The first fifo bytes may enter now, and byte i waits for byte i − fifo to leave the
            // wire. With a 16-byte FIFO, byte 20 enters at byte 4's stop bit, and never before its
            // queue time plus the bus delay.
            Clock::time_point room = i < fifo ? m_now : m_tx[i - fifo].end;
            // While stalled, a byte whose slot is still taken can never enter.
            if (m_stalled && i >= fifo && m_tx[i - fifo].end > m_now)
                room = kNever;
            b.enter = room == kNever ? kNever : std::max({ room, b.queued + bus, m_now });
        }
        // While stalled, every byte not yet on the wire gets a kNever end and lineFree stays put.
        // Otherwise a byte starts at the latest of line free, now and its entry, and ends one
        // character later. At 9600 on an idle 8250, three bytes queued now end at now + 1.04, 2.08
        // and 3.13 ms.
        if (m_stalled) {
            if (!onTheWire)
                b.end = kNever;
            continue;
        }
        if (!onTheWire)
            b.end = std::max({ lineFree, m_now, b.enter }) + charTime();
        lineFree = b.end;
    }
}

std::size_t SimUart::kernelQueued() const
{
    // These are bytes not yet in the FIFO. Write's room, poll and TIOCOUTQ on non-ACM kinds use
    // this count.
    return std::count_if(m_tx.begin(), m_tx.end(),
                         [this](const TxByte &b) { return b.enter > m_now; });
}

std::size_t SimUart::busyAcmBuffers() const
{
    // A write buffer is busy until its URB completes, when the last of its bytes is taken.
    std::vector<std::size_t> busy;
    // Only distinct buffer numbers among bytes still in the kernel are counted, so a buffer stays
    // busy until its last byte has entered.
    for (const TxByte &b : m_tx)
        if (b.enter > m_now && std::find(busy.begin(), busy.end(), b.buffer) == busy.end())
            busy.push_back(b.buffer);
    return busy.size();
}

bool SimUart::chipEmptyAt(Clock::time_point t) const
{
    // A byte is in the chip at t from its entry until its stop bit. For the CP210x that lasts only
    // until its start bit, one character earlier, except that a stalled byte with a kNever end
    // stays forever.
    const auto holds = [&](Clock::time_point enter, Clock::time_point end) {
        if (enter > t)
            return false; // still in the kernel: the chip knows nothing of it
        return m_kind == DriverKind::Cp210x ? end == kNever || end - charTime() > t : end > t;
    };
    for (const TxByte &b : m_tx)
        if (holds(b.enter, b.end))
            return false;
    // Bytes gone by now may still have been there at t (a status packet from the past).
    for (std::size_t i = m_stopBits.size(); i-- > 0 && m_stopBits[i] > t;)
        if (holds(m_sentEnters[i], m_stopBits[i]))
            return false;
    return true;
}

Clock::time_point SimUart::drainEnds() const
{
    // tty_wait_until_sent: first the driver's chars_in_buffer reaches 0 (the kernel's buffer,
    // the URBs in flight)...
    Clock::time_point t = m_now;
    for (const TxByte &b : m_tx)
        t = std::max(t, b.enter);
    // A byte that can never enter, as on a stalled line, means the drain never ends.
    if (t == kNever)
        return kNever;
    const Clock::time_point lastEnd = m_tx.empty() ? m_now : m_tx.back().end;
    // ...then the driver's own wait_until_sent, where it has one.
    switch (m_kind) {
    case DriverKind::Uart8250: {
        // uart_wait_until_sent: TEMT, looked at after each msleep of char_time (a fifth of a
        // frame, at least one jiffy; msleep adds one), until twice the FIFO time and 20 ms.
        const auto frame = charTime();
        // When a fifth of a frame is under one jiffy, charJiffies is 1, and with msleep's extra
        // jiffy the looks fall two jiffies apart.
        const long charJiffies = std::max<long>(long((frame / 5) / kJiffy), 1);
        // At 9600 the limit is 2 × (16 × 1.04 ms + 20 ms) ≈ 73 ms after the kernel empties. Past
        // it the loop returns the time it reached, even with bytes still on the wire.
        const auto expire = t + 2 * (long(fifoSize()) * frame + std::chrono::milliseconds(20));
        for (;;) {
            // An already empty line drains at t; otherwise the result is the first look at or
            // after the last stop bit.
            if (lastEnd <= t)
                return t;
            t = jiffiesAfter(t, charJiffies + 1);
            if (t > expire)
                return t;
        }
    }
    // A stalled line never drains here. Each look costs a control transfer and succeeds once
    // chipEmptyAt holds, so a CP210x can report drained one character before its last stop bit.
    case DriverKind::Ftdi:
    case DriverKind::Cp210x: {
        // usb_serial_generic_wait_until_sent: tx_empty is a control transfer; between looks,
        // schedule_timeout(period) with period = max(10 * HZ / bps, 1) jiffies.
        if (lastEnd == kNever)
            return kNever;
        const unsigned bps = baud() ? baud() : 9600;
        // At 9600 bps 2500 / 9600 is 0, so the period is one jiffy; it is longer only below 1250
        // bps.
        const long period = std::max<long>(10 * 250 / long(bps), 1);
        for (;;) {
            t += kControlTransfer;
            if (chipEmptyAt(t))
                return t;
            t = jiffiesAfter(t, period);
        }
    }
    case DriverKind::Ch341Pl2303:
    case DriverKind::CdcAcm:
        return t; // no wait_until_sent: the chip still holds the bytes
    }
    return t;
}

// ---------------------------------------------------------------- the calls

bool SimUart::isDevice(const std::string &path) const
{
    if (!m_present)
        return false;
    struct stat st
    {
    };
    // A path counts only while the node is present and only if it resolves to the saved device and
    // inode, so a link to the node counts too.
    return ::stat(path.c_str(), &st) == 0 && st.st_dev == m_nodeDev && st.st_ino == m_nodeIno;
}

SimUart::Descriptor *SimUart::descriptor(int fd)
{
    auto open = m_open.find(fd);
    if (open != m_open.end())
        return &open->second;
    auto stale = m_stale.find(fd);
    // Open descriptors are found first, then hung-up ones. A null result means the descriptor is
    // not the simulation's, and the caller passes the call through.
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
    // Denial wins, with EACCES. EBUSY follows when another program holds the port or TIOCEXCL is
    // in force and CAP_SYS_ADMIN is off.
    if (m_denied)
        return fail(EACCES);
    // tty_reopen: TTY_EXCLUSIVE refuses only openers without CAP_SYS_ADMIN.
    if ((m_heldExclusively || m_exclusive) && !m_capSysAdmin)
        return fail(EBUSY);
    // Descriptors come from a counter and are never reused.
    const int fd = m_nextFd++;
    m_open.emplace(fd, Descriptor {});
    // tty_port_block_til_ready: a non-blocking open at a non-zero rate raises both lines, on
    // USB through a control transfer (acm_port_dtr_rts, the usb-serial drivers' dtr_rts).
    if (m_hardware && (flags & O_NONBLOCK) && baud() != 0) {
        controlTransfer();
        setLines(true, true, "open");
    }
    // A blocking open, an open at B0 or an open without hardware leaves the lines as they were.
    return fd;
}

int SimUart::close(int fd)
{
    return closeWithin(fd, kNever);
}

int SimUart::closeWithin(int fd, Clock::time_point deadline)
{
    // A stale descriptor is simply forgotten: no drain and no line change.
    if (m_stale.erase(fd)) {
        m_trace.push_back("close");
        return 0;
    }
    if (!m_open.count(fd))
        return systemCalls().closeWithin(fd, deadline);
    settle();
    m_trace.push_back("close");
    m_open.erase(fd);
    // The flock lock goes with the descriptor that held it, and only the last close drains and
    // drops the lines.
    if (m_lockOwner == fd)
        m_lockOwner = -1;
    if (m_open.empty())
        closeLast(deadline);
    return 0;
}

void SimUart::closeLast(Clock::time_point deadline)
{
    // tty_port_close_start: the last close waits for the drain, at most closing_wait.
    if (m_hardware) {
        // The wait ends at the earliest of the drain's end, kClosingWait and the caller's
        // deadline. Bytes still queued are not dropped; they keep going out afterwards.
        const Clock::time_point drained = std::min({ drainEnds(), m_now + kClosingWait, deadline });
        sleepUntil(drained);
    }
    termios2 tio {};
    std::memcpy(&tio, m_termios.data(), sizeof tio);
    if (m_hardware && (tio.c_cflag & HUPCL)) {
        controlTransfer();
        setLines(false, false, "close");
    }
    m_exclusive = false;
}

int SimUart::stat(const std::string &path, struct stat &st)
{
    if (systemCalls().stat(path, st) != 0)
        return -1;
    // Only the present node is reported as a character device with this kind's numbers, root as
    // owner and the group from denyAccess; other paths keep the real results.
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
    // Unlocking always succeeds and frees the lock only for its owner. A hung-up descriptor locks
    // as a no-op. Otherwise a held lock or another owner gives EWOULDBLOCK at once, whatever the
    // operation's flags, and the owner may lock again.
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
    int &given = *static_cast<int *>(arg);
    // With RS-485 on, the caller's RTS bit is dropped for every change. TIOCMSET keeps RTS as it
    // already is, so TIOCMBIC with DTR|RTS clears only DTR, and the trace shows the masked bits.
    int bits = given;
    // uart_update_mctrl: the RS-485 mode alone moves RTS.
    if (m_rs485.enabled && request != TIOCMGET) {
        bits &= ~TIOCM_RTS;
        if (request == TIOCMSET && m_rts)
            bits |= TIOCM_RTS;
    }
    switch (request) {
    case TIOCMGET:
        // The result reports DTR and RTS as they stand, with CTS and DSR always set.
        given = (m_dtr ? TIOCM_DTR : 0) | (m_rts ? TIOCM_RTS : 0) | TIOCM_CTS | TIOCM_DSR;
        return 0;
    case TIOCMBIS:
        m_trace.push_back("TIOCMBIS" + lineNames(bits));
        controlTransfer();
        setLines(m_dtr || (bits & TIOCM_DTR), m_rts || (bits & TIOCM_RTS), "ioctl");
        return 0;
    case TIOCMBIC:
        m_trace.push_back("TIOCMBIC" + lineNames(bits));
        controlTransfer();
        setLines(m_dtr && !(bits & TIOCM_DTR), m_rts && !(bits & TIOCM_RTS), "ioctl");
        return 0;
    case TIOCMSET:
        m_trace.push_back("TIOCMSET" + lineNames(bits));
        controlTransfer();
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
    // For any code but BOTHER, both speeds are rewritten from the code, so a caller's c_ospeed is
    // ignored. TCSETSW2 and TCSETSF2 act like TCSETS2, with no wait and no flush.
    termios2 tio = given;
    if ((tio.c_cflag & CBAUD) != BOTHER)
        tio.c_ospeed = tio.c_ispeed = rateOfCode(tio.c_cflag & CBAUD);
    std::memcpy(m_termios.data(), &tio, sizeof tio);
    m_trace.push_back("TCSETS2 " + std::to_string(baudOf(tio)));
    // uart_set_termios and the usb-serial drivers' set_termios: leaving B0 raises both lines,
    // going to B0 lowers them; acm_tty_set_termios moves DTR only.
    const bool rtsToo = m_kind != DriverKind::CdcAcm;
    // Only a move into or out of B0 touches the lines; a change between two non-zero rates moves
    // neither. reschedule then retimes queued bytes at the new rate.
    if (m_hardware && baudOf(old) == 0 && baudOf(tio) != 0) {
        controlTransfer();
        setLines(true, rtsToo || m_rts, "termios");
    } else if (m_hardware && baudOf(old) != 0 && baudOf(tio) == 0) {
        controlTransfer();
        setLines(false, rtsToo ? false : m_rts, "termios");
    }
    reschedule();
    return 0;
}

int SimUart::ioctlSerial(unsigned long request, void *arg)
{
    m_trace.push_back(request == TIOCGSERIAL ? "TIOCGSERIAL" : "TIOCSSERIAL");
    // These kinds refuse both requests with ENOTTY, though the trace still records the attempt.
    if (m_kind == DriverKind::Ch341Pl2303 || m_kind == DriverKind::Cp210x)
        return fail(ENOTTY);
    serial_struct &info = *static_cast<serial_struct *>(arg);
    if (request == TIOCSSERIAL) {
        // cdc-acm takes only its close delays; the others keep the user's flags.
        if (m_kind != DriverKind::CdcAcm) {
            // A set keeps only ASYNC_LOW_LATENCY from the flags, and on FTDI it rewrites
            // latency_timer to match.
            m_lowLatency = info.flags & ASYNC_LOW_LATENCY;
            if (m_kind == DriverKind::Ftdi)
                writeLatencyTimer();
        }
        return 0;
    }
    info = {};
    // cdc-acm fills in no type at all; only the serial core's PORT_UNKNOWN means no UART.
    if (m_kind == DriverKind::Uart8250)
        info.type = m_hardware ? PORT_16550A : PORT_UNKNOWN;
    else if (m_kind != DriverKind::CdcAcm)
        info.type = PORT_16654;
    info.xmit_fifo_size = static_cast<int>(fifoSize());
    if (m_lowLatency)
        info.flags |= ASYNC_LOW_LATENCY;
    return 0;
}

int SimUart::ioctlRs485(unsigned long request, void *arg)
{
    m_trace.push_back(request == TIOCGRS485 ? "TIOCGRS485" : "TIOCSRS485");
    // Every USB kind refuses RS-485 requests with ENOTTY. The 8250 refuses a set only when its
    // support has no config.
    if (isUsb(m_kind))
        return fail(ENOTTY);
    serial_rs485 &given = *static_cast<serial_rs485 *>(arg);
    const auto toKernel = [](const Rs485Config &c) {
        serial_rs485 k {};
        k.flags = (c.enabled ? SER_RS485_ENABLED : 0) | (c.rtsOnSend ? SER_RS485_RTS_ON_SEND : 0)
            | (c.rtsAfterSend ? SER_RS485_RTS_AFTER_SEND : 0)
            | (c.rxDuringTx ? SER_RS485_RX_DURING_TX : 0)
            | (c.terminateBus ? SER_RS485_TERMINATE_BUS : 0);
        k.delay_rts_before_send = c.delayBeforeMs;
        k.delay_rts_after_send = c.delayAfterMs;
        return k;
    };
    if (request == TIOCGRS485) {
        given = toKernel(m_rs485);
        return 0;
    }
    const Rs485Support &can = m_rs485Support;
    if (!can.config)
        return fail(ENOTTY);
    Rs485Config c;
    c.enabled = given.flags & SER_RS485_ENABLED;
    if (c.enabled) {
        // uart_sanitize_serial_rs485: cut to what the driver supports, then RTS levels that
        // are equal (both or neither) are forced apart.
        c.rtsOnSend = can.rtsOnSend && (given.flags & SER_RS485_RTS_ON_SEND);
        c.rtsAfterSend = can.rtsAfterSend && (given.flags & SER_RS485_RTS_AFTER_SEND);
        c.rxDuringTx = can.rxDuringTx && (given.flags & SER_RS485_RX_DURING_TX);
        c.terminateBus = can.terminateBus && (given.flags & SER_RS485_TERMINATE_BUS);
        // A driver that supports only RTS_ON_SEND, given neither RTS flag, ends up using on-send
        // and logs the kernel's warning. Given both flags it keeps on-send alone, with no warning.
        if (c.rtsOnSend == c.rtsAfterSend) {
            c.rtsOnSend = can.rtsOnSend;
            c.rtsAfterSend = !can.rtsOnSend;
            m_kernelWarnings.push_back(std::string("invalid RTS setting, using ")
                                       + (can.rtsOnSend ? "RTS_ON_SEND" : "RTS_AFTER_SEND")
                                       + " instead");
        }
        // uart_sanitize_serial_rs485_delays.
        const auto delay = [this](bool supported, uint32_t ms, const char *which) -> uint32_t {
            if (!supported) {
                if (ms)
                    m_kernelWarnings.push_back(std::string("RTS delay ") + which
                                               + " sending not supported");
                return 0;
            }
            // An unsupported delay becomes 0, with a warning only if it was non-zero. A supported
            // one is clamped to kRs485MaxDelayMs.
            if (ms > kRs485MaxDelayMs) {
                m_kernelWarnings.push_back(std::string("RTS delay ") + which
                                           + " sending clamped to 100 ms");
                return kRs485MaxDelayMs;
            }
            return ms;
        };
        c.delayBeforeMs = delay(can.delayBefore, given.delay_rts_before_send, "before");
        c.delayAfterMs = delay(can.delayAfter, given.delay_rts_after_send, "after");
    } else {
        // A disabled config is all zero.
        c = { false, false, false, false, false, 0, 0 };
    }
    // Enabling drives RTS to its resting level, the after-send level, and leaves DTR alone;
    // disabling leaves RTS as it was. The caller's struct is then overwritten with what was
    // accepted.
    m_rs485 = c;
    // The mode sets RTS to its resting level; leaving it gives RTS back to the modem lines.
    if (c.enabled)
        setLines(m_dtr, c.rtsAfterSend, "rs485");
    given = toKernel(c);
    return 0;
}

int SimUart::ioctl(int fd, unsigned long request, void *arg)
{
    Descriptor *d = descriptor(fd);
    if (!d)
        return systemCalls().ioctl(fd, request, arg);
    settle();
    // After settling, a hung-up descriptor fails every request, even TCGETS2.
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
        // Only the modem-line requests and TIOCSERGETLSR need hardware; termios, exclusivity and
        // serial info work without it.
        if (!m_hardware) {
            m_trace.push_back("modem lines without hardware");
            return fail(EIO);
        }
        return ioctlLines(request, arg);
    case TIOCEXCL:
        m_trace.push_back("TIOCEXCL");
        // Exclusivity refuses only later opens. Descriptors already open keep working, and the
        // last close clears it.
        m_exclusive = true;
        return 0;
    case TIOCNXCL:
        m_trace.push_back("TIOCNXCL");
        m_exclusive = false;
        return 0;
    case TIOCGSERIAL:
    case TIOCSSERIAL:
        return ioctlSerial(request, arg);
    case TIOCGRS485:
    case TIOCSRS485:
        return ioctlRs485(request, arg);
    case TIOCGICOUNT: {
        serial_icounter_struct &counts = *static_cast<serial_icounter_struct *>(arg);
        counts = {};
        counts.frame = int(m_lineErrors.frame);
        counts.parity = int(m_lineErrors.parity);
        counts.overrun = int(m_lineErrors.overrun);
        counts.brk = int(m_lineErrors.brk);
        counts.buf_overrun = int(m_lineErrors.bufferOverrun);
        return 0;
    }
    case TIOCOUTQ:
        // cdc-acm counts each busy buffer as a full kAcmWriteSize, whatever it holds. Other kinds
        // report only bytes not yet in the FIFO, so bytes inside the chip are left out.
        m_trace.push_back("TIOCOUTQ");
        *static_cast<int *>(arg) = static_cast<int>(
            m_kind == DriverKind::CdcAcm ? busyAcmBuffers() * kAcmWriteSize : kernelQueued());
        return 0;
    case FIONREAD: {
        m_trace.push_back("FIONREAD");
        // Only bytes whose arrival time has come are counted; echoed bytes due later are not yet
        // readable.
        const auto waiting = std::count_if(m_rx.begin(), m_rx.end(),
                                           [this](const RxByte &b) { return b.at <= m_now; });
        *static_cast<int *>(arg) = static_cast<int>(waiting);
        return 0;
    }
    case TIOCSERGETLSR: {
        m_trace.push_back("TIOCSERGETLSR");
        if (!m_hardware)
            return fail(EIO);
        // The 8250 is empty only when nothing at all is queued, FIFO and wire included. FTDI
        // answers for the last status packet, at the latest multiple of kLatencyTimer, so its
        // answer can lag by up to one timer period.
        bool empty = false;
        if (m_kind == DriverKind::Uart8250) {
            // uart_get_lsr_info: TEMT, but not while the kernel's buffer still holds bytes.
            empty = m_tx.empty();
        } else if (m_kind == DriverKind::Ftdi) {
            // get_lsr_info: transmit_empty from the last status packet (ftdi_process_packet).
            const auto packet
                = Clock::time_point((m_now.time_since_epoch() / kLatencyTimer) * kLatencyTimer);
            empty = chipEmptyAt(packet);
        } else {
            return fail(ENOTTY);
        }
        *static_cast<unsigned *>(arg) = empty ? TIOCSER_TEMT : 0;
        return 0;
    }
    }
    // Any other request is traced with its number and refused with ENOTTY.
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
    // A read never waits. It takes due bytes up to count and gives EAGAIN when none are due.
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
    std::size_t taken = 0;
    const auto *bytes = static_cast<const uint8_t *>(data);
    // cdc-acm fills each free buffer with up to kAcmWriteSize bytes under a new buffer number.
    // With three free, 2.5 × kAcmWriteSize bytes fill two buffers and half of a third.
    if (m_kind == DriverKind::CdcAcm) {
        // acm_tty_write: up to writesize bytes in each free write buffer.
        std::size_t free = kAcmBuffers - std::min(kAcmBuffers, busyAcmBuffers());
        while (free > 0 && taken < count) {
            const std::size_t chunk = std::min(kAcmWriteSize, count - taken);
            for (std::size_t i = 0; i < chunk; ++i)
                m_tx.push_back({ bytes[taken + i], m_now, kNever, kNever, m_nextAcmBuffer });
            ++m_nextAcmBuffer;
            taken += chunk;
            --free;
        }
    } else {
        // Other kinds take at most the room left in the kernel queue, so a write may be partial.
        // New bytes start with kNever times until reschedule sets them.
        const std::size_t room = kKernelQueue - std::min(kKernelQueue, kernelQueued());
        taken = std::min(room, count);
        for (std::size_t i = 0; i < taken; ++i)
            m_tx.push_back({ bytes[i], m_now, kNever, kNever, 0 });
    }
    m_trace.push_back("write " + std::to_string(taken));
    if (taken == 0)
        return fail(EAGAIN);
    reschedule();
    // The clock moves by the set preemption after scheduling, so bytes that leave within that time
    // are already settled.
    advance(m_afterWrite);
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
    // A hung-up descriptor is reported at once, with whichever of POLLIN and POLLOUT were asked
    // for.
    if (d->hungUp) {
        revents = static_cast<short>(POLLHUP | POLLERR | (events & (POLLIN | POLLOUT)));
        return 1;
    }
    // The first moment the asked-for events hold.
    Clock::time_point ready = kNever;
    if ((events & POLLIN) && !m_rx.empty())
        ready = std::max(m_now, m_rx.front().at);
    // POLLOUT is ready now when the kernel queue has room and, on cdc-acm, a buffer is free;
    // otherwise it is ready when the next kernel byte enters the FIFO. POLLIN above is ready at
    // the earliest byte's arrival, even a future one.
    if ((events & POLLOUT) && m_hardware) {
        if (kernelQueued() < kKernelQueue
            && (m_kind != DriverKind::CdcAcm || busyAcmBuffers() < kAcmBuffers)) {
            ready = m_now;
        } else {
            for (const TxByte &b : m_tx)
                if (b.enter > m_now) {
                    ready = std::min(ready, b.enter);
                    break;
                }
        }
    }
    // Past the deadline, the clock jumps to it and poll returns 0. Otherwise the clock jumps to
    // the ready moment and revents is built from what holds then.
    if (ready > deadline) {
        sleepUntil(deadline);
        return 0;
    }
    sleepUntil(ready);
    if ((events & POLLIN) && !m_rx.empty() && m_rx.front().at <= m_now)
        revents |= POLLIN;
    if ((events & POLLOUT) && kernelQueued() < kKernelQueue
        && (m_kind != DriverKind::CdcAcm || busyAcmBuffers() < kAcmBuffers))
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
    // A hung-up descriptor fails. An input flush drops only bytes that have already arrived, so
    // bytes due later still come.
    if (d->hungUp)
        return fail(EIO);
    if (queue == TCIFLUSH || queue == TCIOFLUSH)
        std::erase_if(m_rx, [this](const RxByte &b) { return b.at <= m_now; });
    if (queue == TCOFLUSH || queue == TCIOFLUSH) {
        // Only the kernel's queue is dropped; the hardware FIFO goes on sending.
        std::erase_if(m_tx, [this](const TxByte &b) { return b.enter > m_now; });
        // After the drop, the remaining bytes, those in the FIFO or on the wire, are retimed and
        // keep their places.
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
    // If the drain cannot end by the deadline, the clock moves to the deadline, or stays if that
    // has passed, and ETIMEDOUT is returned; otherwise the clock moves to the drain's end. Queued
    // bytes are never dropped here.
    const Clock::time_point ends = drainEnds();
    if (ends > deadline && ends > m_now) {
        sleepUntil(std::max(deadline, m_now));
        return fail(ETIMEDOUT);
    }
    sleepUntil(ends);
    return 0;
}

} // namespace porvik::test
