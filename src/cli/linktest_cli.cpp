#include "cli/linktest_cli.h"

#include "cli/cli_options.h"
#include "cli/junit_report.h"
#include "cli/linecheck_cli.h"
#include "cli/output_access.h"
#include "cli/progress_line.h"
#include "cli/stop_signal.h"
#include "cli/thresholds.h"
#include "link/device_names.h"
#include "link/line_driver_settings.h"
#include "link/link_host.h"
#include "link/serial_link.h"
#include "linktest/link_frame_sender.h"
#include "linktest/link_test_json.h"
#include "linktest/link_test_report.h"
#include "linktest/link_test_run.h"
#include "log/local_time.h"
#include "platform/atomic_file.h"
#include "platform/dialogs.h"
#include "platform/exe_path.h"
#include "platform/ini_file.h"
#include "platform/wake_event.h"
#include "values/settings.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace porvik::cli {

namespace {

class CliLinkSettings final : public LinkSettings
{
public:
    CliLinkSettings(const CliOptions &options, LineDriverSettings lineDriver)
        : m_options(options)
        , m_lineDriver(std::move(lineDriver))
    {
    }
    int port() const override { return m_options.port; }
    int baud() const override { return m_options.baud; }
    bool option(SendOption option) const override { return m_options.options[int(option)]; }
    LineDriverSettings lineDriver() const override { return m_lineDriver; }

private:
    const CliOptions &m_options;
    LineDriverSettings m_lineDriver;
};

// Nobody is there to answer a box: the link's few boxes become the one line printed here.
class SilentDialogs final : public Dialogs
{
public:
    SilentDialogs() { setDialogs(this); }
    ~SilentDialogs() override { setDialogs(nullptr); }
    SilentDialogs(const SilentDialogs &) = delete;
    SilentDialogs &operator=(const SilentDialogs &) = delete;

    BoxAnswer warningAbortRetry(const std::string &) override { return BoxAnswer::Abort; }
    void errorBox(const std::string &) override { }
};

class RunEvents final : public LinkEvents
{
public:
    explicit RunEvents(std::FILE *err)
        : m_err(err)
    {
    }
    void openFailed(int, const std::string &reason) override { openFailure = reason; }
    void deviceLost(int, const std::string &device, const std::string &reason) override
    {
        lostReason = reason.empty() ? device + ": gone" : reason;
    }
    void priorityRefused(const std::string &reason) override
    {
        std::fprintf(m_err, "%s: --priority: %s\n", kProgramName, reason.c_str());
    }
    // What the driver took of the port's line driver settings, as the window's session log
    // says it.
    void lineDriverSet(int port, const LineDriverState &state) override
    {
        const std::string com = comPortName(port);
        for (const std::string &problem : state.settingProblems)
            say(com + " line driver setting: " + problem);
        if (state.kernelModeWanted)
            say(com + " " + state.kernelModeText);
        if (!state.lowLatencyText.empty())
            say(com + " " + state.lowLatencyText);
        else if (state.lowLatencyOn)
            say(com + " low latency set");
    }

    std::string openFailure;
    std::string lostReason;

private:
    void say(const std::string &line) { std::fprintf(m_err, "%s: %s\n", kProgramName, line.c_str()); }

    std::FILE *m_err;
};

std::string localTime(const char *format)
{
    const std::time_t now = std::time(nullptr);
    std::tm parts = localCalendarTime(now);
    char text[64];
    return std::string(text, std::strftime(text, sizeof text, format, &parts));
}

// Something there that is neither a file nor a folder: it cannot be renamed over.
bool writtenInPlace(const std::string &path)
{
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    return !error && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)
        && !std::filesystem::is_directory(status);
}

// Checked before the run, so a long run does not end in a report that cannot be written.
std::string outputProblem(const char *option, const std::string &path)
{
    if (path.empty())
        return {};
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
        return std::string(option) + ": \"" + path + "\" is a folder; give a file name";
    // A device or a FIFO (/dev/stdout, a pipe to a collector) is written in place; a file is
    // replaced by a rename, which needs its folder.
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (folder.empty())
        folder = ".";
    const bool inPlace = writtenInPlace(path);
    if (const std::string reason = writeProblem(inPlace ? path : folder); !reason.empty())
        return std::string(option) + ": cannot write to \"" + path + "\" (" + reason
            + "); give a file in a folder you may write to";
    return {};
}

struct DeviceChoice
{
    std::string path;
    std::string problem; // a usage problem
    std::string settingsFile; // where the port number was looked up; empty for --device
};

