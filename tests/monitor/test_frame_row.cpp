// A monitored frame as the window's row: the line errors on the bytes they hit, what ended
// the frame, and the call-outs that deserve a look.
#include "monitor/frame_row.h"

#include <gtest/gtest.h>

namespace porvik {
namespace {

using namespace std::chrono_literals;
using K = ModbusRecord::Kind;

// name labels the test case, entry is frameRow's input, and want holds every expected column.
struct RowCase
{
    const char *name;
    MonitoredFrame entry;
    FrameRow want;
};

// gtest prints only the case name instead of dumping the whole struct's bytes.
void PrintTo(const RowCase &c, std::ostream *os)
{
    *os << c.name;
}

// A default time point is the clock's epoch; frames start 1500 ms after it and show "1.500000",
// seconds with six decimals.
const FrameClock::time_point kOrigin {};

// Every frame is on port 1, which shows as "B" in each expected row; end is left at its default.
MonitoredFrame framed(std::string bytes, std::vector<MarkedByte> marks = {},
                      std::vector<ModbusRecord> records = {},
                      CaptureDirection direction = CaptureDirection::Unknown)
{
    MonitoredFrame e;
    e.frame.port = 1;
    e.frame.bytes = std::move(bytes);
    e.frame.marks = std::move(marks);
    e.frame.start = kOrigin + 1500ms;
    e.records = std::move(records);
    e.direction = direction;
    return e;
}

// Each case passes a lambda that captures nothing, which converts to this function pointer, to
// change frame fields after framed builds them.
MonitoredFrame withFrame(MonitoredFrame e, void (*change)(BusFrame &))
{
    change(e.frame);
    return e;
}

// Expected columns in order: time, port, direction, bytes, Modbus text, split and call-outs. In
// the first case the error on offset 2 adds "!" to 7E and the break on the 00 byte prints BRK,
// while both data FF bytes stay plain.
const RowCase kRows[] = {
    { "ErrorAndBreakOnTheirBytesDataFfIntact",
      framed(std::string("\x11\xFF\x7E\x00\xFF", 5),
             { { 2, LineMark::Error }, { 3, LineMark::Break } }),
      { "1.500000", "B", "", "11 FF 7E! BRK FF", "", "gap",
        "1 byte with a framing or parity error; 1 break" } },
    { "AnswerPairedWithItsTime",
      framed(std::string("\x11\x03\x02\x00\x01", 5), {},
             { { K::Answer, 17, 3, 0, std::chrono::nanoseconds(3214000) } },
             CaptureDirection::Answer),
      { "1.500000", "B", "answer", "11 03 02 00 01",
        "answer from 17: Read Holding Registers after 3.214 ms", "gap", "" } },
    { "ExceptionNamed",
      framed("\x02\x83\x02", {}, { { K::Exception, 2, 0x83, 2, std::nullopt } },
             CaptureDirection::Answer),
      { "1.500000", "B", "answer", "02 83 02",
        "exception from 2 to Read Holding Registers: Illegal Data Address", "gap", "" } },
    { "RequestThatEndedAWaitingOne",
      framed("\x01\x06", {},
             { { K::NoAnswer, 7, 4, 0, std::nullopt }, { K::Request, 1, 6, 0, std::nullopt } },
             CaptureDirection::Request),
      { "1.500000", "B", "request", "01 06",
        "no answer from 7 to Read Input Registers; request to 1: Write Single Register", "gap",
        "request without answer (address 7)" } },
    { "BadCrcUnaskedAndInnerSilence",
      withFrame(framed("\x09\x03", {}, { { K::BadCrc, 9, 3, 0, std::nullopt } }),
                [](BusFrame &f) {
                    // Two silences inside the frame, the longest 1250 µs, are shown as "silence of
                    // 1.250 ms inside (2)", and a ModbusLength end shows as "Modbus length".
                    f.innerGaps = 2;
                    f.longestInnerGap = 1250us;
                    f.endedBy = FrameEnd::ModbusLength;
                }),
      { "1.500000", "B", "", "09 03", "CRC bad", "Modbus length",
        "CRC bad; silence of 1.250 ms inside (2)" } },
    { "JoinedAcrossAGap",
      withFrame(framed("\x09\x03", {}, { { K::Unsolicited, 9, 3, 0, std::nullopt } }),
                [](BusFrame &f) { f.joined = true; }),
      { "1.500000", "B", "", "09 03",
        "answer without request: Read Holding Registers (address 9)", "joined across a gap",
        "answer without request" } },
};

class Rows : public testing::TestWithParam<RowCase>
{
};

TEST_P(Rows, SayWhatTheFrameWas)
{
    // The origin passed in is the zero of the time column.
    const FrameRow got = frameRow(GetParam().entry, kOrigin);
    const FrameRow &want = GetParam().want;
    EXPECT_EQ(got.time, want.time);
    EXPECT_EQ(got.port, want.port);
    EXPECT_EQ(got.direction, want.direction);
    EXPECT_EQ(got.bytes, want.bytes);
    EXPECT_EQ(got.modbus, want.modbus);
    EXPECT_EQ(got.split, want.split);
    EXPECT_EQ(got.callOuts, want.callOuts);
}

INSTANTIATE_TEST_SUITE_P(FrameRow, Rows, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<RowCase> &p) {
                             return std::string(p.param.name);
                         });

// A request whose answer time-out ran out comes without a frame: no time, port or bytes.
TEST(FrameRow, TimeOutRowHasOnlyTheRequestLeftWithoutAnswer)
{
    MonitoredFrame e;
    // Port -1 stands for a record that has no frame, so time, port and bytes stay empty.
    e.frame.port = -1;
    e.records = { { K::NoAnswer, 7, 3, 0, std::nullopt } };
    const FrameRow row = frameRow(e, kOrigin);
    EXPECT_TRUE(row.time.empty());
    EXPECT_TRUE(row.port.empty());
    EXPECT_TRUE(row.bytes.empty());
    EXPECT_EQ(row.callOuts, "request without answer (address 7)");
}

} // namespace
} // namespace porvik
