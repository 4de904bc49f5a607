// The guest side of the kernel stage: runs as part of /init in a QEMU guest booted with
// Debian's own kernel, and drives the kernel's 8250 (/dev/ttyS1) and ftdi_sio (/dev/ttyUSB0)
// drivers through Porvik's POSIX port backend. Each step prints one line on the console,
// "PROBE <device> <step> key=value ...", and waits until the console has sent it, so that the
// line also stands in QEMU's trace of the UART writes as a marker between the steps. The host
// (run_kernel_stage.py) reads these lines, the trace and the bytes that reached the sockets,
// and decides; the probe only measures and reports. A line "PROBE <device> unplug ..." asks
// the host to pull the USB adapter out, "replug" to put it back.
#include "platform/serial_port.h"

#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/serial.h>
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

std::unique_ptr<SerialPort> openPort(const std::string &device, const std::string &path,
                                     const std::string &step)
{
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
                + lineStates(path) + turnaround);
    return std::move(result.port);
}

// One send as the link makes it with "RTS during send": RTS up, write, wait until the
// transmitter is empty, RTS down.
void send(SerialPort &port, const std::string &device, const std::string &step,
          const std::vector<uint8_t> &bytes)
{
    say(device, step + " begin");
    port.setRts(true);
    const auto start = Clock::now();
    std::size_t written = 0;
    const PortStatus wrote = port.write(bytes.data(), bytes.size(), written);
    const double writeMs = msSince(start);
    const PortStatus waited = port.waitTxEmpty();
    const double waitMs = msSince(start);
    port.setRts(false);
    const double lineMs = bytes.size() * 10 * 1000.0 / kBaud;
    const double boundMs
        = kLinkTimeouts.writeTotalMultiplier * bytes.size() + kLinkTimeouts.writeTotalConstant;
    say(device, step + " " + status("write", wrote) + " written=" + std::to_string(written)
                + " write_ms=" + fixed(writeMs) + " " + status("wait", waited)
                + " wait_ms=" + fixed(waitMs) + " line_ms=" + fixed(lineMs, 2)
                + " bound_ms=" + fixed(boundMs, 0) + " bytes=" + hex(bytes));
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

// What the driver itself says, on a raw descriptor, beside the port: the line status
// register's "transmitter empty" (TIOCSERGETLSR) right after a write and after tcdrain, and how
// long tcdrain takes. ftdi_sio answers the LSR from the last status packet the chip sent,
// while its tcdrain asks the chip; the 8250 reads the register.
void driverFacts(const std::string &device, const std::string &path)
{
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        say(device, "driver open=" + errnoName(errno));
        return;
    }
    termios tio {};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    cfsetspeed(&tio, B9600);
    tcsetattr(fd, TCSANOW, &tio);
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
    say(device, "busy " + status("same", same.status) + " " + otherLine + " " + lineStates(path));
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
void reopen(const std::string &device, const std::string &path, const std::string &step,
            uint8_t first)
{
    // The old node goes a moment after the loss is reported; the replug must not find it.
    double ms = 0;
    for (const auto start = Clock::now(); access(path.c_str(), F_OK) == 0 && msSince(start) < 5000;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    say(device, step + "-replug now");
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
    // Low latency is set at the open, before the first frame.
    DriverState during;
    const auto start = Clock::now();
    while (msSince(start) < 10000 && !(during = driverState(path)).lowLatency)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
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

void uart(const std::string &device, const std::string &path)
{
    auto port = openPort(device, path, "open");
    if (!port)
        return;
    send(*port, device, "send5", frame(5, 0x01));
    send(*port, device, "send64", frame(64, 0x10));
    say(device, "close begin");
    port->setDtr(true);
    port->setRts(true);
    const std::string raised = lineStates(path);
    port->close();
    say(device, "close done before=" + quoted(raised));
    secondOpener(device, path);
    lineDriver(device, path);
    rs485(device, path);
    driverFacts(device, path);
    if (device == "ttyS1") {
        signalStop(device, path, SIGTERM);
        signalStop(device, path, SIGKILL);
    }
}

void unplugIdle(const std::string &device, const std::string &path)
{
    auto port = openPort(device, path, "idle-open");
    if (!port)
        return;
    // A long read: the loss must end it, not its time-out.
    port->setTimeouts({ 0, 0, 10000, 20, 500 });
    say(device, "unplug idle now");
    afterLoss(*port, device, "idle");
    port->close();
    reopen(device, path, "idle", 0x20);
}

void unplugSending(const std::string &device, const std::string &path)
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
    const auto start = Clock::now();
    const PortStatus waited = port->waitTxEmpty();
    say(device, "sending-lost " + status("wait", waited) + " wait_ms=" + fixed(msSince(start))
                + " line_ms=" + fixed(lineMs, 0));
    afterLoss(*port, device, "sending");
    port->close();
    reopen(device, path, "sending", 0x50);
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
        unplugIdle("ttyUSB0", "/dev/ttyUSB0");
        unplugSending("ttyUSB0", "/dev/ttyUSB0");
    }
    say("all", "end");
    return 0;
}
