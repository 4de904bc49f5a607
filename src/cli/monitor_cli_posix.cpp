/*
 * Runs the bus monitor from a command line. It first checks the output paths, then resolves each
 * port's device and opens it in listen mode on its own LinkThread. A loop wakes every 5 ms, or
 * sooner on the shared wake event or the stop signal. Each pass pulls every thread's pending
 * events into the BusMonitor through PortEvents, polls finished frames, prints them and flushes
 * the capture. On a signal, the duration or the frame count, each link is cancelled, its driver
 * counts are read and it is closed. The monitor is then finished and the report and JSON are
 * written.
 */
#include "cli/monitor_cli.h"

#include "cli/monitor_options.h"
#include "cli/stop_signal.h"
#include "link/device_names.h"
#include "link/link_thread.h"
#include "link/serial_link.h"
#include "log/local_time.h"
#include "monitor/bus_monitor.h"
#include "monitor/monitor_report.h"
#include "monitor/read_resolution.h"
#include "platform/atomic_file.h"
#include "platform/ini_file.h"
#include "platform/thread_priority.h"
#include "platform/wake_event.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>

#include <unistd.h>

namespace porvik::cli {

namespace {

using Clock = std::chrono::steady_clock;

class ListenSettings final : public LinkSettings
{
public:
    ListenSettings(int port, int baud)
        : m_port(port)
        , m_baud(baud)
    {
    }
    int port() const override { return m_port; }
    int baud() const override { return m_baud; }
    // Every send option reads as off for a listener.
    bool option(SendOption) const override { return false; }
    // Low latency for the finest timing the adapter gives; never the RS-485 mode.
    LineDriverSettings lineDriver() const override
    {
        LineDriverSettings s;
        s.lowLatency = true;
        return s;
    }

private:
    int m_port;
    int m_baud;
};

// What one port's link tells, on the monitor's thread (LinkThread::deliver).
class PortEvents final : public LinkEvents
{
public:
    PortEvents(int index, BusMonitor &monitor, std::FILE *err)
        : m_index(index)
        , m_monitor(monitor)
        , m_err(err)
    {
    }
    // Bytes go to the monitor under this port's index, so frames from different ports stay apart.
    void received(const ShortString &bytes, const ReceiveStamp &stamp) override
    {
        m_monitor.received(m_index, bytes, stamp);
    }
    void openFailed(int, const std::string &reason) override { openFailure = reason; }
    void deviceLost(int, const std::string &device, const std::string &reason) override
    {
        const std::string why = reason.empty() ? device + ": gone" : reason;
        // The loss is stamped with the monitor thread's clock at delivery time.
        m_monitor.portLost(m_index, Clock::now(), "device lost: " + why);
        // A reopen restarts the driver's count, so the counts of the lost open are banked in
        // countsBefore and cleared; the final total is countsBefore plus the last counts of the
        // current open.
        countsBefore += countsSinceOpen;
        countsSinceOpen = {};
        // The port letter comes from the index: index 0 is port A, 1 is port B.
        say("port " + std::string(1, char('A' + m_index)) + " lost (" + why
            + "); listening again when it returns");
    }
    void deviceBack(int, const std::string &device) override
    {
        say("port " + std::string(1, char('A' + m_index)) + " back: " + device);
    }
    // Kept so readResolution can use what the driver took at open.
    void lineDriverSet(int, const LineDriverState &state) override { lineDriver = state; }
    void lineErrorsCounted(int, const LineErrorCounts &sinceOpen) override
    {
        // Each report replaces the last, as the driver's figures are running totals since the open
        // rather than increments.
        countsSinceOpen = sinceOpen;
    }

