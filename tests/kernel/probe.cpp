// The guest side of the kernel stage: runs as part of /init in a QEMU guest booted with
// Debian's own kernel, and drives the kernel's 8250 (/dev/ttyS1), ftdi_sio (/dev/ttyUSB0) and
// cdc_acm (/dev/ttyACM0, on the kernel's ACM gadget behind dummy_hcd) drivers, and cp210x, ch341,
// pl2303 and cdc_acm again on emulated chips (the emu_* programs beside it, on gadgetfs),
// through Porvik's POSIX port backend. Each step prints one line on the console,
// "PROBE <device> <step> key=value ...", and waits until the console has sent it, so that the
// line also stands in QEMU's trace of the UART writes as a marker between the steps. The host
// (run_kernel_stage.py) reads these lines, the trace and the bytes that reached the sockets,
// and decides; the probe only measures and reports. A line "PROBE ttyUSB0 unplug ..." asks
// the host to pull the FTDI adapter out, "replug" to put it back; the gadgets the probe unplugs
// itself. The far end of a gadget (the ACM gadget's tty, an emulated chip's record of its line)
// is timed here, on the same clock as the port's calls, and reported in the step's line.
#include "platform/serial_port.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using namespace porvik;
using Clock = std::chrono::steady_clock;

namespace {

// The link's own time-outs (serial_link.cpp): a write of n bytes may take 20 n + 500 ms.
constexpr PortTimeouts kLinkTimeouts { 100, 20, 500, 20, 500 };
constexpr int kBaud = 9600;
constexpr int kRepeats = 5;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string fixed(double value, int decimals = 1)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string quoted(const std::string &text)
{
    std::string out = "\"";
    for (char c : text)
        out += c == '"' ? '\'' : c;
    return out + "\"";
}

const char *errorName(PortError error)
{
    switch (error) {
    case PortError::None: return "Ok";
    case PortError::NotFound: return "NotFound";
    case PortError::Busy: return "Busy";
    case PortError::AccessDenied: return "AccessDenied";
    case PortError::NotSerial: return "NotSerial";
    case PortError::Unsupported: return "Unsupported";
    case PortError::TimedOut: return "TimedOut";
    case PortError::DeviceLost: return "DeviceLost";
    case PortError::Closed: return "Closed";
    case PortError::Other: return "Other";
    default: return "Error";
    }
}

std::string status(const std::string &key, const PortStatus &s)
{
    std::string out = key + "=" + errorName(s.error);
    if (!s.ok())
        out += " " + key + "_text=" + quoted(s.text);
    return out;
}

// One line on the console, sent out before the probe goes on: the host reads it as it comes,
// and in the trace it separates the UART writes of one step from the next.
void say(const std::string &device, const std::string &line)
{
    const std::string text = "PROBE " + device + " " + line + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    tcdrain(STDOUT_FILENO);
}

std::string errnoName(int err)
{
    switch (err) {
    case 0: return "0";
    case ENOTTY: return "ENOTTY";
    case EINVAL: return "EINVAL";
    case EIO: return "EIO";
    case ENODEV: return "ENODEV";
    case EOPNOTSUPP: return "EOPNOTSUPP";
    default: return "errno" + std::to_string(err);
    }
}

// The descriptor the backend holds for the device: the port hides it, and the line states are
// best read from the kernel itself.
int heldDescriptor(const std::string &path)
{
    struct stat wanted {};
    if (stat(path.c_str(), &wanted) != 0)
        return -1;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        struct stat st {};
        if (stat(entry.path().c_str(), &st) == 0 && S_ISCHR(st.st_mode)
            && st.st_rdev == wanted.st_rdev)
            return std::stoi(entry.path().filename().string());
    }
    return -1;
}

std::string lineStates(const std::string &path)
{
    const int fd = heldDescriptor(path);
    int bits = 0;
    if (fd < 0 || ioctl(fd, TIOCMGET, &bits) != 0)
        return "dtr=? rts=?";
    return std::string("dtr=") + ((bits & TIOCM_DTR) ? "1" : "0")
        + " rts=" + ((bits & TIOCM_RTS) ? "1" : "0");
}