DeviceChoice chooseDevice(const CliOptions &o)
{
    if (!o.device.empty())
        return { o.device, {}, {} };
    if (o.settingsFile.empty()) {
        // The window's settings file: porvik.ini in the working folder, else beside the
        // program, which is installed beside porvik, else in the user's settings folder.
        const auto self = std::filesystem::path(executablePath());
        setExecutablePath((self.parent_path() / "porvik").string());
        const std::string settings = settingsFilePath("");
        const std::string path = portDevicePath(o.port);
        setExecutablePath({});
        return { path, {}, settings };
    }
    std::string content;
    if (AtomicFile(o.settingsFile).read(content) != AtomicFile::ReadResult::Ok)
        return { {},
                 "--settings: cannot read \"" + o.settingsFile
                     + "\"; give a settings file "
                       "such as porvik.ini",
                 {} };
    const std::string mapped = IniFile(o.settingsFile).readString("Ports", comPortName(o.port), "");
    return { mapped.empty() ? defaultDevicePath(o.port) : mapped, {}, o.settingsFile };
}

LinkSettingsSummary summaryOf(const CliOptions &o, const std::string &device)
{
    LinkSettingsSummary s;
    s.port = o.port;
    s.device = device;
    s.baud = o.baud;
    s.setDtrBefore = o.options[int(SendOption::SetDTR)];
    s.setRtsBefore = o.options[int(SendOption::SetRTS)];
    s.clearDtrAfter = o.options[int(SendOption::ClearDTR)];
    s.clearRtsAfter = o.options[int(SendOption::ClearRTS)];
    s.setPriority = o.options[int(SendOption::SetPrio)];
    s.waitTxEmpty = o.options[int(SendOption::WaitTXEmpty)];
    s.waitSendChars = o.options[int(SendOption::WaitSame)];
    return s;
}

std::string limitText(const ThresholdCheck &check)
{
    if (check.name == "max-fer")
        return fixedText(check.limit, 3) + " %";
    if (check.name == "max-rtt-p99")
        return fixedText(check.limit, 3) + " ms";
    return fixedText(check.limit, 0) + " frames";
}

// What the text report adds for the command line: how the run was judged.
std::string resultSection(const LinkTestJudgement &judgement, const std::string &why)
{
    std::string r = "\nResult\n";
    r += "  Outcome: " + judgement.outcome + " (exit status " + std::to_string(judgement.exitStatus)
        + ")\n";
    if (!why.empty())
        r += "  Why: " + why + "\n";
    for (const ThresholdCheck &check : judgement.checks) {
        r += "  --" + check.name + " " + limitText(check) + ": ";
        r += check.passed ? "met" : "missed";
        r += "\n";
    }
    return r;
}

// Every byte, then flushed: a full disk or a closed pipe shows at the latest in the flush.
bool writeWhole(std::FILE *file, const std::string &content)
{
    return std::fwrite(content.data(), 1, content.size(), file) == content.size()
        && std::fflush(file) == 0;
}

// errno as the failed call left it; a call that failed without setting it gets a reason.
std::string failureText(int error)
{
    return error != 0 ? std::strerror(error) : "the write did not complete";
}

bool writeInPlace(const std::string &path, const std::string &content)
{
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool whole = writeWhole(file, content);
    const int error = errno;
    const bool closed = std::fclose(file) == 0;
    if (!whole)
        errno = error;
    return whole && closed;
}

bool writeOutput(const char *option, const std::string &path, const std::string &content,
                 std::FILE *err)
{
    // errno from earlier calls (isatty's ENOTTY) must not pass for the reason of this one.
    errno = 0;
    if (writtenInPlace(path) ? writeInPlace(path, content) : AtomicFile(path).replace(content))
        return true;
    std::fprintf(err, "%s: %s: cannot write \"%s\" (%s)\n", kProgramName, option, path.c_str(),
                 failureText(errno).c_str());
    return false;
}

bool writeStandardOutput(std::FILE *out, const std::string &content, std::FILE *err)
{
    errno = 0;
    if (writeWhole(out, content))
        return true;
    std::fprintf(err, "%s: cannot write the report to standard output (%s)\n", kProgramName,
                 failureText(errno).c_str());
    return false;
}

int usage(std::FILE *err, const std::string &problem)
{
    std::fprintf(err, "%s: %s\n", kProgramName, problem.c_str());
    return kExitUsage;
}

} // namespace

