/*
 * Turns porvik-monitor's arguments into MonitorOptions and supplies its usage text. The parser
 * first splits each "--name=value" word in two, then walks the words: flags set a field, and every
 * other option takes the next word as its value, checked by number() or against a fixed list. Any
 * problem is thrown as a UsageProblem and caught at the end, so the result carries one error line
 * instead of a throw. After the walk, checks across options reject mismatched port and ring
 * settings, unless --help was given.
 */
#include "cli/monitor_options.h"

#include "cli/usage_problem.h"

#include <charconv>
#include <cmath>

namespace porvik::cli {

namespace {

// A short name for failUsage, which throws and never returns.
constexpr auto fail = failUsage;

// Reads the whole of value as a Number within [min, max], else throws naming the option, what was
// wanted and the range. The bounds are shown with std::to_string, so a double range reads e.g.
// "from 0.010000 to 1000000.000000".
template<typename Number>
Number number(const std::string &option, const std::string &value, Number min, Number max,
              const char *what)
{
    Number n {};
    const char *end = value.data() + value.size();
    const auto [ptr, error] = std::from_chars(value.data(), end, n);
    // std::from_chars must use up every character, so "12x", " 12" and "+5" fail, as does "-1" for
    // an unsigned. The range test is written as !(in range) so a parsed "nan" is refused too.
    if (error != std::errc() || ptr != end || value.empty() || !(n >= min && n <= max))
        fail(option, value, what,
             "give a number from " + std::to_string(min) + " to " + std::to_string(max));
    return n;
}

} // namespace

ParsedMonitorCommandLine parseMonitorCommandLine(const std::vector<std::string> &args)
{
    ParsedMonitorCommandLine parsed;
    MonitorOptions &o = parsed.options;
    // Every UsageProblem below, thrown directly or through fail, lands in the catch; the fields
    // set before it stay in parsed.options.
    try {
        // "--baud=115200" is "--baud" "115200".
        std::vector<std::string> words;
        for (const std::string &arg : args) {
            const std::size_t equals = arg.find('=');
            // Only words starting with "--" are split, at the first '=': "--pcap=a=b" gives
            // "--pcap" and "a=b". A flag split this way, "--quiet=x", leaves "x" to be read as an
            // option, which fails as not one.
            if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
                words.push_back(arg.substr(0, equals));
                words.push_back(arg.substr(equals + 1));
            } else {
                words.push_back(arg);
            }
        }
        for (std::size_t i = 0; i < words.size(); ++i) {
            const std::string &option = words[i];
            // These flags take no value, so the loop moves straight to the next word.
            if (option == "--help" || option == "-h") {
                o.help = true;
                continue;
            }
            if (option == "--quiet") {
                o.quiet = true;
                continue;
            }
            if (option == "--no-length-cut") {
                o.cutByLength = false;
                continue;
            }
            // Reached for every word that is not a flag, before its name is checked: with no word
            // after it, a word starting with "--" is told it needs a value, even an unknown one,
            // and any other word is called not an option.
            if (i + 1 >= words.size())
                throw UsageProblem { option.rfind("--", 0) == 0
                                         ? option + ": needs a value"
                                         : "\"" + option + "\" is not an option; see --help" };
            // The pre-increment consumes the value, so the loop's own ++i lands on the next
            // option. The value is taken as is, even when it looks like an option: "--device
            // --quiet" makes "--quiet" a device.
            const std::string &value = words[++i];
            if (option == "--device") {
                o.devices.push_back(value);
            } else if (option == "--port") {
                o.ports.push_back(number<int>(option, value, 1, 256, "a port number"));
            } else if (option == "--settings") {
                o.settingsFile = value;
            } else if (option == "--baud") {
                o.baud = number<int>(option, value, 50, 4000000, "a baud rate");
            } else if (option == "--requests-on") {
                if (value != "A" && value != "B")
                    fail(option, value, "a port", "give A (the first) or B (the second)");
                // A is index 0 and B index 1, in the order the ports were given.
                o.requestPort = value == "A" ? 0 : 1;
            } else if (option == "--pcap") {
                o.pcap = value;
            } else if (option == "--pcap-format") {
                if (value != "modbus" && value != "rtac")
                    fail(option, value, "a capture form",
                         "give modbus (Modbus RTU, link type 252) or rtac (any traffic, link "
                         "type 250)");
                o.pcapFormat
                    = value == "rtac" ? CaptureFormat::RtacSerial : CaptureFormat::ModbusRtu;
            } else if (option == "--ring-size") {
                // Here 1 MB is 1e6 bytes: 1.5 gives 1500000; the cast drops any fraction of a
                // byte.
                o.ringBytes
                    = std::uint64_t(number<double>(option, value, 0.01, 1e6, "a size in MB") * 1e6);
            } else if (option == "--ring-files") {
                o.ringFiles = number<unsigned>(option, value, 1, 100000, "a number of files");
            } else if (option == "--duration") {
                o.durationS = number<double>(option, value, 0.001, 1e7, "a time in seconds");
            } else if (option == "--frames") {
                o.maxFrames
                    = number<std::uint64_t>(option, value, 1, UINT64_MAX / 2, "a frame count");
            } else if (option == "--answer-timeout") {
                o.answerTimeoutMs = number<double>(option, value, 1, 60000, "a time in ms");
            } else if (option == "--report") {
                o.reportFile = value;
            } else if (option == "--json") {
                o.jsonFile = value;
            } else {
                throw UsageProblem { "\"" + option + "\" is not an option; see --help" };
            }
        }
        // The cross checks are skipped, so "--help" with no port is not an error; a bad value met
        // during the walk still is.
        if (o.help)
            return parsed;
        // portCount() counts the devices if any, else the ports, so it only means one list once
        // this check has passed.
        if (!o.devices.empty() && !o.ports.empty())
            throw UsageProblem { "--device and --port: give the ports one way or the other" };
        if (o.portCount() == 0)
            throw UsageProblem { "--device: give the device to listen to (or --port)" };
        if (o.portCount() > 2)
            throw UsageProblem { "--device: at most two ports, one per direction" };
        // B is index 1, so it needs a second port.
        if (o.requestPort == 1 && o.portCount() < 2)
            throw UsageProblem { "--requests-on: B needs a second --device" };
        // A ring needs a file name: no --pcap, or "-" for standard output, is refused.
        if ((o.ringBytes > 0 || o.ringFiles > 0) && (o.pcap.empty() || o.pcap == "-"))
            throw UsageProblem { "--ring-size: a ring needs --pcap FILE" };
        // --ring-size alone is accepted, leaving ringFiles at 0; --ring-files alone is refused.
        if (o.ringFiles > 0 && o.ringBytes == 0)
            throw UsageProblem { "--ring-files: give --ring-size too" };
    } catch (const UsageProblem &problem) {
        parsed.error = problem.text;
    }
    return parsed;
}