std::string hex(const std::vector<uint8_t> &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Bytes at 0x80 and above never occur in the console's text, so in the trace a byte written
// to either UART's transmit register tells by its value which one it went to.
std::vector<uint8_t> frame(std::size_t count, uint8_t first)
{
    std::vector<uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = uint8_t(0x80 | ((first + i) & 0x7f));
    return bytes;
}

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// What one send did, on the probe's clock: when the write began, when the port's wait ended
// (RTS is lowered right after) and the rate.
struct Sent
{
    std::vector<uint8_t> bytes;
    Clock::time_point writeStart;
    Clock::time_point waitEnd;
    int baud = kBaud;
};

// Where a frame can be watched arriving, beside the port: mark() at a step's start, then what
// came since, as "key=value" fields for the step's line.
class FarEnd
{
public:
    virtual ~FarEnd() = default;
    virtual void mark() = 0;
    virtual std::string seen(const Sent &sent) = 0;
    // DTR and RTS as the far end saw them change since mark(); empty where it cannot.
    virtual std::string lines() { return {}; }
};

// The ACM gadget's own tty: the bytes as the gadget took them off the bus. u_serial passes
// them on as they come, not at a rate, and has no view of the host's SET_CONTROL_LINE_STATE,
// so only the bytes and their arrival can be timed here.
class GadgetTty final : public FarEnd
{
public:
    explicit GadgetTty(std::string path)
        : m_path(std::move(path))
        , m_thread([this] { run(); })
    {
    }
    ~GadgetTty() override
    {
        m_stop = true;
        m_thread.join();
    }
    void mark() override
    {
        std::lock_guard lock(m_mutex);
        m_from = m_bytes.size();
    }
    std::string seen(const Sent &sent) override
    {
        // The last byte may still be on its way through the gadget's tty.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard lock(m_mutex);
        std::vector<uint8_t> got;
        for (std::size_t i = m_from; i < m_bytes.size(); ++i)
            got.push_back(m_bytes[i].second);
        std::string out = "far_count=" + std::to_string(got.size())
            + " far_match=" + (got == sent.bytes ? "1" : "0");
        if (!got.empty()) {
            out += " far_first_ms=" + fixed(msBetween(sent.writeStart, m_bytes[m_from].first), 2)
                + " far_last_ms=" + fixed(msBetween(sent.writeStart, m_bytes.back().first), 2)
                + " far_wait_after_ms="
                + fixed(msBetween(m_bytes.back().first, sent.waitEnd), 2);
        }
        return out;
    }

private:
    // Opened again after an unbind, which hangs the gadget's tty up.
    void run()
    {
        int fd = -1;
        while (!m_stop) {
            if (fd < 0) {
                fd = open(m_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
                if (fd < 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    continue;
                }
                // No echo back to the host, no line editing.
                termios tio {};
                tcgetattr(fd, &tio);
                cfmakeraw(&tio);
                tcsetattr(fd, TCSANOW, &tio);
            }
            pollfd p { fd, POLLIN, 0 };
            if (poll(&p, 1, 20) <= 0)
                continue;
            uint8_t buffer[512];
            const ssize_t got = read(fd, buffer, sizeof buffer);
            const auto now = Clock::now();
            if (got <= 0) {
                if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                    close(fd);
                    fd = -1;
                }
                continue;
            }
            std::lock_guard lock(m_mutex);
            for (ssize_t i = 0; i < got; ++i)
                m_bytes.emplace_back(now, buffer[i]);
        }
        if (fd >= 0)
            close(fd);
    }

    std::string m_path;
    std::mutex m_mutex;
    std::vector<std::pair<Clock::time_point, uint8_t>> m_bytes;
    std::size_t m_from = 0;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

// An emulated chip (emu_ch341 and the others, beside the probe), run as a child of the probe.
// It records in its log, one line each, every change the driver asks of DTR and RTS
// ("L <ns> <dtr> <rts>") and the end of each byte's last stop bit on its paced line
// ("B <ns> <byte>"), in CLOCK_MONOTONIC nanoseconds, the probe's own clock.
class ChipLog final : public FarEnd
{
public:
    ChipLog(std::string program, std::string log)
        : m_program(std::move(program))
        , m_log(std::move(log))
    {
    }
    ~ChipLog() override { stop(); }

    void start()
    {
        stop();
        m_pid = fork();
        if (m_pid == 0) {
            execl(m_program.c_str(), m_program.c_str(), m_log.c_str(), nullptr);
            _exit(127);
        }
    }
    // The emulator closes its gadgetfs files on SIGTERM: the host sees the device go.
    void stop()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    void mark() override { m_from = events().size(); }
    std::string seen(const Sent &sent) override
    {
        // The record of the last bytes is written when the chip takes them in, before they
        // are on the line; the wait has ended after their stop bits, so they are all there.
        const auto log = since();
        std::vector<uint8_t> got;
        long long lastStop = 0;
        long long rise = -1;
        long long fall = -1;
        bool rts = false;
        for (const Event &e : log) {
            if (e.kind == 'B') {
                got.push_back(uint8_t(e.a));
                lastStop = e.ns;
            } else if (e.kind == 'L') {
                if (e.b && !rts && rise < 0)
                    rise = e.ns;
                if (!e.b && rts)
                    fall = e.ns;
                rts = e.b != 0;
            }
        }
        const long long start = ns(sent.writeStart);
        const auto rel = [start](long long t) { return fixed((t - start) / 1e6, 2); };
        // The first start bit: the first stop bit's end less one character.
        const double character = 10 * 1e9 / sent.baud;
        long long firstStart = -1;
        for (const Event &e : log) {
            if (e.kind == 'B') {
                firstStart = e.ns - (long long)character;
                break;
            }
        }
        std::string out = "chip_count=" + std::to_string(got.size())
            + " chip_match=" + (got == sent.bytes ? "1" : "0");
        if (got.empty() || rise < 0 || fall < 0)
            return out + " chip_rise=" + (rise < 0 ? "none" : rel(rise))
                + " chip_fall=" + (fall < 0 ? "none" : rel(fall));
        const long long waitEnd = ns(sent.waitEnd);
        return out + " chip_rise_ms=" + rel(rise) + " chip_first_start_ms=" + rel(firstStart)
            + " chip_last_stop_ms=" + rel(lastStop) + " chip_fall_ms=" + rel(fall)
            + " hold_ms=" + fixed((fall - lastStop) / 1e6, 2)
            + " wait_lag_ms=" + fixed((waitEnd - lastStop) / 1e6, 2)
            + " transfer_ms=" + fixed((fall - waitEnd) / 1e6, 2);
    }
    // What the chip's lines did since mark(): how long both stood up before they fell (the
    // kernel's open pulse) and where they ended.
    std::string lines() override
    {
        long long up = -1;
        double pulse = -1;
        int changes = 0;
        bool dtr = false;
        bool rts = false;
        for (const Event &e : since()) {
            if (e.kind != 'L')
                continue;
            ++changes;
            dtr = e.a != 0;
            rts = e.b != 0;
            if (dtr && rts && up < 0)
                up = e.ns;
            else if (up >= 0 && pulse < 0 && !dtr && !rts)
                pulse = (e.ns - up) / 1e6;
        }
        return "chip_changes=" + std::to_string(changes) + " chip_final=" + (dtr ? "1" : "0")
            + (rts ? "1" : "0") + " chip_pulse_ms=" + (pulse < 0 ? "none" : fixed(pulse, 2));
    }

private:
    struct Event
    {
        char kind;
        long long ns;
        unsigned long a;
        unsigned long b;
    };
    static long long ns(Clock::time_point t)
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    }
    std::vector<Event> events() const
    {
        std::vector<Event> found;
        if (FILE *file = std::fopen(m_log.c_str(), "r")) {
            char kind = 0;
            long long t = 0;
            unsigned long a = 0;
            unsigned long b = 0;
            char text[128];
            while (std::fgets(text, sizeof text, file)) {
                b = 0;
                if (std::sscanf(text, "%c %lld %lx %lx", &kind, &t, &a, &b) >= 3)
                    found.push_back({ kind, t, a, b });
            }
            std::fclose(file);
        }
        return found;
    }
    std::vector<Event> since() const
    {
        auto all = events();
        all.erase(all.begin(), all.begin() + std::min(m_from, all.size()));
        return all;
    }

    std::string m_program;
    std::string m_log;
    pid_t m_pid = -1;
    std::size_t m_from = 0;
};

// The far end of the device under test, where it has one, and the device's path.
FarEnd *g_far = nullptr;
std::string g_farPath;

std::string farLines()
{
    return g_far ? " " + g_far->lines() : std::string();
}

std::unique_ptr<SerialPort> openPort(const std::string &device, const std::string &path,
                                     const std::string &step)
{
    if (g_far)
        g_far->mark();
    say(device, step + " begin");
    const auto start = Clock::now();
    OpenResult result = openSerialPort(path);
    const double ms = msSince(start);
    std::string turnaround;
    if (result.port) {
        result.port->configure(kBaud);
        result.port->setTimeouts(kLinkTimeouts);
        turnaround = " turnaround=" + quoted(turnaroundText(result.port->turnaround(), kBaud));
    }
    say(device, step + " " + status("status", result.status) + " ms=" + fixed(ms) + " "
                + lineStates(path) + turnaround + farLines());
    return std::move(result.port);
}

// One send as the link makes it with "RTS during send": RTS up, write, wait until the
// transmitter is empty, RTS down.
void send(SerialPort &port, const std::string &device, const std::string &step,
          const std::vector<uint8_t> &bytes, int baud = kBaud)
{
    if (g_far)
        g_far->mark();
    say(device, step + " begin");
    // Found before the write: the look through /proc takes milliseconds under emulation.
    const int heldFd = g_far ? heldDescriptor(g_farPath) : -1;
    port.setRts(true);
    const auto start = Clock::now();
    std::size_t written = 0;
    const PortStatus wrote = port.write(bytes.data(), bytes.size(), written);
    const double writeMs = msSince(start);
    // What the kernel still held when the write returned, as the port's wait first finds it.
    int outq = -1;
    if (heldFd >= 0)
        ioctl(heldFd, TIOCOUTQ, &outq);
    const PortStatus waited = port.waitTxEmpty();
    const auto waitEnd = Clock::now();
    const double waitMs = msBetween(start, waitEnd);
    port.setRts(false);
    const double lineMs = bytes.size() * 10 * 1000.0 / baud;
    std::string far;
    if (g_far) {
        const TurnaroundInfo info = port.turnaround();
        far = " " + g_far->seen({ bytes, start, waitEnd, baud })
            + " hold_min_ms=" + fixed(info.holdMin.count() / 1000.0, 2)
            + " hold_max_ms=" + fixed(info.holdMax.count() / 1000.0, 2)
            + " baud=" + std::to_string(baud) + " outq_after_write=" + std::to_string(outq);
        // How late the guest wakes from a nap as long as the wait's, just after it: under
        // emulation on a busy host that lateness is in every hold measured here.
        const auto napStart = Clock::now();
        const auto napFor = std::chrono::nanoseconds(long(lineMs * 1e6));
        const timespec nap { 0, long(napFor.count()) };
        ppoll(nullptr, 0, &nap, nullptr);
        far += " nap_late_ms=" + fixed(msBetween(napStart + napFor, Clock::now()), 2);
    }
    const double boundMs
        = kLinkTimeouts.writeTotalMultiplier * bytes.size() + kLinkTimeouts.writeTotalConstant;
    say(device, step + " " + status("write", wrote) + " written=" + std::to_string(written)
                + " write_ms=" + fixed(writeMs) + " " + status("wait", waited)
                + " wait_ms=" + fixed(waitMs) + " line_ms=" + fixed(lineMs, 2)
                + " bound_ms=" + fixed(boundMs, 0) + " bytes=" + hex(bytes) + far);
}

// The kernel's RS-485 mode, asked on a descriptor of its own after the port is closed.
void rs485(const std::string &device, const std::string &path)
{
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        say(device, "rs485 open=" + errnoName(errno));
        return;
    }
    serial_rs485 config {};
    const int getErr = ioctl(fd, TIOCGRS485, &config) == 0 ? 0 : errno;
    const unsigned flags = config.flags;
    serial_rs485 wanted {};
    wanted.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
    const int setErr = ioctl(fd, TIOCSRS485, &wanted) == 0 ? 0 : errno;
    close(fd);
    say(device, "rs485 get=" + errnoName(getErr) + " get_flags=" + std::to_string(flags)
                + " set=" + errnoName(setErr));
}

