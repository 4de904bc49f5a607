// The line driver settings in the settings file: the port's own section, every key's default,
// values refused with a text that names the section, key, value and the rule, and a refused
// write that leaves the file as it was.
#include "link/line_driver_settings.h"
#include "platform/errors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>

using namespace porvik;

namespace {

// Reads the file in binary mode, so "\r\n" line endings reach the comparison byte for byte.
std::string contents(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One settings text and the port to read it for, with the mode, low-latency flag and refusal texts
// expected from it, the refusals in the order the keys appear.
struct ReadCase
{
    const char *name;
    const char *file; // the settings file's text
    int port;
    // The seven values follow the EveryKey case: KernelMode, RtsOnSend, RtsAfterSend, RxDuringTx,
    // TerminateBus, DelayBefore, DelayAfter.
    Rs485Config mode; // what the link asks the kernel for
    bool lowLatency;
    std::vector<std::string> problems;
    friend void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }
};

// Expected whenever KernelMode is off or refused; the ModeOff case shows that delays given with
// the mode off are dropped too.
constexpr Rs485Config kOff { false, false, false, false, false, 0, 0 };

// A refused delay falls back to 0 and a refused flag to its default. RtsOnSend defaults to 1, as
// NamesMatchWithoutCase shows with it unset, so RtsOnSend=2 gives 1. KernelMode=yes gives 0, which
// turns the whole mode off.
const ReadCase kReadCases[] = {
    { "NoSectionGivesTheDefaults", "[Com485-Params]\nPort=3\n", 3, kOff, false, {} },
    { "EveryKey",
      "[RS485-COM3]\nKernelMode=1\nRtsOnSend=0\nRtsAfterSend=1\nDelayBefore=5\nDelayAfter=100\n"
      "RxDuringTx=1\nTerminateBus=1\nLowLatency=1\n",
      3, { true, false, true, true, true, 5, 100 }, true, {} },
    { "TheSectionIsThePortsOwn", "[RS485-COM4]\nKernelMode=1\nLowLatency=1\n", 3, kOff, false, {} },
    { "NamesMatchWithoutCase", "[rs485-com12]\nkernelmode=1\ndelayafter=7\n", 12,
      { true, true, false, false, false, 0, 7 }, false, {} },
    { "ModeOffAsksForNothing", "[RS485-COM3]\nKernelMode=0\nDelayAfter=50\nLowLatency=1\n", 3,
      kOff, true, {} },
    { "DelayAbove100Refused", "[RS485-COM3]\nKernelMode=1\nDelayAfter=250\n", 3,
      { true, true, false, false, false, 0, 0 }, false,
      { "[RS485-COM3] DelayAfter=250 is refused: a delay is a whole number of ms from 0 to 100; "
        "0 is used" } },
    { "NegativeAndFractionalDelaysRefused",
      "[RS485-COM3]\nKernelMode=1\nDelayBefore=-1\nDelayAfter=2.5\n", 3,
      { true, true, false, false, false, 0, 0 }, false,
      { "[RS485-COM3] DelayBefore=-1 is refused: a delay is a whole number of ms from 0 to 100; "
        "0 is used",
        "[RS485-COM3] DelayAfter=2.5 is refused: it is not a whole number; 0 is used" } },
    { "FlagsAreOneOrZero", "[RS485-COM3]\nKernelMode=yes\nRtsOnSend=2\nLowLatency=1\n", 3, kOff,
      true,
      { "[RS485-COM3] KernelMode=yes is refused: it is not a whole number; 0 is used",
        "[RS485-COM3] RtsOnSend=2 is refused: the value is 1 (on) or 0 (off); 1 is used" } },
};

class LineDriverRead : public testing::TestWithParam<ReadCase>
{
};

TEST_P(LineDriverRead, GivesTheSettingsAndNamesEveryRefusedValueWithoutWriting)
{
    const ReadCase &c = GetParam();
    // Binary mode writes the case text unchanged, so the later comparison can tell whether reading
    // touched the file.
    std::ofstream("porvik.ini", std::ios::binary) << c.file;
    const LineDriverSettings settings = readLineDriverSettings(IniFile("porvik.ini"), c.port);
    EXPECT_EQ(settings.mode(), c.mode) << rs485Text(settings.mode());
    EXPECT_EQ(settings.lowLatency, c.lowLatency);
    EXPECT_EQ(settings.problems, c.problems);
    // Reading must leave the file byte-identical, refusals included.
    EXPECT_EQ(contents("porvik.ini"), c.file) << "reading wrote to the file";
}

INSTANTIATE_TEST_SUITE_P(Cases, LineDriverRead, testing::ValuesIn(kReadCases),
                         [](const auto &caseInfo) { return std::string(caseInfo.param.name); });

TEST(LineDriverWrite, StoresInThePortsSectionAndRefusesABadValueLeavingTheFileIntact)
{
    // The new section and its keys come out with "\r\n" endings, in the order they are written.
    const std::string before = "[Com485-Params]\r\nPort=3\r\n";
    std::ofstream("porvik.ini", std::ios::binary) << before;
    IniFile file("porvik.ini");
    writeLineDriverSetting(file, 3, LineDriverKey::DelayAfter, 100);
    writeLineDriverSetting(file, 3, LineDriverKey::KernelMode, 1);
    const std::string written = contents("porvik.ini");
    EXPECT_EQ(written, before + "[RS485-COM3]\r\nDelayAfter=100\r\nKernelMode=1\r\n");

    // Writes refuse the value by throwing, and their text has neither the section prefix nor the
    // "; 0 is used" tail that read refusals carry.
    const struct
    {
        LineDriverKey key;
        int value;
        const char *text;
    } refused[] = {
        { LineDriverKey::DelayAfter, 101,
          "DelayAfter=101 is refused: a delay is a whole number of ms from 0 to 100" },
        { LineDriverKey::DelayBefore, -5,
          "DelayBefore=-5 is refused: a delay is a whole number of ms from 0 to 100" },
        { LineDriverKey::LowLatency, 2, "LowLatency=2 is refused: the value is 1 (on) or 0 (off)" },
    };
    for (const auto &r : refused) {
        try {
            writeLineDriverSetting(file, 3, r.key, r.value);
            ADD_FAILURE() << r.text << ": not refused";
        } catch (const ConvertError &error) {
            EXPECT_EQ(std::string(error.what()), r.text);
        }
        // After each refusal the file must still match what the two good writes left.
        EXPECT_EQ(contents("porvik.ini"), written) << r.text;
    }
    // Read back through the same IniFile: KernelMode on, RtsOnSend at its default of on, and
    // DelayAfter 100.
    EXPECT_EQ(readLineDriverSettings(file, 3).mode(),
              (Rs485Config { true, true, false, false, false, 0, 100 }));
}

} // namespace