int runLinkTestCli(const std::vector<std::string> &args, std::FILE *out, std::FILE *err)
{
    if (wantsLineCheck(args))
        return runLineCheckCli(args, out, err);
    const ParsedCommandLine parsed = parseCommandLine(args);
    if (!parsed.error.empty())
        return usage(err, parsed.error);
    const CliOptions &o = parsed.options;
    if (o.help) {
        errno = 0;
        if (!writeWhole(out, usageText() + "\n" + lineCheckUsageText()))
            return usage(err, std::string("cannot write the help to standard output (")
                             + failureText(errno) + ")");
        return kExitPassed;
    }
    if (const std::string problem = configProblem(o.config); !problem.empty())
        return usage(err, "--payload: " + problem);
    for (const auto &[option, path] :
         { std::pair { "--report", o.reportFile }, std::pair { "--json", o.jsonFile },
           std::pair { "--junit", o.junitFile } }) {
        if (const std::string problem = outputProblem(option, path); !problem.empty())
            return usage(err, problem);
    }
    const DeviceChoice device = chooseDevice(o);
    if (!device.problem.empty())
        return usage(err, device.problem);

    SilentDialogs boxes;
    StopSignal stop;
    // A port named by number takes its line driver settings (kernel RS-485 mode, low latency)
    // from the settings file's [RS485-COMn], as the window does; the port's close puts the
    // driver's own back, also after a stop by signal.
    CliLinkSettings settings(o, device.settingsFile.empty()
                                 ? LineDriverSettings {}
                                 : readLineDriverSettings(IniFile(device.settingsFile), o.port));
    RunEvents events(err);
    PortStatus openStatus;
    SerialLink link(settings, [&](int) {
        OpenResult result = openDevice(device.path);
        result.device = device.path;
        openStatus = result.status;
        return result;
    });
    link.setShowErrors(false);
    link.setEvents(&events);
    link.setWakeHandle(stop.handle());
    if (!link.openPort()) {
        const char *option = o.device.empty() ? "--port" : "--device";
        if (openStatus.error == PortError::NotSerial)
            return usage(err,
                         std::string(option) + ": \"" + device.path
                             + "\" is not a serial device; give a tty such as /dev/ttyUSB0, "
                               "a /dev/serial/by-id/ name, or loop://");
        const std::string reason
            = events.openFailure.empty() ? openStatus.text : events.openFailure;
        std::fprintf(err, "%s: cannot open the device: %s\n", kProgramName, reason.c_str());
        return kExitDevice;
    }
    const bool echo = o.options[int(SendOption::WaitSame)];
    if (!echo)
        std::fprintf(err,
                     "%s: without --echo no echo is read back: frames are sent but not "
                     "verified\n",
                     kProgramName);

    const std::string startedAt = localTime("%Y-%m-%d %H:%M:%S");
    const std::string timestamp = localTime("%Y-%m-%dT%H:%M:%S");
    DirectLinkHost host(link);
    LinkFrameSender sender(host);
    LinkTestRun run(o.config, sender);
    ProgressLine progress(err, isTerminal(err), ProgressLine::Clock::now());
    while (!stop.requested() && run.step()) {
        progress.update(run, ProgressLine::Clock::now());
        const auto delay = run.nextDelay();
        if (delay.count() > 0) {
            // The pause ends at once on Ctrl+C, as the port's waits do.
            const int fd = stop.handle();
            Readiness ready;
            waitReadable(&fd, &ready, 1, delay);
        }
    }
    // A signal between frames; one during a frame has already ended the run as stopped.
    if (stop.requested())
        run.stop();
    progress.finish();
    link.closePort();

    const LinkTestFigures figures = run.figures();
    const LinkTestJudgement judgement
        = judgeRun(run.stopReason(), figures, effectiveThresholds(o.thresholds, echo));
    std::string why;
    if (judgement.exitStatus == kExitThresholdMissed)
        why = missedText(judgement);
    else if (judgement.exitStatus == kExitDevice)
        why = events.lostReason.empty() ? std::string("the port closed under the run")
                                        : "device lost: " + events.lostReason;
    else if (judgement.exitStatus == kExitInterrupted)
        why = std::string("interrupted by ") + (*stop.signalName() ? stop.signalName() : "a stop")
            + " after " + std::to_string(figures.framesSent) + " frames";

    const LinkSettingsSummary summary = summaryOf(o, device.path);
    const std::string summaryLine = linkTestSummary(summary, run);
    bool written = true;
    const std::string report
        = linkTestReport(summary, run, startedAt) + resultSection(judgement, why);
    if (o.reportFile.empty())
        written = writeStandardOutput(out, report, err);
    else
        written = writeOutput("--report", o.reportFile, report, err);
    if (!o.jsonFile.empty())
        written = writeOutput("--json", o.jsonFile,
                              linkTestJson(summary, run, startedAt, judgement), err)
            && written;
    if (!o.junitFile.empty()) {
        const JunitInputs inputs { "link test on " + device.path + " at " + std::to_string(o.baud)
                                       + " baud",
                                   timestamp, why, summaryLine };
        written = writeOutput("--junit", o.junitFile, junitReport(inputs, figures, judgement), err)
            && written;
    }

    // A result nobody can read back is no pass; a worse outcome keeps its own status.
    const bool unwritten = !written && judgement.exitStatus <= kExitThresholdMissed;
    std::fprintf(err, "%s: %s: %s%s\n", kProgramName, judgement.outcome.c_str(),
                 why.empty() ? summaryLine.c_str() : why.c_str(),
                 unwritten ? "; not all results were written (exit status 2)" : "");
    return unwritten ? kExitUsage : judgement.exitStatus;
}

} // namespace porvik::cli
