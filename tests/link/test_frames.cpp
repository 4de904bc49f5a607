// CRC-16/MODBUS, the frame split from chunk stamps at a baud rate, and response times.
#include "link/frame_split.h"
#include "link/modbus_crc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace porvik {
namespace {

using namespace std::chrono_literals;

std::string bytesOf(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}

// --- CRC ---------------------------------------------------------------------------------

struct CrcCase
{
    const char *name;
    std::string data;
    std::string crc; // low byte first, as on the line
};

void PrintTo(const CrcCase &c, std::ostream *os) { *os << c.name; }

class CrcVectors : public ::testing::TestWithParam<CrcCase>
{
};

TEST_P(CrcVectors, AppendedLowByteFirstAndCheckedBack)
{
    const CrcCase &c = GetParam();
    const std::string framed = withModbusCrc(c.data);
    EXPECT_EQ(framed, c.data + c.crc);
    if (framed.size() >= kModbusMinFrame) {
        EXPECT_EQ(checkModbusCrc(framed), CrcVerdict::Ok);
        // Any one flipped bit is caught.
        for (std::size_t i = 0; i < framed.size() * 8; ++i) {
            std::string bad = framed;
            bad[i / 8] = static_cast<char>(bad[i / 8] ^ (1 << (i % 8)));
            ASSERT_EQ(checkModbusCrc(bad), CrcVerdict::Bad) << "bit " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modbus, CrcVectors,
    ::testing::Values(
        CrcCase { "ReadHoldingRegisters", bytesOf({ 0x01, 0x03, 0x00, 0x0A, 0x00, 0x02 }),
                  bytesOf({ 0xE4, 0x09 }) },
        CrcCase { "Empty", "", bytesOf({ 0xFF, 0xFF }) },
        CrcCase { "Check123456789", "123456789", bytesOf({ 0x37, 0x4B }) }, // check value 0x4B37
        CrcCase { "ReadCoils", bytesOf({ 0x11, 0x01, 0x00, 0x13, 0x00, 0x25 }),
                  bytesOf({ 0x0E, 0x84 }) },
        CrcCase { "ZeroByte", bytesOf({ 0x00 }), bytesOf({ 0xBF, 0x40 }) },
        CrcCase { "AllOnes", bytesOf({ 0xFF, 0xFF }), bytesOf({ 0x00, 0x00 }) }),
    [](const auto &p) { return std::string(p.param.name); });

TEST(CrcVerdicts, ShortFramesAreTooShortNotBad)
{
    EXPECT_EQ(checkModbusCrc(""), CrcVerdict::TooShort);
    EXPECT_EQ(checkModbusCrc(bytesOf({ 0x01, 0xE4, 0x09 })), CrcVerdict::TooShort);
    EXPECT_EQ(checkModbusCrc(withModbusCrc(bytesOf({ 0x01, 0x03 }))), CrcVerdict::Ok);
    EXPECT_EQ(crcVerdictText(CrcVerdict::Ok), "CRC OK");
    EXPECT_EQ(crcVerdictText(CrcVerdict::Bad), "CRC bad");
    EXPECT_EQ(crcVerdictText(CrcVerdict::TooShort), "too short");
}

// --- Gaps --------------------------------------------------------------------------------

TEST(FrameGapsAtBaud, CharactersUpTo19200FixedTimesAbove)
{
    // 10 bits at 9600 baud: 1.0417 ms.
    EXPECT_EQ(defaultFrameGaps(9600).charTime, 1041667ns);
    EXPECT_EQ(defaultFrameGaps(9600).frameGap, 3645833ns);
    EXPECT_EQ(defaultFrameGaps(9600).innerGap, 1562500ns);
    EXPECT_EQ(defaultFrameGaps(19200).frameGap, 1822917ns);
    EXPECT_EQ(defaultFrameGaps(38400).frameGap, 1750us);
    EXPECT_EQ(defaultFrameGaps(115200).charTime, 86806ns);
    EXPECT_EQ(defaultFrameGaps(115200).frameGap, 1750us);
    EXPECT_EQ(defaultFrameGaps(115200).innerGap, 750us);
    EXPECT_EQ(frameGapsWithMs(9600, 20).frameGap, 20ms);
    EXPECT_EQ(frameGapsWithMs(9600, 20).innerGap, 1562500ns);
    EXPECT_EQ(frameGapsWithMs(115200, 0.5).innerGap, 500us);
}

TEST(FrameGapsAtBaud, BadGapTextsAreRefusedWithAReason)
{
    std::string error;
    EXPECT_EQ(checkFrameGapMs(2.5, error), 2.5);
    EXPECT_EQ(error, "");
    EXPECT_FALSE(checkFrameGapMs(0.0, error));
    EXPECT_EQ(error, "The frame gap must be more than 0 ms.");
    EXPECT_FALSE(checkFrameGapMs(-1.0, error));
    EXPECT_EQ(error, "The frame gap must be more than 0 ms.");
    EXPECT_FALSE(checkFrameGapMs(std::nullopt, error));
    EXPECT_EQ(error, "The frame gap must be a number of milliseconds.");
    EXPECT_FALSE(checkFrameGapMs(1e9, error));
    EXPECT_EQ(error, "The frame gap must be at most 60000 ms.");
}

// --- Splitting ---------------------------------------------------------------------------

// Two chunks, each read as soon as its last byte came, with `silence` on the line between the
// first chunk's last byte and the second chunk's first.
struct SplitCase
{
    const char *name;
    int baud;
    nanoseconds silence;
    bool split;
    bool innerFlagged;
};

void PrintTo(const SplitCase &c, std::ostream *os) { *os << c.name; }

class GapSplit : public ::testing::TestWithParam<SplitCase>
{
};

TEST_P(GapSplit, SecondChunkStartsAFrameOnlyAfterTheFrameGap)
{
    const SplitCase &c = GetParam();
    const FrameGaps gaps = defaultFrameGaps(c.baud);
    FrameSplitter splitter(gaps);
    std::vector<Frame> done;
    const FrameClock::time_point t0 {};
    const auto t1 = t0 + 10s;
    splitter.add("ABCD", { t1, 4 }, done);
    // Five bytes take five characters on the line; the read comes as the last one ends.
    const auto t2 = t1 + c.silence + 5 * gaps.charTime;
    splitter.add("EFGHI", { t2, 5 }, done);
    splitter.close(done);

    if (c.split) {
        ASSERT_EQ(done.size(), 2u);
        EXPECT_EQ(done[0].bytes, "ABCD");
        EXPECT_EQ(done[1].bytes, "EFGHI");
        ASSERT_TRUE(done[1].gapBefore);
        EXPECT_EQ(*done[1].gapBefore, c.silence);
        EXPECT_EQ(done[1].firstStart, t2 - 5 * gaps.charTime);
        EXPECT_EQ(done[1].firstRead, t2);
        EXPECT_EQ(done[1].innerGaps, 0u);
    } else {
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].bytes, "ABCDEFGHI");
        EXPECT_EQ(done[0].chunks, 2u);
        EXPECT_EQ(done[0].firstStart, t1 - 4 * gaps.charTime);
        EXPECT_EQ(done[0].lastRead, t2);
        EXPECT_EQ(done[0].innerGaps, c.innerFlagged ? 1u : 0u);
        EXPECT_EQ(done[0].longestInnerGap, c.innerFlagged ? c.silence : 0ns);
    }
    EXPECT_FALSE(done[0].gapBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, GapSplit,
    ::testing::Values(
        // 9600 baud: 3.5 characters 3.646 ms, 1.5 characters 1.563 ms.
        SplitCase { "At9600_NoSilence", 9600, 0ns, false, false },
        SplitCase { "At9600_Exactly1_5Chars", 9600, 1562500ns, false, false },
        SplitCase { "At9600_Above1_5Chars", 9600, 1562501ns, false, true },
        SplitCase { "At9600_JustBelow3_5Chars", 9600, 3645832ns, false, true },
        SplitCase { "At9600_Exactly3_5Chars", 9600, 3645833ns, true, false },
        SplitCase { "At9600_LongSilence", 9600, 100ms, true, false },
        // 115200 baud: fixed 1.75 ms and 0.75 ms.
        SplitCase { "At115200_Exactly0_75ms", 115200, 750us, false, false },
        SplitCase { "At115200_Above0_75ms", 115200, 751us, false, true },
        SplitCase { "At115200_JustBelow1_75ms", 115200, 1749us, false, true },
        SplitCase { "At115200_Exactly1_75ms", 115200, 1750us, true, false },
        // 3.5 characters at 115200 would be 0.304 ms: not a gap there.
        SplitCase { "At115200_ThreeAndAHalfChars", 115200, 304ns * 1000, false, false }),
    [](const auto &p) { return std::string(p.param.name); });

TEST(FrameSplit, BytesHeldBeforeTheReadAreBackDatedAtTheLinePace)
{
    // At 9600 a 16550 hands 8 bytes at a time: reads 8 characters apart hold a steady stream,
    // which must stay one frame although the reads are 8.3 ms apart.
    const FrameGaps gaps = defaultFrameGaps(9600);
    FrameSplitter splitter(gaps);
    std::vector<Frame> done;
    FrameClock::time_point at {};
    at += 1s;
    for (int i = 0; i < 6; ++i) {
        splitter.add("12345678", { at, 8 }, done);
        at += 8 * gaps.charTime;
    }
    EXPECT_TRUE(done.empty());
    // The line then rests; the frame ends once a frame gap has passed since its last byte.
    splitter.flush(at - 8 * gaps.charTime + gaps.frameGap - 1ns, done);
    EXPECT_TRUE(done.empty());
    splitter.flush(at - 8 * gaps.charTime + gaps.frameGap, done);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].bytes.size(), 48u);
    EXPECT_EQ(done[0].innerGaps, 0u);
    EXPECT_EQ(done[0].firstUncertainty(), 8 * gaps.charTime);
}

