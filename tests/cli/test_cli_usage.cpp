// Bad command lines: each ends at once with exit status 2 and one line that names the option
// and says what it takes, and leaves no report behind. And the hex payloads that are good.
#include "cli/cli_options.h"
#include "cli_child.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

using porvik::test::runCli;

namespace {

// One bad command line. Its args go after "--report run.txt --json run.json", so a line that got
// past parsing would leave one of those files behind, and the test checks that neither exists.
struct BadLine
{
    const char *name;
    std::vector<std::string> args; // after --report run.txt --json run.json
    const char *option; // the option the line must name
    const char *accepted; // a piece of what it must say is accepted
};

// Lets gtest print a failing parameter as its case name rather than as the struct's raw bytes.
void PrintTo(const BadLine &c, std::ostream *os)
{
    *os << c.name;
}

class CliUsage : public testing::TestWithParam<BadLine>
{
};

TEST_P(CliUsage, OneLineNamesTheOptionAndExitsTwo)
{
    const BadLine &c = GetParam();
    // Written for every case but used only by DeviceNotATty: the file exists and is not a tty, so
    // the complaint has to be "not a serial device" and not a missing file.
    porvik::test::putFile("plain.txt", "not a tty\n");
    std::vector<std::string> args { "--report", "run.txt", "--json", "run.json" };
    args.insert(args.end(), c.args.begin(), c.args.end());
    // ended is false if the child did not finish within the 10 s given here.
    const auto r = runCli(args, std::chrono::seconds(10));
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.status, 2) << r.err;
    ASSERT_FALSE(r.err.empty());
    // The first newline must be the last character, so the output is exactly one line ending in
    // '\n'. For example, a 40-byte message gives find() == 39. A second line, or no newline at
    // all, fails this check.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "more than one line:\n" << r.err;
    // rfind with position 0 only looks at index 0, so this is a prefix test.
    EXPECT_EQ(r.err.rfind("porvik-linktest: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.option), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.accepted), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    // Neither output file may exist, because the bad line must be turned away before any output is
    // written.
    EXPECT_FALSE(std::filesystem::exists("run.txt"));
    EXPECT_FALSE(std::filesystem::exists("run.json"));
}

// The base line for most cases: a device and --echo, so the only fault in the line is the one the
// case adds.
const std::vector<std::string> kLoop { "--device", "loop://", "--echo" };

// Takes the extra arguments by value and appends them to a copy of kLoop. kLoop itself is never
// changed.
std::vector<std::string> loopWith(std::vector<std::string> more)
{
    std::vector<std::string> args = kLoop;
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Some cases build their own line without kLoop, because its --device or --echo would hide the
// fault under test. These are NoDevice, PortZero, SettingsMissing, MaxFerWithoutEcho,
// RttWithoutEcho and DeviceNotATty. 9223372036854775808 is 2^63, one past the largest int64, and
// it must get the same range message as 1000000001. The last argument turns each case name into
// the test name, so the names must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    BadLines, CliUsage,
    testing::Values(
        BadLine { "UnknownOption", loopWith({ "--frobnicate" }), "--frobnicate", "--help" },
        BadLine { "BaudZero", loopWith({ "--baud", "0" }), "--baud", "whole number from 1" },
        BadLine { "BaudNotANumber", loopWith({ "--baud=fast" }), "--baud", "whole number" },
        BadLine { "FramesMinusOne", loopWith({ "--frames", "-1" }), "--frames", "from 1 to" },
        BadLine { "FramesZero", loopWith({ "--frames", "0" }), "--frames", "from 1 to" },
        // A run's time left must stay countable: the limit is named.
        BadLine { "FramesPastTheLimit", loopWith({ "--frames", "1000000001" }), "--frames",
                  "from 1 to 1000000000" },
        BadLine { "FramesTwoToThe63", loopWith({ "--frames", "9223372036854775808" }), "--frames",
                  "from 1 to 1000000000" },
        BadLine { "DurationZero", loopWith({ "--duration", "0" }), "--duration", "above 0" },
        BadLine { "IntervalNegative", loopWith({ "--interval", "-5" }), "--interval", "from 0" },
        BadLine { "RequestsZero", loopWith({ "--requests", "0" }), "--requests", "from 1" },
        BadLine { "AppendCrcWithValue", loopWith({ "--append-crc=1" }), "--append-crc",
                  "takes no value" },
        BadLine { "HexNotHex", loopWith({ "--payload", "hex:01 0G" }), "--payload",
                  "'G' is not a hex digit" },
        BadLine { "HexDigitAlone", loopWith({ "--payload", "hex:01 3 00" }), "--payload",
                  "pairs of hex digits" },
        BadLine { "HexOddAtEnd", loopWith({ "--payload", "hex:010" }), "--payload",
                  "pairs of hex digits" },
        BadLine { "HexEmpty", loopWith({ "--payload", "hex:" }), "--payload", "1 to 255" },
        BadLine { "FrameTooLong", loopWith({ "--payload", "counting:256" }), "--payload",
                  "1 to 255" },
        BadLine { "UnknownPayload", loopWith({ "--payload", "zeros:8" }), "--payload",
                  "counting:N" },
        BadLine { "RandomBadSeed", loopWith({ "--payload", "random:8:x" }), "--payload", "seed" },
        BadLine { "MissingValue", loopWith({ "--baud" }), "--baud", "needs a value" },
        BadLine { "FlagWithValue", loopWith({ "--rts-before=1" }), "--rts-before",
                  "takes no value" },
        BadLine { "NoDevice", { "--echo" }, "--device", "--port" },
        BadLine { "DeviceAndPort", loopWith({ "--port", "3" }), "--device and --port", "give one" },
        BadLine { "PortZero", { "--port", "0" }, "--port", "from 1 to 255" },
        BadLine { "SettingsWithoutPort", loopWith({ "--settings", "porvik.ini" }), "--settings",
                  "--port" },
        BadLine { "SettingsMissing",
                  { "--port", "3", "--settings", "none.ini" },
                  "--settings",
                  "cannot read" },
        BadLine { "FramesAndDuration", loopWith({ "--frames", "5", "--duration", "5" }),
                  "--frames and --duration", "give one" },
        BadLine { "MaxFerAbove100", loopWith({ "--max-fer", "101" }), "--max-fer", "0 to 100" },
        BadLine { "MaxFerWithoutEcho",
                  { "--device", "loop://", "--max-fer", "1" },
                  "--max-fer",
                  "add --echo" },
        BadLine { "RttWithoutEcho",
                  { "--device", "loop://", "--max-rtt-p99", "5" },
                  "--max-rtt-p99",
                  "add --echo" },
        BadLine { "JunitInMissingFolder", loopWith({ "--junit", "no/such/run.xml" }), "--junit",
                  "folder you may write to" },
        BadLine { "DeviceNotATty",
                  { "--device", "plain.txt", "--echo" },
                  "--device",
                  "not a serial device" }),
    [](const testing::TestParamInfo<BadLine> &p) { return std::string(p.param.name); });

// bytes is built with an explicit length so that zero bytes count. Without the 4,
// "\x01\x03\x00\x0a" would stop at the 00 and hold only two bytes.
struct HexCase
{
    const char *name;
    const char *text;
    std::string bytes;
};

void PrintTo(const HexCase &c, std::ostream *os)
{
    *os << c.name;
}

class HexPayload : public testing::TestWithParam<HexCase>
{
};

// Calls the parser in the process, not through a child run. On success it fills bytes; on failure
// it returns false and fills error, which is then printed.
TEST_P(HexPayload, ReadsPairsOfDigits)
{
    std::string bytes;
    std::string error;
    ASSERT_TRUE(porvik::cli::parseHexPayload(GetParam().text, bytes, error)) << error;
    EXPECT_EQ(bytes, GetParam().bytes);
}

// Spaces, commas, packed digits in either case, surrounding spaces and surrounding double quotes
// are all accepted. None of these separators or quotes ends up in the bytes: "01,03, 7F" gives
// three bytes.
INSTANTIATE_TEST_SUITE_P(
    Good, HexPayload,
    testing::Values(HexCase { "Spaced", "01 03 00 0a", std::string("\x01\x03\x00\x0a", 4) },
                    HexCase { "Packed", "0103FFfe", std::string("\x01\x03\xff\xfe", 4) },
                    HexCase { "Commas", "01,03, 7F", std::string("\x01\x03\x7f", 3) },
                    HexCase { "QuotesKept", "\"01 03\"", std::string("\x01\x03", 2) },
                    HexCase { "Padded", "  a0  ", std::string("\xa0", 1) }),
    [](const testing::TestParamInfo<HexCase> &p) { return std::string(p.param.name); });

} // namespace

// Each exit status must start a line of stdout, indented by two spaces and followed by a space.
// The leading "\n" stops "  0 " from matching inside "  130 " or elsewhere mid-line. Nothing may
// go to stderr.
TEST(CliHelp, ListsTheExitStatusesAndExitsZero)
{
    const auto r = runCli({ "--help" });
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    for (const char *status : { "  0 ", "  1 ", "  2 ", "  3 ", "  130 " })
        EXPECT_NE(r.out.find(std::string("\n") + status), std::string::npos) << status;
}