// The text is written out by hand and not built from the parser, so it must be kept in step with
// the options above.
std::string monitorUsageText()
{
    return R"(Usage: porvik-monitor --device PATH [--device PATH] [options]
       porvik-monitor --port N [--port M] [--settings FILE] [options]

Listens to an RS-485 bus without driving it: DTR and RTS stay low, nothing is sent and the
kernel's RS-485 mode is left alone. Frames are split at idle gaps (and at known Modbus
lengths), Modbus RTU requests are paired with their answers, and the counts per address
are reported at the end. Each frame is printed on standard output as it is heard.

Ports:
  --device PATH          a serial device; twice for a 4-wire bus (one adapter per
                         direction) or one adapter per side of a link
  --port N               a port number, its device looked up as porvik-linktest does
  --settings FILE        the settings file the port numbers are looked up in
  --baud N               the line's baud rate (default 9600)
  --requests-on A|B      with two ports: the one the master's requests come on (default A)

Capture (pcapng, for Wireshark):
  --pcap FILE|-          write the capture to FILE, or stream it to standard output
  --pcap-format F        modbus: Modbus RTU that Wireshark decodes with no setup (link
                         type 252, default); rtac: any traffic with line events (link type 250)
  --ring-size MB         start a new file (FILE_00001.pcapng, ...) past this size
  --ring-files N         keep only the newest N files of the ring

Modbus:
  --answer-timeout MS    a request without an answer by then has none (default 1000)
  --no-length-cut        split frames at idle gaps only

Ending and output:
  --duration S           stop after S seconds (else at Ctrl+C)
  --frames N             stop after N frames
  --report FILE          the text report (default: standard output at the end)
  --json FILE            the report as JSON (docs/monitor-report.schema.json)
  --quiet                no line per frame
  --help                 this text

Exit status: 0 done, 1 an output file not written whole, 2 usage, 3 a device did not open,
130 ended by a signal (the report is still written).
)";
}

} // namespace porvik::cli