// A descriptor of the probe's own beside the port, raw at 9600 baud; a failure is said as the
// step's line.
int openRaw(const std::string &device, const std::string &path, const std::string &step)
{
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        say(device, step + " open=" + errnoName(errno));
        return -1;
    }
    termios tio {};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    cfsetspeed(&tio, B9600);
    tcsetattr(fd, TCSANOW, &tio);
    return fd;
}

// What the driver itself says, on a raw descriptor, beside the port: the line status
// register's "transmitter empty" (TIOCSERGETLSR) right after a write and after tcdrain, and how
// long tcdrain takes. ftdi_sio answers the LSR from the last status packet the chip sent,
// while its tcdrain asks the chip; the 8250 reads the register.
void driverFacts(const std::string &device, const std::string &path)
{
    const int fd = openRaw(device, path, "driver");
    if (fd < 0)
        return;
    const auto lsr = [fd] {
        unsigned value = 0;
        if (ioctl(fd, TIOCSERGETLSR, &value) != 0)
            return errnoName(errno);
        return std::string((value & TIOCSER_TEMT) ? "empty" : "not-empty");
    };
    say(device, "driver begin");
    const auto bytes = frame(5, 0x60);
    const auto start = Clock::now();
    const ssize_t wrote = write(fd, bytes.data(), bytes.size());
    const std::string lsrAfterWrite = lsr();
    const int drained = tcdrain(fd) == 0 ? 0 : errno;
    const double drainMs = msSince(start);
    const std::string lsrAfterDrain = lsr();
    close(fd);
    say(device, "driver written=" + std::to_string(wrote) + " lsr_after_write=" + lsrAfterWrite
                + " tcdrain=" + errnoName(drained) + " tcdrain_ms=" + fixed(drainMs)
                + " lsr_after_tcdrain=" + lsrAfterDrain + " bytes=" + hex(bytes));
}

