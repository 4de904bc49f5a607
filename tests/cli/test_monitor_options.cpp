// porvik-monitor's command line: what it takes, and the one line it says about what it does
// not.
#include "cli/monitor_options.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace porvik::cli {
namespace {

// One accepted command line that uses both the "--device X" and "--device=X" forms, followed by a
// check of how each value lands in its field.
TEST(MonitorOptions, TakesTwoDevicesACaptureRingAndTheEnd)
{
    const ParsedMonitorCommandLine p = parseMonitorCommandLine(
        { "--device", "/dev/ttyUSB0", "--device=/dev/ttyUSB1", "--requests-on", "B", "--baud",
          "19200", "--pcap", "bus.pcapng", "--pcap-format", "rtac", "--ring-size", "2.5",
          "--ring-files", "4", "--duration", "60", "--answer-timeout=250", "--no-length-cut" });
    // An empty error string means the line was accepted. ASSERT stops the test here so that the
    // options below are never read from a failed parse.
    ASSERT_EQ(p.error, "");
    const MonitorOptions &o = p.options;
    EXPECT_EQ(o.devices, (std::vector<std::string> { "/dev/ttyUSB0", "/dev/ttyUSB1" }));
    EXPECT_EQ(o.portCount(), 2);
    // "--requests-on B" names the second of the two devices, which is index 1.
    EXPECT_EQ(o.requestPort, 1);
    EXPECT_EQ(o.baud, 19200);
    EXPECT_EQ(o.pcapFormat, CaptureFormat::RtacSerial);
    // The ring size is given in millions of bytes: 2.5 × 1,000,000 = 2,500,000.
    EXPECT_EQ(o.ringBytes, 2500000u);
    EXPECT_EQ(o.ringFiles, 4u);
    EXPECT_EQ(o.durationS, 60.0);
    EXPECT_EQ(o.answerTimeoutMs, 250.0);
    // "--no-length-cut" turns cutByLength off.
    EXPECT_FALSE(o.cutByLength);
}

// One rejected command line: its arguments and the exact error text the parser must return for
// them.
struct BadLine
{
    const char *name;
    std::vector<std::string> args;
    std::string says;
};

// gtest calls this to print a parameter, so a failing case shows its name rather than the struct's
// bytes.
void PrintTo(const BadLine &b, std::ostream *os)
{
    *os << b.name;
}

class MonitorUsage : public ::testing::TestWithParam<BadLine>
{
};

// Each case compares the whole error line, so any change to the wording fails the test.
TEST_P(MonitorUsage, OneLineNamingTheOption)
{
    const ParsedMonitorCommandLine p = parseMonitorCommandLine(GetParam().args);
    EXPECT_EQ(p.error, GetParam().says);
}

// The cases cover an empty line, too many ports, mixing --device with --port, a request port with
// no device behind it, bad values, a ring written to standard output ("--pcap -"), a trailing
// option with no value, and an unknown option. The lambda names each generated test after its
// case.
INSTANTIATE_TEST_SUITE_P(
    Lines, MonitorUsage,
    ::testing::Values(
        BadLine { "NoPort", {}, "--device: give the device to listen to (or --port)" },
        BadLine { "ThreePorts",
                  { "--device", "a", "--device", "b", "--device", "c" },
                  "--device: at most two ports, one per direction" },
        BadLine { "BothWays",
                  { "--device", "a", "--port", "2" },
                  "--device and --port: give the ports one way or the other" },
        BadLine { "RequestsOnAMissingPort",
                  { "--device", "a", "--requests-on", "B" },
                  "--requests-on: B needs a second --device" },
        BadLine { "BadBaud",
                  { "--device", "a", "--baud", "fast" },
                  "--baud: \"fast\" is not a baud rate; give a number from 50 to 4000000" },
        BadLine { "BadFormat",
                  { "--device", "a", "--pcap-format", "pcap" },
                  "--pcap-format: \"pcap\" is not a capture form; give modbus (Modbus RTU, link "
                  "type 252) or rtac (any traffic, link type 250)" },
        BadLine { "RingToStandardOutput",
                  { "--device", "a", "--pcap", "-", "--ring-size", "1" },
                  "--ring-size: a ring needs --pcap FILE" },
        BadLine { "MissingValue", { "--device" }, "--device: needs a value" },
        BadLine { "Unknown",
                  { "--device", "a", "--send", "x" },
                  "\"--send\" is not an option; see --help" }),
    [](const auto &p) { return std::string(p.param.name); });

} // namespace
} // namespace porvik::cli
