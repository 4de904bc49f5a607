/*
 * Runs the two-port line check from the command line. parse turns the arguments into
 * LineCheckOptions or one error line, and deviceOf resolves each side's device. runLineCheckCli
 * copies the options into a TwoPortConfig and runs TwoPortRun with progress on stderr and a stop
 * check. It then judges the results and writes the report to stdout or a file, with optional JSON
 * and JUnit files. wantsLineCheck tells the caller whether an argument list belongs to this mode.
 */
#include "cli/linecheck_cli.h"

#include "cli/cli_options.h"
#include "cli/linecheck_report.h"
#include "cli/output_access.h"
#include "cli/stop_signal.h"
#include "linecheck/two_port_run.h"
#include "link/device_names.h"
#include "log/local_time.h"
#include "platform/atomic_file.h"
#include "platform/ini_file.h"

#include <charconv>
#include <cmath>
#include <ctime>

namespace porvik::cli {

namespace {

// Index 0 of devices and ports is the sending side A, index 1 the receiving side B. Each side is
// named by a device or by a port number, where 0 means unset. budgetText reads a budget with bits
// 0 as line time, 2000 ms by default.
struct LineCheckOptions
{
    std::string devices[2];
    int ports[2] = { 0, 0 };
    std::string settingsFile;
    std::vector<unsigned> rates;
    bool sweep = false;
    bool bitsGiven = false, secondsGiven = false;
    unsigned baud = 9600;
    SweepBudget budget { 0, std::chrono::milliseconds(2000) };
    LinePattern pattern = LinePattern::Prbs15;
    uint64_t seed = 1;
    bool bothWays = false;
    bool lockstep = false;
    std::size_t turnaround = 0;
    LineCheckThresholds thresholds;
    std::string reportFile, jsonFile, junitFile;
};

// Succeeds only when from_chars consumes the whole text. An empty string, "12x", a value out of
// T's range and, for unsigned T, "-1" all fail.
template<typename T> bool wholeNumber(const std::string &text, T &value)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc {} && end == text.data() + text.size();
}

// strtod must consume the whole text and yield a finite value above zero, so "0", "inf" and "2s"
// are refused.
bool positiveNumber(const std::string &text, double &value)
{
    char *end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && end == text.c_str() + text.size() && std::isfinite(value) && value > 0;
}

// Returns an empty string when the options are good, else the first problem found. o is filled in
// as parsing goes.
std::string parse(const std::vector<std::string> &given, LineCheckOptions &o)
{
    // --name=value as --name value, as the link test's options take it.
    std::vector<std::string> args;
    for (const std::string &arg : given) {
        const std::size_t equals = arg.find('=');
        // Only arguments starting with "--" are split, at the first '='. So "--seed=0x=1" gives
        // "--seed" and "0x=1", while a bare value containing '=' stays whole.
        if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            args.push_back(arg.substr(0, equals));
            args.push_back(arg.substr(equals + 1));
        } else {
            args.push_back(arg);
        }
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &name = args[i];
        if (name == "--sweep") {
            o.sweep = true;
            continue;
        }
        if (name == "--both-ways") {
            o.bothWays = true;
            continue;
        }
        if (name == "--lockstep") {
            o.lockstep = true;
            continue;
        }
        // The three flags above take no value. Every other name consumes the next argument
        // whatever it looks like, so "--tx --rx" reads "--rx" as the device.
        if (i + 1 >= args.size())
            return name + ": needs a value";
        const std::string &value = args[++i];
        std::string error;
        double number = 0;
        if (name == "--tx" || name == "--rx") {
            o.devices[name == "--tx" ? 0 : 1] = value;
        } else if (name == "--tx-port" || name == "--rx-port") {
            int &port = o.ports[name == "--tx-port" ? 0 : 1];
            if (!wholeNumber(value, port) || port < 1 || port > 255)
                return name + ": give a port number from 1 to 255";
        } else if (name == "--settings") {
            o.settingsFile = value;
        } else if (name == "--baud") {
            if (!wholeNumber(value, o.baud) || o.baud < 50)
                return "--baud: give a rate such as 115200";
        } else if (name == "--rates") {
            const auto rates = parseRateList(value, error);
            if (!rates)
                return "--rates: " + error;
            o.rates = *rates;
        } else if (name == "--bits") {
            if (!wholeNumber(value, o.budget.bits) || o.budget.bits == 0)
                return "--bits: give the bits to check at each rate, such as 3000000";
            o.bitsGiven = true;
        } else if (name == "--seconds") {
            if (!positiveNumber(value, number))
                return "--seconds: give the line time at each rate, such as 2";
            // Seconds become whole milliseconds, truncated toward zero: 2.5 gives 2500 ms.
            o.budget.time = std::chrono::milliseconds(static_cast<int64_t>(number * 1000));
            o.secondsGiven = true;
        } else if (name == "--pattern") {
            const auto pattern = linePatternFromName(value);
            if (!pattern)
                return "--pattern: give prbs15, prbs7, 0x55, 0x00, 0xff or counting";
            o.pattern = *pattern;
        } else if (name == "--seed") {
            if (!wholeNumber(value, o.seed))
                return "--seed: give a whole number";
        } else if (name == "--turnaround") {
            if (!wholeNumber(value, o.turnaround) || o.turnaround == 0 || o.turnaround > 1'000'000)
                return "--turnaround: give the frames B answers at each rate, such as 100";
        } else if (name == "--max-ber") {
            if (!positiveNumber(value, number) || number >= 1)
                return "--max-ber: give a bit error rate such as 1e-6";
            o.thresholds.maxBer = number;
        } else if (name == "--min-rate") {
            unsigned rate = 0;
            if (!wholeNumber(value, rate) || rate == 0)
                return "--min-rate: give a rate such as 115200";
            o.thresholds.minRate = rate;
        } else if (name == "--report") {
            o.reportFile = value;
        } else if (name == "--json") {
            o.jsonFile = value;
        } else if (name == "--junit") {
            o.junitFile = value;
        } else {
            return name + ": not an option of the two-port check (see --help)";
        }
    }
    // Each side needs exactly one of a device name and a port number.
    for (int i = 0; i < 2; ++i) {
        const char *side = i == 0 ? "--tx" : "--rx";
        if (o.devices[i].empty() && o.ports[i] == 0)
            return std::string(side) + ": name the " + (i == 0 ? "sending" : "receiving")
                + " port (" + side + " DEVICE or " + side + "-port N)";
        if (!o.devices[i].empty() && o.ports[i] != 0)
            return std::string(side) + " and " + side + "-port: give one of them";
    }
    if (o.bitsGiven && o.secondsGiven)
        return "--bits and --seconds: give one of them";
    // Rates come from --rates first, then from --sweep's standard list, then from the single
    // --baud. So --baud is ignored when either of the others is given.
    if (o.rates.empty()) {
        if (o.sweep)
            o.rates.assign(standardSweepRates().begin(), standardSweepRates().end());
        else
            o.rates = { o.baud };
    }
    return {};
}

