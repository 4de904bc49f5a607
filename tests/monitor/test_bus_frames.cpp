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

// A silence inside a frame that reached a frame gap (a late read) splits it; its known length
// and CRC join it again, with the gap as an inner silence. A front that nothing completes is
// handed on alone once the join window has passed.
TEST(BusFrames, AFrontIsJoinedToItsRestByLengthAndCrc)
{
    BusFrames frames(1, defaultFrameGaps(9600), true);
    std::vector<BusFrame> out;
    frames.add(0, plain(kAnswer.substr(0, 4)), at(10000us, 4));
    frames.add(0, plain(kAnswer.substr(4)), at(20000us, kAnswer.size() - 4)); // 5 ms later
    // A spoiled answer split the same way is joined by its length alone.
    std::string spoiled = kAnswer;
    spoiled.back() = static_cast<char>(spoiled.back() ^ 0x21);
    frames.add(0, plain(spoiled.substr(0, 2)), at(30000us, 2));
    frames.add(0, plain(spoiled.substr(2)), at(45000us, spoiled.size() - 2));
    frames.add(0, plain(kRequest.substr(0, 3)), at(60000us + 80000us, 3));
    frames.flush(t0 + 141ms, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].bytes, kAnswer);
    EXPECT_TRUE(out[0].joined);
    EXPECT_EQ(out[0].innerGaps, 1u);
    EXPECT_GT(out[0].longestInnerGap, defaultFrameGaps(9600).frameGap);
    EXPECT_EQ(out[1].bytes, spoiled);
    EXPECT_TRUE(out[1].joined);
    // The request's front: held while its rest may come, alone after the window.
    frames.flush(t0 + 150ms, out);
    EXPECT_EQ(out.size(), 2u);
    frames.flush(t0 + 170ms, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[2].bytes, kRequest.substr(0, 3));
    EXPECT_FALSE(out[2].joined);
}

// A device without a line (a pty) hands its bytes over at no pace: a frame begins and ends
// when it was read, also the pieces of a read cut at Modbus lengths, so a response time is
// the time from one read to the next and no line time is taken off it.
TEST(BusFrames, WithoutALineFramesBeginAndEndWhenRead)
{
    BusFrames frames(1, defaultFrameGaps(9600), true);
    std::vector<BusFrame> out;
    frames.add(0, plain(kRequest), { t0 + 10ms, kRequest.size(), false });
    frames.add(0, plain(kAnswer), { t0 + 30ms, kAnswer.size(), false });
    frames.add(0, plain(kRequest + kAnswer), { t0 + 50ms, 0, false });
    frames.close(out);
    ASSERT_EQ(out.size(), 4u);
    const FrameClock::time_point read[] = { t0 + 10ms, t0 + 30ms, t0 + 50ms, t0 + 50ms };
    for (std::size_t i = 0; i < out.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(out[i].start, read[i]);
        EXPECT_EQ(out[i].end, read[i]);
    }
    EXPECT_EQ(out[2].endedBy, FrameEnd::ModbusLength);
}

TEST(BusFrames, ALineWithoutGapsIsCutAtTheSizeLimitWithEveryByteOnce)
{
    BusFrames frames(1, defaultFrameGaps(4000000), true);
    std::vector<BusFrame> out;
    std::string sent;
    for (int i = 0; i < 40; ++i) {
        std::string chunk(4095, '\0');
        for (std::size_t j = 0; j < chunk.size(); ++j)
            chunk[j] = static_cast<char>((i * 4095 + j) % 251);
        sent += chunk;
        frames.add(0, plain(chunk), at(std::chrono::microseconds(10 + i), chunk.size()));
    }
    frames.close(out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].endedBy, FrameEnd::SizeLimit);
    EXPECT_GE(out[0].bytes.size(), BusFrames::kMaxFrameBytes);
    std::string got;
    for (const BusFrame &f : out)
        got += f.bytes;
    EXPECT_EQ(got, sent);
}

// A spoiled frame is cut off the good one after it; bytes with nothing good after them stay
// whole; with the cutting off, only gaps split.
TEST(BusFrames, SpoiledFramesAreCutOnlyBeforeAGoodOne)
{
    std::string spoiled = kRequest;
    spoiled[3] ^= 1;
    const std::string noise = bytesOf({ 0x11, 0x03, 0x55, 0xAA });
    for (const bool cut : { true, false }) {
        BusFrames frames(1, defaultFrameGaps(9600), cut);
        std::vector<BusFrame> out;
        frames.add(0, plain(spoiled + kAnswer), at(50000us, spoiled.size() + kAnswer.size()));
        frames.add(0, plain(spoiled + noise), at(90000us, spoiled.size() + noise.size()));
        frames.close(out);
        if (cut) {
            ASSERT_EQ(out.size(), 3u);
            EXPECT_EQ(out[0].bytes, spoiled);
            EXPECT_EQ(out[1].bytes, kAnswer);
            EXPECT_EQ(out[2].bytes, spoiled + noise);
        } else {
            ASSERT_EQ(out.size(), 2u);
            EXPECT_EQ(out[0].bytes, spoiled + kAnswer);
        }
    }
}

} // namespace
} // namespace porvik