// A second opener while the port is held: the same process (only the port's flock can stop
// it, as root passes TIOCEXCL) and another process (which also finds the holder in /proc).
void secondOpener(const std::string &device, const std::string &path)
{
    auto held = openPort(device, path, "busy-first");
    if (!held)
        return;
    if (g_far)
        g_far->mark();
    say(device, "busy begin");
    const OpenResult same = openSerialPort(path);
    int report[2];
    if (pipe(report) != 0)
        return;
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        const OpenResult other = openSerialPort(path);
        const std::string line = status("other", other.status);
        if (write(report[1], line.data(), line.size()) < 0)
            _exit(2);
        _exit(0);
    }
    close(report[1]);
    std::string otherLine;
    char buffer[512];
    ssize_t got;
    while ((got = read(report[0], buffer, sizeof buffer)) > 0)
        otherLine.append(buffer, std::size_t(got));
    close(report[0]);
    waitpid(child, nullptr, 0);
    say(device, "busy " + status("same", same.status) + " " + otherLine + " " + lineStates(path)
                + farLines());
    held->close();
}

// Waits for the adapter's node to come back after a replug.
bool waitForNode(const std::string &path, double limitMs, double &ms)
{
    const auto start = Clock::now();
    while ((ms = msSince(start)) < limitMs) {
        if (access(path.c_str(), F_OK) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// After the host has pulled the adapter: every path of the port reports the loss, at once.
void afterLoss(SerialPort &port, const std::string &device, const std::string &step)
{
    uint8_t buffer[16];
    std::size_t count = 0;
    auto start = Clock::now();
    const PortStatus read = port.read(buffer, sizeof buffer, count);
    const double readMs = msSince(start);
    const auto bytes = frame(5, 0x40);
    start = Clock::now();
    const PortStatus wrote = port.write(bytes.data(), bytes.size(), count);
    const double writeMs = msSince(start);
    const std::size_t written = count;
    start = Clock::now();
    const PortStatus waited = port.waitTxEmpty();
    const double waitMs = msSince(start);
    const PortStatus rts = port.setRts(false);
    uint32_t waiting = 0;
    const PortStatus queued = port.waiting(waiting);
    say(device, step + "-after " + status("read", read) + " read_ms=" + fixed(readMs) + " "
                + status("write", wrote) + " written=" + std::to_string(written)
                + " write_ms=" + fixed(writeMs) + " " + status("wait", waited)
                + " wait_ms=" + fixed(waitMs) + " " + status("rts", rts) + " "
                + status("waiting", queued));
}

// Back after a replug: the same path opens again and carries a frame.
// How a device is pulled out and put back: the FTDI by the host (QMP), a gadget by the probe.
struct Plug
{
    std::function<void(const std::string &scene)> unplug;
    std::function<void(const std::string &scene)> replug;
};

void reopen(const std::string &device, const std::string &path, const std::string &step,
            uint8_t first, const Plug &plug)
{
    // The old node goes a moment after the loss is reported; the replug must not find it.
    double ms = 0;
    for (const auto start = Clock::now(); access(path.c_str(), F_OK) == 0 && msSince(start) < 5000;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    plug.replug(step);
    if (!waitForNode(path, 20000, ms)) {
        say(device, step + "-back node=missing ms=" + fixed(ms, 0));
        return;
    }
    // The node comes a moment before the driver takes opens; USB enumeration under emulation
    // takes a while.
    std::unique_ptr<SerialPort> port;
    int attempts = 0;
    const auto start = Clock::now();
    OpenResult result;
    do {
        ++attempts;
        result = openSerialPort(path);
        if (result.port)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (msSince(start) < 3000);
    say(device, step + "-back node_ms=" + fixed(ms, 0) + " attempts=" + std::to_string(attempts)
                + " " + status("status", result.status) + " " + lineStates(path));
    if (!result.port)
        return;
    result.port->configure(kBaud);
    result.port->setTimeouts(kLinkTimeouts);
    send(*result.port, device, step + "-send", frame(5, first));
    result.port->close();
}

// The port backend's own calls for the driver's extras, as the link makes them at an open with
// "Kernel RS-485 mode" and "Low latency" on: the mode must be refused without harm (RTS steps
// and writes go on), low latency set or refused, the latency timer and the counters read.
void lineDriver(const std::string &device, const std::string &path)
{
    auto port = openPort(device, path, "linedriver-open");
    if (!port)
        return;
    say(device, "linedriver begin");
    Rs485Config accepted;
    const PortStatus mode = port->setRs485({ true, true, false, false, false, 0, 0 }, accepted);
    const PortStatus latency = port->setLowLatency(true);
    const int timerMs = port->latencyTimerMs();
    LineErrorCounts counts;
    const bool counters = port->lineCounters(counts);
    say(device, "linedriver " + status("rs485", mode) + " accepted=" + quoted(rs485Text(accepted))
                + " " + status("low_latency", latency) + " latency_ms=" + std::to_string(timerMs)
                + " counters=" + (counters ? "ok" : "none")
                + " counts=" + quoted(lineErrorText(counts)));
    send(*port, device, "linedriver-send", frame(5, 0x70));
    say(device, "linedriver-after " + lineStates(path));
    port->close();
}

// The driver's low latency flag and RS-485 mode as a program that comes next would find them,
// read on a descriptor of the probe's own; and the bytes the UART has sent so far.
struct DriverState
{
    bool lowLatency = false;
    std::string rs485; // "off", "on" or the errno of TIOCGRS485
    long sent = -1;
};

DriverState driverState(const std::string &path)
{
    DriverState state;
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return state;
    serial_struct info {};
    if (ioctl(fd, TIOCGSERIAL, &info) == 0)
        state.lowLatency = (info.flags & ASYNC_LOW_LATENCY) != 0;
    serial_rs485 config {};
    state.rs485 = ioctl(fd, TIOCGRS485, &config) != 0 ? errnoName(errno)
        : (config.flags & SER_RS485_ENABLED)           ? "on"
                                                       : "off";
    serial_icounter_struct counts {};
    if (ioctl(fd, TIOCGICOUNT, &counts) == 0)
        state.sent = counts.tx;
    close(fd);
    return state;
}

void setLowLatency(const std::string &path, bool on)
{
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    serial_struct info {};
    if (ioctl(fd, TIOCGSERIAL, &info) == 0) {
        info.flags = on ? (info.flags | ASYNC_LOW_LATENCY) : (info.flags & ~ASYNC_LOW_LATENCY);
        ioctl(fd, TIOCSSERIAL, &info);
    }
    close(fd);
}

std::string fileText(const std::string &path)
{
    std::string text;
    if (FILE *file = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            text.append(buffer, n);
        std::fclose(file);
    }
    return text;
}

// porvik-linktest, the real program, on the port as COM2 with the port's line driver settings
// asking for the kernel's RS-485 mode and low latency, ended by a signal while it waits between
// frames: SIGTERM, which it handles by closing the port as after any run, and SIGKILL, which no
// program can handle, to show what is left behind without that. The driver's state is read
// before, while the program holds the port, and after.
void signalStop(const std::string &device, const std::string &path, int number)
{
    const std::string kind = number == SIGTERM ? "term" : "kill";
    const std::string settings = "/tmp/porvik.ini";
    if (FILE *file = std::fopen(settings.c_str(), "wb")) {
        const std::string text = "[Ports]\nCOM2=" + path
            + "\n[RS485-COM2]\nKernelMode=1\nLowLatency=1\n";
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
    const std::vector<uint8_t> payload { 0xc0, 0xc1, 0xc2, 0xc3 };
    const std::string report = "/tmp/run-" + kind + ".txt";
    const std::string said = "/tmp/linktest-" + kind + ".err";
    say(device, "signal-" + kind + " begin");
    const DriverState before = driverState(path);

    const pid_t child = fork();
    if (child == 0) {
        const int out = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        execl("/porvik-linktest", "porvik-linktest", "--port", "2", "--settings",
              settings.c_str(), "--baud", "9600", "--payload", "hex:c0 c1 c2 c3", "--interval",
              "60000", "--frames", "1000", "--report", report.c_str(), nullptr);
        _exit(127);
    }
    // Low latency is set at the open, before the first frame. The device is looked at only a
    // while after the program holds it: an open of the probe's own while the program opens
    // (and looks for other holders) would make it find the port in use.
    DriverState during;
    const auto start = Clock::now();
    const auto holds = [child, &path] {
        std::error_code error;
        const std::string fds = "/proc/" + std::to_string(child) + "/fd";
        for (const auto &entry : std::filesystem::directory_iterator(fds, error)) {
            std::error_code linkError;
            if (std::filesystem::read_symlink(entry.path(), linkError) == path)
                return true;
        }
        return false;
    };
    double heldMs = -1;
    while (msSince(start) < 10000) {
        if (heldMs < 0 && holds())
            heldMs = msSince(start);
        if (heldMs >= 0 && msSince(start) - heldMs >= 100 && (during = driverState(path)).lowLatency)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const double onMs = msSince(start);
    // The first frame is 4.2 ms on the line; then the program waits out the interval.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(child, number);
    int status = 0;
    waitpid(child, &status, 0);
    const DriverState after = driverState(path);

    // What went out, for the host's count of the bytes that reached it.
    std::vector<uint8_t> sent;
    for (long i = 0; before.sent >= 0 && i < after.sent - before.sent; ++i)
        sent.push_back(payload[std::size_t(i) % payload.size()]);
    // The program's own words on the line driver.
    std::string words;
    const std::string err = fileText(said);
    for (std::size_t at = err.find("COM2 "); at != std::string::npos; at = err.find("COM2 ", at)) {
        const std::size_t end = err.find('\n', at);
        words += (words.empty() ? "" : " | ") + err.substr(at, end - at);
        at = end;
    }
    const std::string text = fileText(report);
    say(device, "signal-" + kind + " before_low_latency=" + (before.lowLatency ? "1" : "0")
                + " during_low_latency=" + (during.lowLatency ? "1" : "0")
                + " on_ms=" + fixed(onMs, 0) + " during_rs485=" + during.rs485
                + " after_low_latency=" + (after.lowLatency ? "1" : "0")
                + " after_rs485=" + after.rs485 + " exit="
                + (WIFEXITED(status) ? std::to_string(WEXITSTATUS(status)) : "none")
                + " signal=" + (WIFSIGNALED(status) ? std::to_string(WTERMSIG(status)) : "none")
                + " report=" + (text.find("Why: interrupted by SIGTERM") != std::string::npos
                                    ? "interrupted"
                                    : text.empty() ? "none" : "other")
                + " said=" + ::quoted(words) + " write=Ok bytes=" + hex(sent));
    // Put back what the killed program left, so that nothing after this step inherits it.
    if (after.lowLatency)
        setLowLatency(path, false);
}

void uart(const std::string &device, const std::string &path, bool fastToo = false)
{
    auto port = openPort(device, path, "open");
    if (!port)
        return;
    send(*port, device, "send5", frame(5, 0x01));
    send(*port, device, "send64", frame(64, 0x10));
    if (fastToo) {
        // Where the far end times the line, each send goes five times: the guest's timers and
        // its turn on the CPU under emulation only ever add to a hold, so the least of five is
        // the port's own.
        for (int again = 2; again <= kRepeats; ++again) {
            send(*port, device, "send5." + std::to_string(again), frame(5, 0x01));
            send(*port, device, "send64." + std::to_string(again), frame(64, 0x10));
        }
        constexpr int kFast = 115200;
        port->configure(kFast);
        for (int again = 1; again <= kRepeats; ++again) {
            const std::string suffix = again > 1 ? "." + std::to_string(again) : "";
            send(*port, device, "send5-115200" + suffix, frame(5, 0x05), kFast);
            send(*port, device, "send64-115200" + suffix, frame(64, 0x14), kFast);
        }
        port->configure(kBaud);
    }
    if (g_far)
        g_far->mark();
    say(device, "close begin");
    port->setDtr(true);
    port->setRts(true);
    const std::string raised = lineStates(path);
    port->close();
    say(device, "close done before=" + quoted(raised) + farLines());
    secondOpener(device, path);
    lineDriver(device, path);
    rs485(device, path);
    driverFacts(device, path);
    if (device == "ttyS1") {
        signalStop(device, path, SIGTERM);
        signalStop(device, path, SIGKILL);
    }
}

void unplugIdle(const std::string &device, const std::string &path, const Plug &plug)
{
    auto port = openPort(device, path, "idle-open");
    if (!port)
        return;
    // A long read: the loss must end it, not its time-out.
    port->setTimeouts({ 0, 0, 10000, 20, 500 });
    plug.unplug("idle");
    afterLoss(*port, device, "idle");
    port->close();
    reopen(device, path, "idle", 0x20, plug);
}

void unplugSending(const std::string &device, const std::string &path, const Plug &plug)
{
    auto port = openPort(device, path, "sending-open");
    if (!port)
        return;
    // A frame of 4.3 s at 300 baud and a longer write time-out: the wait for the transmitter
    // is still running when the adapter goes, however long the host takes to pull it.
    constexpr int kSlowBaud = 300;
    port->configure(kSlowBaud);
    port->setTimeouts({ 0, 0, 500, 0, 10000 });
    port->setRts(true);
    const auto bytes = frame(128, 0x30);
    const double lineMs = bytes.size() * 10 * 1000.0 / kSlowBaud;
    std::size_t written = 0;
    const PortStatus wrote = port->write(bytes.data(), bytes.size(), written);
    say(device, "unplug sending now " + status("write", wrote) + " written="
                + std::to_string(written) + " bytes=" + hex(bytes));
    plug.unplug("sending");
    const auto start = Clock::now();
    const PortStatus waited = port->waitTxEmpty();
    say(device, "sending-lost " + status("wait", waited) + " wait_ms=" + fixed(msSince(start))
                + " line_ms=" + fixed(lineMs, 0));
    afterLoss(*port, device, "sending");
    port->close();
    reopen(device, path, "sending", 0x50, plug);
}

void unplugBoth(const std::string &device, const std::string &path, const Plug &plug)
{
    unplugIdle(device, path, plug);
    unplugSending(device, path, plug);
}

// The host pulls the FTDI adapter when it reads these lines.
Plug hostPlug(const std::string &device)
{
    return { [device](const std::string &scene) {
                if (scene == "idle")
                    say(device, "unplug idle now");
            },
             [device](const std::string &step) { say(device, step + "-replug now"); } };
}

// A gadget is pulled a moment after the call, so that the read or the wait that follows is
// already running when it goes.
Plug gadgetPlug(const std::string &device, std::function<void()> pull,
                std::function<void()> put)
{
    auto pending = std::make_shared<std::thread>();
    return { [device, pull, pending](const std::string &scene) {
                if (scene == "idle")
                    say(device, "unplug idle now");
                *pending = std::thread([pull] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    pull();
                });
            },
             [device, put, pending](const std::string &step) {
                 if (pending->joinable())
                     pending->join();
                 say(device, step + "-replug now");
                 put();
             } };
}

void writeFile(const std::string &path, const std::string &text)
{
    if (FILE *file = std::fopen(path.c_str(), "w")) {
        std::fputs(text.c_str(), file);
        std::fclose(file);
    }
}

// The ACM gadget: unbound from its controller and bound again, through configfs.
void acm()
{
    const std::string device = "ttyACM0";
    const std::string path = "/dev/ttyACM0";
    const std::string udcFile = "/sys/kernel/config/usb_gadget/acm/UDC";
    std::string udc = fileText(udcFile);
    udc = udc.substr(0, udc.find('\n'));
    GadgetTty far("/dev/ttyGS0");
    g_far = &far;
    g_farPath = path;
    uart(device, path, true);
    unplugBoth(device, path,
               gadgetPlug(
                   device, [udcFile] { writeFile(udcFile, "\n"); },
                   [udcFile, udc] { writeFile(udcFile, udc + "\n"); }));
    g_far = nullptr;
}

// The tty nodes a driver has taken.
std::vector<std::string> nodesOf(const std::string &driver)
{
    std::vector<std::string> nodes;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/sys/class/tty", error)) {
        std::error_code linkError;
        const auto target
            = std::filesystem::read_symlink(entry.path() / "device" / "driver", linkError);
        if (!linkError && target.filename() == driver)
            nodes.push_back(entry.path().filename().string());
    }
    return nodes;
}

// A node the driver takes that is not among those it had, or "" when none within the time.
std::string newNodeOf(const std::string &driver, const std::vector<std::string> &had,
                      double limitMs)
{
    const auto start = Clock::now();
    do {
        for (const std::string &node : nodesOf(driver)) {
            if (std::find(had.begin(), had.end(), node) == had.end())
                return node;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (msSince(start) < limitMs);
    return {};
}

// How long after the chip took the first packet of a frame the kernel's queue count first fell,
// on a raw descriptor: the lag the "line time from when the bytes reached the chip" turnaround
// cannot see past, and so adds to its hold. Three frames of 64 bytes at 9600 baud, the count
// looked at every 0.1 ms.
void queueLag(const std::string &device, const std::string &path, const std::string &log)
{
    const int fd = openRaw(device, path, "queue");
    if (fd < 0)
        return;
    say(device, "queue begin");
    std::string lags;
    for (int i = 0; i < 3; ++i) {
        const auto bytes = frame(64, 0x10);
        const auto start = Clock::now();
        if (write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
            break;
        Clock::time_point fell {};
        while (msSince(start) < 50) {
            int queued = -1;
            if (ioctl(fd, TIOCOUTQ, &queued) != 0)
                break;
            if (queued < int(bytes.size())) {
                fell = Clock::now();
                break;
            }
            const timespec nap { 0, 100000 };
            ppoll(nullptr, 0, &nap, nullptr);
        }
        tcdrain(fd);
        // The frame's 67 ms on the line, so that the next one starts on an idle chip.
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        const long long from
            = std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
        long long packet = 0;
        if (FILE *file = std::fopen(log.c_str(), "r")) {
            char text[128];
            long long t = 0;
            int count = 0;
            while (!packet && std::fgets(text, sizeof text, file)) {
                if (text[0] == 'P' && std::sscanf(text + 2, "%lld %d", &t, &count) == 2 && t > from)
                    packet = t;
            }
            std::fclose(file);
        }
        const long long fellNs = fell == Clock::time_point {}
            ? 0
            : std::chrono::duration_cast<std::chrono::nanoseconds>(fell.time_since_epoch()).count();
        lags += std::string(lags.empty() ? "" : ",")
            + (packet && fellNs ? fixed((fellNs - packet) / 1e6, 2) : std::string("none"));
    }
    close(fd);
    say(device, "queue fell_after_packet_ms=" + lags);
}

// A chip emulated on gadgetfs (/emu-<driver>): its driver's node gets the same checks; pulled
// out by stopping the emulator, which closes its gadget, and put back by starting it again.
void chip(const std::string &name, const std::string &driver)
{
    ChipLog far("/emu-" + name, "/tmp/" + name + ".log");
    // cdc_acm has the kernel's ACM gadget already.
    const auto had = nodesOf(driver);
    far.start();
    const std::string node = newNodeOf(driver, had, 10000);
    say(name, "node name=" + (node.empty() ? std::string("none") : node) + " driver=" + driver);
    if (node.empty()) {
        far.stop();
        return;
    }
    const std::string path = "/dev/" + node;
    g_far = &far;
    g_farPath = path;
    uart(name, path, true);
    queueLag(name, path, "/tmp/" + name + ".log");
    unplugBoth(name, path, gadgetPlug(name, [&far] { far.stop(); }, [&far] { far.start(); }));
    g_far = nullptr;
    far.stop();
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    const std::string only = argc > 1 ? argv[1] : "";
    say("all", "start");

    if (only.empty() || only == "ttyS1")
        uart("ttyS1", "/dev/ttyS1");
    if (only.empty() || only == "ttyUSB0") {
        uart("ttyUSB0", "/dev/ttyUSB0");
        unplugBoth("ttyUSB0", "/dev/ttyUSB0", hostPlug("ttyUSB0"));
    }
    if (only.empty() || only == "ttyACM0")
        acm();
    // The name each driver's tty carries in sysfs.
    const std::pair<std::string, std::string> chips[]
        = { { "ch341", "ch341-uart" }, { "cp210x", "cp210x" }, { "pl2303", "pl2303" },
            { "acm", "cdc_acm" } };
    for (const auto &[name, driver] : chips) {
        if ((only.empty() || only == name) && access(("/emu-" + name).c_str(), X_OK) == 0)
            chip(name, driver);
    }
    say("all", "end");
    return 0;
}