TEST(FrameSplit, ChunksFasterThanTheLineAreNotDatedBeforeTheBytesBefore)
{
    // A pty delivers without line time: 200 bytes held at 9600 would reach back 208 ms, before
    // the previous chunk; they are dated no earlier than its end.
    const FrameGaps gaps = defaultFrameGaps(9600);
    FrameSplitter splitter(gaps);
    std::vector<Frame> done;
    const FrameClock::time_point t1 = FrameClock::time_point {} + 1s;
    splitter.add("AB", { t1, 2 }, done);
    splitter.add(std::string(200, 'x'), { t1 + 1ms, 200 }, done);
    splitter.close(done);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].bytes.size(), 202u);
    EXPECT_EQ(done[0].firstStart, t1 - 2 * gaps.charTime);
}

// --- Response time -----------------------------------------------------------------------

TEST(ResponseTimes, FromTheEndOfTransmissionToTheFirstFrameBeginningAfterIt)
{
    const FrameGaps gaps = defaultFrameGaps(115200);
    FrameSplitter splitter(gaps);
    ResponseTimer timer;
    std::vector<Frame> done;
    const FrameClock::time_point sent = FrameClock::time_point {} + 5s;
    const auto end = sent + 8 * gaps.charTime;
    timer.transmitted(end, gaps.charTime);
    // The echo of the request, read as it ends: it began before the end, it is no answer.
    splitter.add("REQUEST!", { end, 8 }, done);
    // The answer: 7 bytes that begin 20 ms after the end.
    splitter.add("ANSWER!", { end + 20ms + 7 * gaps.charTime, 7 }, done);
    splitter.close(done);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_FALSE(timer.answer(done[0]));
    EXPECT_EQ(timer.answer(done[1]), 20ms);
    // One answer per transmission.
    EXPECT_FALSE(timer.waiting());
    EXPECT_FALSE(timer.answer(done[1]));
}

} // namespace
} // namespace porvik