// A port number's device: the settings file's [Ports] entry, else the program's default.
std::string deviceOf(const LineCheckOptions &o, int side)
{
    if (!o.devices[side].empty())
        return o.devices[side];
    // Without --settings the port number maps straight to portDevicePath. With it, a missing or
    // empty [Ports] entry under comPortName's key falls back to defaultDevicePath.
    if (o.settingsFile.empty())
        return portDevicePath(o.ports[side]);
    const std::string mapped
        = IniFile(o.settingsFile).readString("Ports", comPortName(o.ports[side]), "");
    return mapped.empty() ? defaultDevicePath(o.ports[side]) : mapped;
}

std::string budgetText(const SweepBudget &budget)
{
    // A bit budget wins when set. Otherwise the milliseconds print with %.3g, so 2000 ms reads "2
    // s of line time per rate" and 2500 ms reads "2.5 s of line time per rate".
    if (budget.bits > 0)
        return std::to_string(budget.bits) + " bits per rate";
    char text[64];
    std::snprintf(text, sizeof text, "%.3g s of line time per rate",
                  static_cast<double>(budget.time.count()) / 1000.0);
    return text;
}

bool writeFile(const char *option, const std::string &path, const std::string &content,
               std::FILE *err)
{
    // The file is replaced through AtomicFile. On failure the message names the option and the
    // path, and the caller folds the false into its overall write result.
    if (AtomicFile(path).replace(content))
        return true;
    std::fprintf(err, "%s: %s: cannot write \"%s\"\n", kProgramName, option, path.c_str());
    return false;
}

} // namespace

bool wantsLineCheck(const std::vector<std::string> &args)
{
    for (const std::string &arg : args) {
        // With no '=' in the argument, find gives npos and the whole argument is kept, so both
        // "--tx" and "--tx=/dev/ttyS0" select the two-port check.
        const std::string name = arg.substr(0, arg.find('='));
        if (name == "--tx" || name == "--rx" || name == "--tx-port" || name == "--rx-port")
            return true;
    }
    return false;
}

std::string lineCheckUsageText()
{
    return "Two-port check (sends on one port, checks on another):\n"
           "  --tx DEVICE | --tx-port N   the sending port (A)\n"
           "  --rx DEVICE | --rx-port N   the receiving port (B); ports by number through\n"
           "                              --settings FILE's [Ports], as --port\n"
           "  --baud N                    one rate (default 9600), or\n"
           "  --sweep                     the standard rates 9600 to 921600, or\n"
           "  --rates LIST                the rates given, such as 9600,115200\n"
           "  --seconds S | --bits N      budget per rate (default 2 s of line time)\n"
           "  --pattern NAME              prbs15 (default), prbs7, 0x55, 0x00, 0xff, counting\n"
           "  --seed N                    where the PRBS starts (default 1)\n"
           "  --both-ways                 B then sends and A checks, at each rate\n"
           "  --lockstep                  each send waits until B has the one before (the\n"
           "                              line idles between sends)\n"
           "  --turnaround N              at each rate, N frames of 8 bytes that B answers,\n"
           "                              each answer timed at A (min, median, 99 %, max)\n"
           "  --max-ber X                 a rate passes when its 95 % bound is at most X\n"
           "  --min-rate N                fail when the highest passing rate is below N\n"
           "  --report FILE, --json FILE, --junit FILE\n";
}

