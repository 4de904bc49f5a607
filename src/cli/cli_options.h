// porvik-linktest: the link test without a window, for test benches and CI.
//
//   cli_options     the command line, read into CliOptions, or one line saying what is wrong
//   thresholds      the limits a run is held to, and the exit status it earns
//   progress_line   the live figures on stderr while the run goes on
//   junit_report    the run as one JUnit test case
//   stop_signal     Ctrl+C and SIGTERM as a descriptor the link's waits end on
//   linktest_cli    the run itself: open, step, report, judge
//
// The run goes through the same SerialLink, port layer and link test core as the window's,
// on the calling thread (DirectLinkHost): there is no window to keep answering.
#pragma once

#include "link/send_options.h"
#include "linktest/link_test_run.h"

#include <optional>
#include <string>
#include <vector>

namespace porvik::cli {

inline constexpr char kProgramName[] = "porvik-linktest";

// Exit statuses, as the man page and --help list them.
enum ExitStatus : int {
    kExitPassed = 0,
    kExitThresholdMissed = 1,
    kExitUsage = 2,
    kExitDevice = 3,
    kExitInterrupted = 130,
};

struct Thresholds
{
    std::optional<double> maxFerPercent;
    std::optional<double> maxRttP99Ms;
    std::optional<uint64_t> minFrames;
};

struct CliOptions
{
    std::string device; // --device; empty when the port number names it
    int port = 0; // --port
    std::string settingsFile; // --settings; empty: porvik.ini as the window finds it
    int baud = 9600;
    bool options[kSendOptionCount] = {}; // indexed by SendOption
    LinkTestConfig config;
    std::string reportFile; // empty: stdout
    std::string jsonFile;
    std::string junitFile;
    Thresholds thresholds;
    bool help = false;
};

struct ParsedCommandLine
{
    CliOptions options;
    // Empty when the command line is good; else one line naming the option and what it
    // accepts.
    std::string error;
};

ParsedCommandLine parseCommandLine(const std::vector<std::string> &args);

// The text --help prints.
std::string usageText();

// Parses hex:"01 03 …": pairs of hex digits, separated by spaces, commas or nothing. False
// with the reason when a pair is not hex or a digit stands alone.
bool parseHexPayload(const std::string &text, std::string &bytes, std::string &error);

} // namespace porvik::cli
