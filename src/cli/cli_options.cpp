/*
 * Turns the link test's command-line arguments into CliOptions, or into an error text.
 * parseCommandLine walks the arguments in order: --help ends the walk, flags set appendCrc or a
 * bit in the send options, and every other option looks up a parser in valueOptions that checks
 * its value and writes it into the options. Value checks report through fail, while other rules
 * throw UsageProblem directly, and parseCommandLine catches it and returns its text. checkTogether
 * runs last, on the whole set, for the rules that involve more than one option.
 */
#include "cli/cli_options.h"

#include "cli/usage_problem.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <functional>
#include <map>

namespace porvik::cli {

namespace {

// A short name for failUsage, used by every value check below.
constexpr auto fail = failUsage;

template<typename Number> bool wholeNumber(const std::string &text, Number &value)
{
    const char *end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, value);
    // Accepts only text that is a number in full: from_chars stops at the first character that is
    // not a digit, so "12ms" leaves ptr short of end and fails. A value out of Number's range
    // gives an error, and neither a leading plus nor a minus on an unsigned type is accepted.
    return error == std::errc() && ptr == end && !text.empty();
}

bool realNumber(const std::string &text, double &value)
{
    const char *end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, value);
    // Also refuses inf and nan, which from_chars parses as numbers.
    return error == std::errc() && ptr == end && !text.empty() && std::isfinite(value);
}

uint64_t frameCount(const std::string &option, const std::string &value, uint64_t min)
{
    uint64_t n = 0;
    if (!wholeNumber(value, n) || n < min)
        fail(option, value, "a frame count",
             "give a whole number of at least " + std::to_string(min));
    return n;
}

// A run's count: its time left must stay countable (kMaxFrameCount).
uint64_t runFrameCount(const std::string &option, const std::string &value)
{
    uint64_t n = 0;
    if (!wholeNumber(value, n) || n < 1 || n > kMaxFrameCount)
        fail(option, value, "a frame count",
             "give a whole number from 1 to " + std::to_string(kMaxFrameCount));
    return n;
}

// Parses into int, so a value beyond int's range already fails in wholeNumber, before the min and
// max test.
int intIn(const std::string &option, const std::string &value, int min, int max, const char *what)
{
    int n = 0;
    if (!wholeNumber(value, n) || n < min || n > max)
        fail(option, value, what,
             "give a whole number from " + std::to_string(min) + " to " + std::to_string(max));
    return n;
}

// given is the whole payload argument, quoted in the error, while text is only the length part
// being checked.
std::size_t frameLength(const std::string &option, const std::string &given, const std::string &text)
{
    std::size_t n = 0;
    if (!wholeNumber(text, n) || n < 1 || n > kMaxFrameBytes)
        fail(option, given, "a payload", "a frame length is 1 to 255 bytes, e.g. counting:16");
    return n;
}

void parsePayload(const std::string &option, const std::string &given, LinkTestConfig &config)
{
    // Everything before the first colon names the kind, and rest keeps any further colons, which
    // random uses for its seed: random:16:42 gives length 16 and seed 42.
    const std::size_t colon = given.find(':');
    const std::string kind = given.substr(0, colon);
    const std::string rest = colon == std::string::npos ? std::string() : given.substr(colon + 1);
    const std::string accepted = "give counting:N, random:N[:SEED], hex:\"01 03 ...\" or text:...";
    // A bare word such as counting has no length, so it is refused before its kind is looked at.
    if (colon == std::string::npos)
        fail(option, given, "a payload", accepted);

    if (kind == "counting") {
        config.payload = PayloadKind::Counting;
        config.length = frameLength(option, given, rest);
    } else if (kind == "random") {
        config.payload = PayloadKind::Random;
        // Without a second colon, substr(0, npos) takes all of rest as the length, and the seed is
        // left as it was.
        const std::size_t seedColon = rest.find(':');
        config.length = frameLength(option, given, rest.substr(0, seedColon));
        if (seedColon != std::string::npos && !wholeNumber(rest.substr(seedColon + 1), config.seed))
            fail(option, given, "a payload", "the seed is a whole number, e.g. random:16:42");
    } else if (kind == "hex") {
        config.payload = PayloadKind::HexLine;
        std::string error;
        if (!parseHexPayload(rest, config.fixedBytes, error))
            fail(option, given, "a hex payload", error);
        // The size is checked only after the parse, when the byte count is known; an empty hex:
        // parses to no bytes and is refused here.
        if (config.fixedBytes.empty() || config.fixedBytes.size() > kMaxFrameBytes)
            fail(option, given, "a hex payload", "a frame holds 1 to 255 bytes");
    } else if (kind == "text") {
        config.payload = PayloadKind::TextLine;
        // The text goes out byte for byte as given, without any escapes.
        config.fixedBytes = rest;
        if (rest.empty() || rest.size() > kMaxFrameBytes)
            fail(option, given, "a text payload", "a frame holds 1 to 255 bytes");
    } else {
        fail(option, given, "a payload", accepted);
    }
}

