// Frames from one or two ports: in the order they began, with their marks, cut at Modbus
// lengths where the gap between them was not seen.
#include "link/modbus_crc.h"
#include "monitor/bus_frames.h"
#include "support/bytes_of.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace porvik {
namespace {

using namespace std::chrono_literals;

const FrameClock::time_point t0 = FrameClock::time_point(100s);

using test::bytesOf;

MarkedBytes plain(std::string bytes)
{
    return { std::move(bytes), {} };
}

ReceiveStamp at(std::chrono::microseconds us, std::size_t held)
{
    return { t0 + us, held };
}

const std::string kRequest = withModbusCrc(bytesOf({ 0x11, 0x03, 0x00, 0x6B, 0x00, 0x02 }));
const std::string kAnswer = withModbusCrc(bytesOf({ 0x11, 0x03, 0x04, 0x02, 0x2B, 0x00, 0x64 }));

TEST(BusFrames, TwoPortsComeOutInTheOrderTheyBegan)
{
    BusFrames frames(2, defaultFrameGaps(9600), false);
    std::vector<BusFrame> out;
    // Port 1's frame began first, but its read is handed in after port 0's.
    frames.add(0, plain("BBBB"), at(20000us, 4)); // began about 15.8 ms
    frames.add(1, plain("AAAA"), at(10000us, 4)); // began about 5.8 ms
    frames.flush(t0 + 21ms, out);
    ASSERT_EQ(out.size(), 1u) << "port 0's frame may still go on";
    EXPECT_EQ(out[0].bytes, "AAAA");
    EXPECT_EQ(out[0].port, 1);
    frames.add(0, plain("CC"), at(40000us, 2)); // ends port 0's first frame
    frames.flush(t0 + 41ms, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].bytes, "BBBB");
    EXPECT_EQ(out[1].port, 0);
    EXPECT_LT(out[0].start, out[1].start);
    EXPECT_EQ(out[1].endedBy, FrameEnd::Gap);
    frames.close(out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[2].bytes, "CC");
    EXPECT_EQ(out[2].endedBy, FrameEnd::Close);
}

TEST(BusFrames, AFrameWaitsForAnOpenFrameOnTheOtherPortThatBeganEarlier)
{
    BusFrames frames(2, defaultFrameGaps(9600), false);
    std::vector<BusFrame> out;
    frames.add(1, plain("AA"), at(10000us, 2)); // port 1 opens a frame at about 7.9 ms
    frames.add(0, plain("BB"), at(12000us, 2));
    frames.add(0, plain("CC"), at(30000us, 2)); // ends "BB" on port 0
    frames.flush(t0 + 12500us, out); // port 1's frame is still open
    EXPECT_TRUE(out.empty());
    frames.flush(t0 + 31ms, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].bytes, "AA");
    EXPECT_EQ(out[1].bytes, "BB");
}

TEST(BusFrames, MarksFollowTheirBytesIntoTheirFrames)
{
    BusFrames frames(1, defaultFrameGaps(9600), false);
    std::vector<BusFrame> out;
    frames.add(0, { "abc", { { 2, LineMark::Error } } }, at(10000us, 3));
    // A gap, then a frame whose chunk carries two marks.
    frames.add(0, { "defg", { { 0, LineMark::Break }, { 3, LineMark::Error } } }, at(30000us, 4));
    frames.add(0, { "hi", { { 1, LineMark::Error } } }, at(31000us, 2));
    frames.close(out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].marks, (std::vector<MarkedByte> { { 2, LineMark::Error } }));
    EXPECT_EQ(out[1].bytes, "defghi");
    EXPECT_EQ(out[1].marks,
              (std::vector<MarkedByte> {
                  { 0, LineMark::Break }, { 3, LineMark::Error }, { 5, LineMark::Error } }));
}

TEST(BusFrames, ModbusFramesHeldTogetherAreCutByLength)
{
    BusFrames frames(1, defaultFrameGaps(9600), true);
    std::vector<BusFrame> out;
    // Request and answer in one read, as a 16 ms latency timer delivers them; a mark on the
    // answer's third byte.
    const std::size_t n = kRequest.size() + kAnswer.size();
    frames.add(0, { kRequest + kAnswer, { { kRequest.size() + 2, LineMark::Error } } },
               at(50000us, n));
    frames.close(out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].bytes, kRequest);
    EXPECT_EQ(out[0].endedBy, FrameEnd::ModbusLength);
    EXPECT_TRUE(out[0].marks.empty());
    EXPECT_EQ(out[1].bytes, kAnswer);
    EXPECT_EQ(out[1].endedBy, FrameEnd::Close);
    EXPECT_EQ(out[1].marks, (std::vector<MarkedByte> { { 2, LineMark::Error } }));
    EXPECT_EQ(out[0].end, out[1].start);
}

TEST(BusFrames, NoCutWithoutAGoodCrcOrWhenTurnedOff)
{
    std::string spoiled = kRequest;
    spoiled[3] ^= 1;
    for (const bool cut : { true, false }) {
        BusFrames frames(1, defaultFrameGaps(9600), cut);
        std::vector<BusFrame> out;
        frames.add(0, plain(spoiled + kAnswer), at(50000us, spoiled.size() + kAnswer.size()));
        frames.add(0, plain(kRequest + kAnswer), at(90000us, kRequest.size() + kAnswer.size()));
        frames.close(out);
        ASSERT_EQ(out.size(), cut ? 3u : 2u) << "cut " << cut;
        EXPECT_EQ(out[0].bytes, spoiled + kAnswer);
    }
}

} // namespace
} // namespace porvik
