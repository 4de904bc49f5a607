// porvik-monitor's command line: which ports to listen to and how, where the capture, the
// report and the JSON go, and when to stop. The same conventions as porvik-linktest's
// (cli_options.h): one line naming the option when something is wrong, the same exit
// statuses, files written whole.
#pragma once

#include "monitor/capture_writer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace porvik::cli {

inline constexpr char kMonitorProgramName[] = "porvik-monitor";

// Exit statuses of porvik-monitor (the man page lists them).
enum MonitorExitStatus : int {
    kMonitorDone = 0, // listened until --duration or --frames, wrote everything
    kMonitorOutputFailed = 1, // a capture, report or JSON file could not be written whole
    kMonitorUsage = 2,
    kMonitorDevice = 3, // a device did not open
    kMonitorInterrupted = 130, // ended by a signal; the report is still written
};

struct MonitorOptions
{
    std::vector<std::string> devices; // --device, once or twice
    std::vector<int> ports; // --port, once or twice, looked up as porvik-linktest does
    std::string settingsFile; // --settings
    int baud = 9600;
    int requestPort = 0; // --requests-on A|B
    std::string pcap; // --pcap FILE or "-"
    CaptureFormat pcapFormat = CaptureFormat::ModbusRtu;
    std::uint64_t ringBytes = 0; // --ring-size MB
    unsigned ringFiles = 0; // --ring-files N
    std::optional<double> durationS; // --duration
    std::optional<std::uint64_t> maxFrames; // --frames
    double answerTimeoutMs = 1000; // --answer-timeout
    bool cutByLength = true; // --no-length-cut turns it off
    bool quiet = false; // no frame lines
    std::string reportFile; // empty: standard output (standard error while stdout is the capture)
    std::string jsonFile;
    bool help = false;

    int portCount() const { return int(devices.empty() ? ports.size() : devices.size()); }
};

struct ParsedMonitorCommandLine
{
    MonitorOptions options;
    std::string error; // empty when good
};

ParsedMonitorCommandLine parseMonitorCommandLine(const std::vector<std::string> &args);
std::string monitorUsageText();

} // namespace porvik::cli