    std::string openFailure;
    LineDriverState lineDriver;
    // The driver's counts over the run: those of earlier opens, and the latest told since the
    // current one (a reopen after a loss starts the driver's count afresh).
    LineErrorCounts countsBefore;
    LineErrorCounts countsSinceOpen;
    // Whether the driver gave counts at all; without them the report carries no driver counts for
    // this port.
    bool countsKept = false;

private:
    void say(const std::string &line)
    {
        std::fprintf(m_err, "%s: %s\n", kMonitorProgramName, line.c_str());
    }
    int m_index;
    BusMonitor &m_monitor;
    std::FILE *m_err;
};

// One listening port: its settings, link, thread and watcher.
struct Listener
{
    // Members are built in declaration order: settings before the link that is given them, and the
    // link before the thread built on it. The open callback reaches device and openStatus through
    // this, and listeners are held by unique_ptr, so the object never moves.
    Listener(int index, int portNumber, const std::string &path, int baud, BusMonitor &monitor,
             std::FILE *err)
        : device(path)
        , settings(portNumber, baud)
        , link(settings,
               [this](int) {
                   // Listen mode, so the port is only read.
                   OpenResult result = openSerialPort(device, PortMode::Listen);
                   result.device = device;
                   openStatus = result.status;
                   return result;
               })
        , thread(link)
        , events(index, monitor, err)
    {
        link.setShowErrors(false);
    }
    std::string device;
    ListenSettings settings;
    PortStatus openStatus;
    SerialLink link;
    LinkThread thread;
    PortEvents events;
};

std::string localTime(const char *format)
{
    const std::tm parts = localCalendarTime(std::time(nullptr));
    char text[64];
    // strftime returns 0 when the text does not fit the 64 bytes, which gives an empty string.
    return std::string(text, std::strftime(text, sizeof text, format, &parts));
}

std::string devicePathOf(const MonitorOptions &o, std::size_t i)
{
    // --device names win. Otherwise a port number is mapped through the [Ports] section of the
    // settings file, and an empty entry falls back to defaultDevicePath.
    if (!o.devices.empty())
        return o.devices[i];
    const int port = o.ports[i];
    if (o.settingsFile.empty())
        return portDevicePath(port);
    const std::string mapped = IniFile(o.settingsFile).readString("Ports", comPortName(port), "");
    return mapped.empty() ? defaultDevicePath(port) : mapped;
}

// Checked before listening, so a long run does not end in a report it cannot write.
std::string outputProblem(const char *option, const std::string &path)
{
    // "-" means standard output, so there is nothing to check.
    if (path.empty() || path == "-")
        return {};
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
        return std::string(option) + ": \"" + path + "\" is a folder; give a file name";
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (folder.empty())
        folder = ".";
    // The folder must be writable, since the file may not exist yet. A path with no folder part is
    // checked against the working folder.
    if (::access(folder.c_str(), W_OK) != 0)
        return std::string(option) + ": cannot write to \"" + path + "\" (" + std::strerror(errno)
            + ")";
    return {};
}

bool writeFile(const char *option, const std::string &path, const std::string &content,
               std::FILE *err)
{
    // errno is cleared so a leftover value from an earlier call is not reported; if it is still
    // zero after a failure, a general reason is printed instead.
    errno = 0;
    if (AtomicFile(path).replace(content))
        return true;
    std::fprintf(err, "%s: %s: cannot write \"%s\" (%s)\n", kMonitorProgramName, option,
                 path.c_str(), errno ? std::strerror(errno) : "the write did not complete");
    return false;
}

// The live figures on err: rewritten in place on a terminal, a line every 5 s elsewhere.
class MonitorProgress
{
public:
    MonitorProgress(std::FILE *err, bool terminal)
        : m_err(err)
        , m_terminal(terminal)
        , m_next(Clock::now())
    {
    }
    void update(const BusMonitor &monitor, Clock::time_point now)
    {
        // Rate-limited: at most one update per 250 ms on a terminal, or per 5 s elsewhere.
        if (now < m_next)
            return;
        m_next = now + (m_terminal ? std::chrono::milliseconds(250) : std::chrono::seconds(5));
        std::uint64_t requests = 0, noAnswer = 0, crcBad = 0;
        // The request, no-answer and CRC figures are summed over every address the Modbus decoder
        // has seen.
        for (const AddressStats &s : monitor.modbus().stats()) {
            requests += s.requests;
            noAnswer += s.noAnswer;
            crcBad += s.crcBad;
        }
        // On a terminal "\r" returns to the line start, and the trailing spaces cover what a
        // longer earlier line left behind; elsewhere each update is a line of its own.
        std::fprintf(m_err, "%s%llu frames, %llu requests, %llu without answer, %llu CRC bad%s",
                     m_terminal ? "\r" : "", (unsigned long long)monitor.counts().frames,
                     (unsigned long long)requests, (unsigned long long)noAnswer,
                     (unsigned long long)crcBad, m_terminal ? "   " : "\n");
        std::fflush(m_err);
        // Set only on a terminal, so finish adds a newline only when a line is left open.
        m_live = m_terminal;
    }
    void finish()
    {
        if (m_live)
            std::fputc('\n', m_err);
        m_live = false;
    }

private:
    std::FILE *m_err;
    bool m_terminal;
    Clock::time_point m_next;
    bool m_live = false;
};

int usage(std::FILE *err, const std::string &problem)
{
    std::fprintf(err, "%s: %s\n", kMonitorProgramName, problem.c_str());
    return kMonitorUsage;
}

} // namespace

int runMonitorCli(const std::vector<std::string> &args, std::FILE *out, std::FILE *err)
{
    const ParsedMonitorCommandLine parsed = parseMonitorCommandLine(args);
    if (!parsed.error.empty())
        return usage(err, parsed.error);
    const MonitorOptions &o = parsed.options;
    if (o.help) {
        const std::string text = monitorUsageText();
        std::fwrite(text.data(), 1, text.size(), out);
        // Help counts as done only if it reaches standard output.
        return std::fflush(out) == 0 ? kMonitorDone : kMonitorOutputFailed;
    }
    // All output paths are checked before any port is opened.
    for (const auto &[option, path] :
         { std::pair { "--report", o.reportFile }, std::pair { "--json", o.jsonFile },
           std::pair { "--pcap", o.pcap } }) {
        if (const std::string problem = outputProblem(option, path); !problem.empty())
            return usage(err, problem);
    }
    std::vector<std::string> devices;
    for (std::size_t i = 0; i < std::size_t(o.portCount()); ++i) {
        devices.push_back(devicePathOf(o, i));
        if (devices.back() == "loop://")
            return usage(err, "--device: the loopback device has no bus to listen to");
    }

    StopSignal stop;
    MonitorConfig config;
    config.ports = o.portCount();
    config.baud = o.baud;
    config.requestPort = o.requestPort;
    config.cutByModbusLength = o.cutByLength;
    // Milliseconds to nanoseconds, truncated: 1.5 ms gives 1,500,000 ns.
    config.answerTimeout = std::chrono::nanoseconds(std::int64_t(o.answerTimeoutMs * 1e6));
    BusMonitor monitor(config);

    // The capture owns standard output when it streams there; the frame lines then stay off
    // it and the report goes to err.
    const bool captureToStdout = o.pcap == "-";
    // With no line sink, show still drains the entries but prints nothing.
    std::FILE *lines = captureToStdout || o.quiet ? nullptr : out;
    CaptureWriter capture;
    if (!o.pcap.empty()) {
        CaptureSettings cs;
        cs.path = o.pcap;
        cs.format = o.pcapFormat;
        cs.ringBytes = o.ringBytes;
        cs.ringFiles = o.ringFiles;
        cs.portNames = devices;
        cs.application = kMonitorProgramName;
        // A capture that cannot open ends the run before any port is opened.
        if (!capture.open(cs)) {
            std::fprintf(err, "%s: --pcap: %s\n", kMonitorProgramName, capture.error().c_str());
            return kMonitorOutputFailed;
        }
        monitor.setCapture(&capture);
    }

    WakeEvent wake;
    std::vector<std::unique_ptr<Listener>> listeners;
    MonitorReportInfo info;
    info.baud = o.baud;
    info.devices = devices;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        // With --device names, ports are numbered 1, 2, … by position.
        const int portNumber = o.ports.empty() ? int(i) + 1 : o.ports[i];
        auto l = std::make_unique<Listener>(int(i), portNumber, devices[i], o.baud, monitor, err);
        l->thread.addEvents(&l->events);
        // A thread with news raises the shared wake event, so the main loop's wait ends at once
        // instead of at the tick.
        l->thread.setNotify([&wake](bool) { wake.raise(); });
        l->thread.start();
        bool opened = false;
        bool kept = false;
        // The open runs on the link's thread, and opened and kept are read as soon as call
        // returns. kept records whether the driver can give line error counts at all.
        l->thread.call([&opened, &kept](SerialLink &link) {
            opened = link.openPort();
            LineErrorCounts atOpen;
            kept = opened && link.countsSinceOpen(atOpen);
        });
        l->events.countsKept = kept;
        if (!opened) {
            const std::string reason
                = l->events.openFailure.empty() ? l->openStatus.text : l->events.openFailure;
            std::fprintf(err, "%s: cannot open the device: %s\n", kMonitorProgramName,
                         reason.c_str());
            return kMonitorDevice;
        }
        // The reads are stamped on the link's thread: at real-time priority, a busy machine
        // delays them (and so the frames' times) the least.
        bool realTime = false;
        // The priority is raised from within the link's thread, so it applies to that thread,
        // where reads are stamped.
        l->thread.call([&realTime](SerialLink &) { realTime = systemThreadPriority().raise(); });
        if (!realTime)
            std::fprintf(err,
                         "%s: port %c reads at normal priority (real-time priority not "
                         "allowed); on a busy machine frame times may come late\n",
                         kMonitorProgramName, char('A' + i));
        // The resolution depends on the line driver state reported at open and on the baud rate.
        const ReadResolution resolution = readResolution(l->events.lineDriver, o.baud);
        std::fprintf(err, "%s: listening on %s (port %c) at %d baud; %s\n", kMonitorProgramName,
                     devices[i].c_str(), char('A' + i), o.baud, resolution.text.c_str());
        // With several ports, each port's text is prefixed and the parts are joined by "; ", as in
        // "port A: …; port B: …".
        info.resolution += (info.resolution.empty() ? "" : "; ")
            + std::string(devices.size() > 1 ? std::string("port ") + char('A' + i) + ": " : "")
            + resolution.text;
        // The run counts as coarse if any port's timing is coarse.
        info.coarse = info.coarse || resolution.coarse;
        listeners.push_back(std::move(l));
    }
    std::fflush(err);