int runLineCheckCli(const std::vector<std::string> &args, std::FILE *out, std::FILE *err)
{
    LineCheckOptions o;
    // A bad command line prints its one problem and exits with the usage status before any port is
    // opened.
    if (const std::string problem = parse(args, o); !problem.empty()) {
        std::fprintf(err, "%s: %s\n", kProgramName, problem.c_str());
        return kExitUsage;
    }
    TwoPortConfig config;
    for (int i = 0; i < 2; ++i)
        config.devices[i] = deviceOf(o, i);
    config.rates = o.rates;
    config.budget = o.budget;
    config.pattern = o.pattern;
    config.seed = o.seed;
    config.bothWays = o.bothWays;
    config.lockstep = o.lockstep;
    config.turnaroundFrames = o.turnaround;

    LineCheckSummary summary;
    summary.devices[0] = config.devices[0];
    summary.devices[1] = config.devices[1];
    summary.pattern = std::string(linePatternDescription(o.pattern));
    summary.seed = o.seed;
    summary.budget = budgetText(o.budget);
    {
        const std::time_t now = std::time(nullptr);
        std::tm parts = localCalendarTime(now);
        char text[64];
        // strftime returns the count written, which is 0 if the text did not fit, so the string
        // holds exactly what was formatted.
        summary.startedAt
            = std::string(text, std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts));
    }

    StopSignal stop;
    // On a terminal, each progress line returns to the start with '\r' and ends with spaces that
    // cover what a longer earlier line left. Elsewhere, each step prints its own line.
    const bool live = isTerminal(err);
    TwoPortRun run(config);
    const bool finished = run.run(
        [&](const SweepProgress &p) {
            // step counts from 0, hence step + 1: the first of five rates reads "(1 of 5)".
            std::fprintf(err, "%s%s: rate %u (%zu of %zu), %.0f s of line time left%s",
                         live ? "\r" : "", kProgramName, p.rate, p.step + 1, p.steps,
                         std::chrono::duration<double>(p.left).count(), live ? "   " : "\n");
            std::fflush(err);
        },
        [&] { return stop.requested(); });
    if (live)
        std::fprintf(err, "\n");

    // Results are judged even when the run ended early, so a partial sweep still gets a report.
    LineCheckJudgement judgement = judgeLineCheck(run.results(), o.thresholds, o.bothWays);
    if (!finished) {
        // An early end is an interrupt (130) when the stop check ended it. Otherwise it is a
        // device error (3) with the run's own reason. An empty signal name reads as "a stop".
        judgement.exitStatus = run.stopped() ? kExitInterrupted : kExitDevice;
        judgement.why = run.stopped()
            ? std::string("interrupted by ") + (*stop.signalName() ? stop.signalName() : "a stop")
            : run.error();
        // With no rate finished there is nothing to report. Only the reason is printed, and no
        // report, JSON or JUnit file is written.
        if (run.results().empty()) {
            std::fprintf(err, "%s: %s\n", kProgramName, judgement.why.c_str());
            return judgement.exitStatus;
        }
    }
    bool written = true;
    const std::string report = lineCheckReport(summary, run, judgement);
    if (o.reportFile.empty())
        written = std::fwrite(report.data(), 1, report.size(), out) == report.size()
            && std::fflush(out) == 0;
    else
        written = writeFile("--report", o.reportFile, report, err);
    if (!o.jsonFile.empty())
        written = writeFile("--json", o.jsonFile, lineCheckJson(summary, run, judgement), err)
            && written;
    if (!o.junitFile.empty())
        written = writeFile("--junit", o.junitFile,
                            lineCheckJunit(summary, run, judgement, o.thresholds), err)
            && written;
    // The verdict goes to stderr. stdout then carries only the report, when no --report file is
    // given.
    std::fprintf(err, "%s: %s%s%s\n", kProgramName,
                 judgement.exitStatus == kExitPassed ? "passed" : "failed",
                 judgement.why.empty() ? "" : ": ", judgement.why.c_str());
    // A failed write turns a pass (0) or a missed limit (1) into the usage status (2). A device
    // error (3) or an interrupt (130) keeps its own status.
    if (!written && judgement.exitStatus <= kExitThresholdMissed)
        return kExitUsage;
    return judgement.exitStatus;
}

} // namespace porvik::cli