int hexDigit(char c)
{
    // Any other character, a separator too, gives -1, which parseHexPayload turns into an error
    // text.
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Flags that take no value; each sets the entry of CliOptions::options for the SendOption it maps
// to.
const std::map<std::string, SendOption> &sendOptionFlags()
{
    // In the order Send takes its steps, named after the settings window's rows.
    static const std::map<std::string, SendOption> flags {
        { "--dtr-before", SendOption::SetDTR },
        { "--rts-before", SendOption::SetRTS },
        { "--wait-tx-empty", SendOption::WaitTXEmpty },
        { "--priority", SendOption::SetPrio },
        { "--echo", SendOption::WaitSame },
        { "--dtr-after", SendOption::ClearDTR },
        { "--rts-after", SendOption::ClearRTS },
    };
    return flags;
}

using ValueOption
    = std::function<void(CliOptions &, const std::string &option, const std::string &value)>;

const std::map<std::string, ValueOption> &valueOptions()
{
    // Built on first use; each entry checks its option's value and writes it into the options.
    static const std::map<std::string, ValueOption> options {
        { "--device",
          [](CliOptions &o, const std::string &option, const std::string &v) {
              if (v.empty())
                  fail(option, v, "a device", "give a path such as /dev/ttyUSB0, or loop://");
              o.device = v;
          } },
        { "--port",
          [](CliOptions &o, const std::string &option, const std::string &v) {
              // Port numbers start at 1, since checkTogether reads port 0 as no port given.
              o.port = intIn(option, v, 1, 255, "a port number");
          } },
        { "--settings",
          [](CliOptions &o, const std::string &, const std::string &v) {
              o.settingsFile = v;
          } },
        { "--baud",
          [](CliOptions &o, const std::string &option, const std::string &v) {
              o.baud = intIn(option, v, 1, INT_MAX, "a baud rate");
          } },
        { "--frames",
          [](CliOptions &o, const std::string &option, const std::string &v) {
              // --frames and --duration both set the limit, so here the later one would win;
              // checkTogether refuses the two together.
              o.config.limit = RunLimit::Count;
              o.config.count = runFrameCount(option, v);
          } },
        { "--duration",
          [](CliOptions &o, const std::string &option, const std::string &v) {
              double s = 0;
              // Up to a year: beyond that the milliseconds below still fit, but no bench runs so.
              if (!realNumber(v, s) || s < 0.001 || s > 366.0 * 86400.0)
                  fail(option, v, "a duration", "give seconds above 0, e.g. 60 or 0.5");
              o.config.limit = RunLimit::Duration;
              // Rounded to whole milliseconds; the 0.001 s floor keeps the result at 1 ms or more,
              // as 0.001 * 1000 rounds to 1.
              o.config.duration = std::chrono::milliseconds(std::llround(s * 1000.0));
          } },
        { "--interval",
          [](CliOptions &o, const std::string &option, const std::string &v) {
              // An interval of 0 sends the frames back to back.
              o.config.interval = std::chrono::milliseconds(
                  intIn(option, v, 0, 3'600'000, "an interval in milliseconds"));
          } },
        { "--payload",
          [](CliOptions &o, const std::string &option, const std::string &v) {
              parsePayload(option, v, o.config);
          } },
        { "--requests",
          [](CliOptions &o, const std::string &option, const std::string &v) {
              // Giving a response time-out is what turns the request and response mode on.
              o.config.requestResponse = true;
              o.config.responseTimeout = std::chrono::milliseconds(
                  intIn(option, v, 1, 60'000, "a response time-out in milliseconds"));
          } },
        { "--report",
          [](CliOptions &o, const std::string &, const std::string &v) {
              o.reportFile = v;
          } },
        { "--json",
          [](CliOptions &o, const std::string &, const std::string &v) {
              o.jsonFile = v;
          } },
        { "--junit",
          [](CliOptions &o, const std::string &, const std::string &v) {
              o.junitFile = v;
          } },
        { "--max-fer",
          [](CliOptions &o, const std::string &option, const std::string &v) {
              double p = 0;
              if (!realNumber(v, p) || p < 0 || p > 100)
                  fail(option, v, "a percentage", "give a number from 0 to 100, e.g. 0.1");
              o.thresholds.maxFerPercent = p;
          } },
        { "--max-rtt-p99",
          [](CliOptions &o, const std::string &option, const std::string &v) {
              double ms = 0;
              if (!realNumber(v, ms) || ms <= 0)
                  fail(option, v, "a time", "give milliseconds above 0, e.g. 12.5");
              o.thresholds.maxRttP99Ms = ms;
          } },
        { "--min-frames",
          [](CliOptions &o, const std::string &option, const std::string &v) {
              // A minimum of 0 passes frameCount, so --min-frames 0 is accepted.
              o.thresholds.minFrames = frameCount(option, v, 0);
          } },
    };
    return options;
}

void checkTogether(const CliOptions &o, bool framesGiven, bool durationGiven)
{
    // Exactly one of --device and --port must name the device, with port 0 standing for none.
    if (o.device.empty() && o.port == 0)
        throw UsageProblem { "--device or --port: no device named; give --device /dev/ttyUSB0, "
                             "--device loop:// or --port 3" };
    if (!o.device.empty() && o.port != 0)
        throw UsageProblem { "--device and --port: both name the device; give one of them" };
    if (!o.settingsFile.empty() && o.port == 0)
        throw UsageProblem { "--settings: only --port is looked up in the settings file; "
                             "give --port N with it, or leave it out" };
    if (framesGiven && durationGiven)
        throw UsageProblem { "--frames and --duration: a run ends on one of them; give one" };
    // Without the echo check no frame is verified: such a limit would always pass.
    if (!o.options[int(SendOption::WaitSame)]) {
        if (o.thresholds.maxFerPercent)
            throw UsageProblem { "--max-fer: frames are verified only with --echo; add --echo" };
        if (o.thresholds.maxRttP99Ms)
            throw UsageProblem { "--max-rtt-p99: round trips are timed only with --echo; "
                                 "add --echo" };
    }
}

} // namespace

bool parseHexPayload(const std::string &text, std::string &bytes, std::string &error)
{
    // Works on a copy, so the quotes can be cut without touching the caller's text.
    std::string hex = text;
    // The quotes of hex:"01 03" reach us when the shell kept them.
    if (hex.size() >= 2 && hex.front() == '"' && hex.back() == '"')
        hex = hex.substr(1, hex.size() - 2);
    bytes.clear();
    int high = -1;
    for (const char c : hex) {
        // Separators are skipped only between pairs; one after a lone digit falls through to
        // hexDigit and is refused. So "0 1" fails, while "01 03", "01,03" and "0103" each give the
        // same two bytes.
        const bool separator = c == ' ' || c == ',' || c == '\t';
        if (separator && high < 0)
            continue;
        const int digit = hexDigit(c);
        if (digit < 0) {
            error = separator ? std::string("a hex digit stands alone")
                              : "'" + std::string(1, c) + "' is not a hex digit";
            error += "; give pairs of hex digits, e.g. hex:\"01 03 00 00\"";
            return false;
        }
        if (high < 0) {
            high = digit;
        } else {
            // '0' then 'A' give 0 * 16 + 10, the byte 0x0A.
            bytes += static_cast<char>(high * 16 + digit);
            high = -1;
        }
    }
    // An odd count of digits leaves the last one waiting in high after the loop.
    if (high >= 0) {
        error = "a hex digit stands alone at the end; give pairs of hex digits, e.g. "
                "hex:\"01 03 00 00\"";
        return false;
    }
    return true;
}

ParsedCommandLine parseCommandLine(const std::vector<std::string> &args)
{
    // The defaults go in first, so options given later overwrite them: 1000 counting frames of 16
    // bytes each.
    ParsedCommandLine parsed;
    CliOptions &o = parsed.options;
    o.config.payload = PayloadKind::Counting;
    o.config.length = 16;
    o.config.limit = RunLimit::Count;
    o.config.count = 1000;
    bool framesGiven = false;
    bool durationGiven = false;
    try {
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string &arg = args[i];
            if (arg == "--help" || arg == "-h") {
                o.help = true;
                // Returns at once without checkTogether, so no device is needed for help;
                // arguments before --help are still parsed, and a problem among them ends the walk
                // first.
                return parsed;
            }
            // A value may follow = in the same argument or come as the next argument; without an =
            // find gives npos, and substr(0, npos) keeps the whole argument as the name.
            const std::size_t equals = arg.find('=');
            const std::string name = arg.substr(0, equals);
            // --append-crc is no SendOption, so it is matched before the flag table.
            if (name == "--append-crc") {
                if (equals != std::string::npos)
                    throw UsageProblem { name + ": takes no value; leave out \""
                                         + arg.substr(equals) + "\"" };
                o.config.appendCrc = true;
                continue;
            }
            // Flags are matched on the name before any =, so --echo=1 is refused for its value
            // rather than as an unknown option.
            if (const auto flag = sendOptionFlags().find(name); flag != sendOptionFlags().end()) {
                if (equals != std::string::npos)
                    throw UsageProblem { name + ": takes no value; leave out \""
                                         + arg.substr(equals) + "\"" };
                o.options[int(flag->second)] = true;
                continue;
            }
            const auto option = valueOptions().find(name);
            // Anything not in the table is refused, words without an option in front of them
            // included.
            if (!name.starts_with("--") || option == valueOptions().end())
                throw UsageProblem { arg + ": unknown option; " + kProgramName
                                     + " --help lists the options" };
            std::string value;
            if (equals != std::string::npos) {
                value = arg.substr(equals + 1);
            } else if (i + 1 < args.size()) {
                // The next argument is taken as the value even when it starts with --, so --device
                // --port takes "--port" as the device path.
                value = args[++i];
            } else {
                throw UsageProblem { name + ": needs a value; " + kProgramName
                                     + " --help lists what it takes" };
            }
            // Both set the same limit field, so which of them were given is kept apart for
            // checkTogether.
            framesGiven |= name == "--frames";
            durationGiven |= name == "--duration";
            option->second(o, name, value);
        }
        // Runs only after every argument, so these rules hold whatever order the options come in.
        checkTogether(o, framesGiven, durationGiven);
    } catch (const UsageProblem &problem) {
        // The options keep whatever was set before the problem.
        parsed.error = problem.text;
    }
    return parsed;
}

std::string usageText()
{
    // The text repeats the defaults set in parseCommandLine and the ranges checked above; it is
    // not built from them.
    return R"(Usage: porvik-linktest (--device PATH | --port N [--settings FILE]) [options]

Sends a frame again and again through a serial port, reads back each echo, counts and times
what came back, and judges the run by its limits.

Device:
  --device PATH         the serial device (/dev/ttyUSB0, /dev/serial/by-id/...) or loop://
  --port N              port COMN, looked up in the settings file's [Ports] section
  --settings FILE       the settings file for --port (default: porvik.ini in the working
                        directory, else beside the program)
  --baud N              baud rate (default 9600)

Run:
  --frames N            send N frames (default 1000, at most 1000000000)
  --duration S          send for S seconds instead
  --interval MS         pause between frames in milliseconds (default 0, back to back)
  --payload KIND        counting:N (default counting:16), random:N[:SEED], hex:"01 03 ..."
                        or text:...; a frame is 1 to 255 bytes
  --append-crc          append CRC-16 (Modbus) to each frame, cut to 253 bytes before it
  --requests MS         each frame is a request: wait up to MS ms after it for the far end's
                        answer and time it; with --append-crc its CRC is checked too

Sending options (all off by default, as the settings window's rows):
  --dtr-before          set DTR before sending
  --rts-before          set RTS before sending
  --wait-tx-empty       wait until the transmitter is empty
  --priority            send at real-time priority
  --echo                read back and compare each frame's echo (without it nothing is
                        verified)
  --dtr-after           clear DTR after sending
  --rts-after           clear RTS after sending

Output:
  --report FILE         the plain-text report (default: standard output)
  --json FILE           the report as JSON (docs/linktest-report.schema.json)
  --junit FILE          the run as one JUnit test case
  Progress goes to standard error: a live line on a terminal, else a line every 5 s.

Limits (a run that misses one fails):
  --max-fer PERCENT     highest frame error rate (default 0 with --echo: any failing frame
                        fails the run)
  --max-rtt-p99 MS      highest 99th percentile of the round trip
  --min-frames N        fewest frames that must have been sent

Exit status:
  0    the run passed
  1    a limit was missed
  2    bad usage: an unknown option, a bad value, a device that is not a serial device
  3    the device could not be opened, or was lost during the run
  130  interrupted (Ctrl+C or SIGTERM); the report is still written
)";
}

} // namespace porvik::cli