    info.startedAt = localTime("%Y-%m-%d %H:%M:%S");
    const Clock::time_point start = Clock::now();
    // A fractional duration is kept: 2.5 ends the run 2.5 s after start.
    const std::optional<Clock::time_point> end = o.durationS
        ? std::optional(start
                        + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(*o.durationS)))
        : std::nullopt;
    MonitorProgress progress(err, ::isatty(::fileno(err)) == 1);
    std::vector<MonitoredFrame> entries;
    bool lineFailed = false;
    // A short write marks lineFailed, which makes the exit an output failure; the entries are
    // cleared either way.
    const auto show = [&] {
        for (const MonitoredFrame &e : entries) {
            if (!lines)
                continue;
            const std::string line = monitoredFrameLine(e, start) + "\n";
            if (std::fwrite(line.data(), 1, line.size(), lines) != line.size())
                lineFailed = true;
        }
        if (lines)
            std::fflush(lines);
        entries.clear();
    };
    bool captureFailureTold = false;
    // Often enough that a frame is handed on soon after the gap that ends it.
    const auto tick = std::chrono::milliseconds(5);
    while (!stop.requested()) {
        const Clock::time_point now = Clock::now();
        if (end && now >= *end)
            break;
        // Checked once per pass, so the count can end a little above the limit after a poll that
        // finished several frames.
        if (o.maxFrames && monitor.counts().frames >= *o.maxFrames)
            break;
        const int fds[2] = { wake.handle(), stop.handle() };
        Readiness ready[2];
        waitReadable(fds, ready, 2, tick);
        // Cleared before delivery, so a thread that raises during delivery leaves the event set
        // and the next wait returns at once.
        wake.clear();
        // Taken before the chunks are handed over: none read after it is handed over unseen.
        const Clock::time_point polled = Clock::now();
        for (auto &l : listeners)
            l->thread.deliver();
        monitor.poll(polled, entries);
        show();
        // A full disk stops the capture at once, and says so; the monitoring goes on.
        if (!capture.flush() && !captureFailureTold) {
            // The progress line is ended first, so the message starts on a line of its own;
            // captureFailureTold keeps it to a single telling.
            progress.finish();
            std::fprintf(err, "%s: --pcap: %s; monitoring goes on\n", kMonitorProgramName,
                         capture.error().c_str());
            captureFailureTold = true;
        }
        progress.update(monitor, Clock::now());
    }
    for (auto &l : listeners) {
        // Each thread is cancelled before the final call, which then reads the counts and closes
        // the port on that thread.
        l->thread.cancel();
        // The counts at the very end, also of errors after the last bytes read.
        l->thread.call([&l](SerialLink &link) {
            LineErrorCounts counts;
            if (link.countsSinceOpen(counts)) {
                l->events.countsSinceOpen = counts;
                l->events.countsKept = true;
            }
            link.closePort();
        });
        LineErrorCounts total = l->events.countsBefore;
        total += l->events.countsSinceOpen;
        // An empty entry marks a port whose driver never gave counts.
        info.driverCounts.push_back(l->events.countsKept ? std::optional(total) : std::nullopt);
    }
    // Frames still pending are finished and shown before the capture closes, so they reach it too.
    monitor.finish(entries);
    show();
    capture.close();
    progress.finish();

    info.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // A signal is named first; if the end time has passed it was the duration, and the remaining
    // case is the frame limit.
    info.endedBy = stop.requested()   ? std::string("signal ") + stop.signalName()
        : end && Clock::now() >= *end ? "duration"
                                      : "frame count";
    if (o.pcap == "-")
        info.captureFiles = { "standard output" };
    else if (!o.pcap.empty())
        info.captureFiles = capture.files();
    info.captureError = capture.error();
    // Told here only if the loop has not told it already.
    if (capture.failed() && !captureFailureTold)
        std::fprintf(err, "%s: --pcap: %s\n", kMonitorProgramName, capture.error().c_str());

    // A capture failure or a failed frame line already counts as unwritten.
    bool written = !capture.failed() && !lineFailed;
    const std::string report = monitorReportText(monitor, info);
    if (!o.reportFile.empty()) {
        written = writeFile("--report", o.reportFile, report, err) && written;
    } else {
        // When the capture holds standard output, the report goes to err.
        std::FILE *to = captureToStdout ? err : out;
        written = std::fwrite(report.data(), 1, report.size(), to) == report.size()
            && std::fflush(to) == 0 && written;
    }
    if (!o.jsonFile.empty())
        written = writeFile("--json", o.jsonFile, monitorReportJson(monitor, info), err) && written;
    // A signal gives the interrupted status even when outputs failed.
    if (stop.requested())
        return kMonitorInterrupted;
    return written ? kMonitorDone : kMonitorOutputFailed;
}

} // namespace porvik::cli
