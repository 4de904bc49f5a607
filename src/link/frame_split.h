// Frames from the received stream: bytes that follow each other closer than a frame gap belong
// together. The link stamps each chunk it reads (ReceiveStamp: when the read began, how many
// bytes the kernel held), not each byte, so the line's timeline is estimated from the stamps
// and the baud rate: a chunk's bytes are taken to have come at the line's pace, the last of
// the held bytes just before the read. What that cannot see, Frame says: its first byte
// arrived by firstRead, and by the line's pace began at firstStart; a driver's own hold comes
// on top (a 16550's receive FIFO times out after 4 characters, a USB adapter holds bytes for
// its latency timer, 16 ms by default on FTDI).
//
// Silence is measured as the line sees it: from the end of one byte's stop bit to the start of
// the next byte. Modbus RTU ends a frame after 3.5 characters of silence (1.75 ms above 19200
// baud) and forbids more than 1.5 characters (0.75 ms) inside one; a character is 10 bits
// (8N1).
#pragma once

#include "link/link_events.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace porvik {

using FrameClock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

struct FrameGaps
{
    nanoseconds charTime { 0 }; // one character on the line
    nanoseconds frameGap { 0 }; // silence of at least this ends a frame
    nanoseconds innerGap { 0 }; // silence of more than this inside a frame is flagged
};

// One 10-bit character at baud.
nanoseconds characterTime(int baud);
// 3.5 and 1.5 characters; above 19200 baud, 1.75 ms and 0.75 ms.
FrameGaps defaultFrameGaps(int baud);
// The defaults with the frame gap set in milliseconds (frameGapMs > 0); a frame gap below the
// inner gap lowers the inner gap to it.
FrameGaps frameGapsWithMs(int baud, double frameGapMs);

// The frame gap as typed, in milliseconds: nothing for a gap of 0 or less or a text that is
// not a number (error then says why, in the user's words).
std::optional<double> checkFrameGapMs(std::optional<double> parsed, std::string &error);

struct Frame
{
    std::string bytes;
    // Estimated start of the first byte on the line (line pace back from firstRead).
    FrameClock::time_point firstStart;
    // The read that brought the first byte began here: the byte had arrived by then.
    FrameClock::time_point firstRead;
    // The read that brought the last byte began here.
    FrameClock::time_point lastRead;
    // Estimated silence since the previous frame's last byte; none for the first frame seen.
    std::optional<nanoseconds> gapBefore;
    // Silences of more than the inner gap between the frame's chunks, and the longest of them.
    std::size_t innerGaps = 0;
    nanoseconds longestInnerGap { 0 };
    std::size_t chunks = 0;

    // How much earlier than firstRead the first byte may have begun, by the line's pace.
    nanoseconds firstUncertainty() const { return firstRead - firstStart; }
    // Read from a device with a line; without one (ReceiveStamp::paced false) no line time is
    // taken off: firstStart is when the read began.
    bool paced = true;
};

class FrameSplitter
{
public:
    explicit FrameSplitter(FrameGaps gaps) : m_gaps(gaps) { }

    // New gaps apply from the next chunk on.
    void setGaps(FrameGaps gaps) { m_gaps = gaps; }
    const FrameGaps &gaps() const { return m_gaps; }

    // A received chunk, in the order the link read them. The frame it ends, if it comes after
    // a frame gap, is appended to done.
    void add(std::string_view bytes, const ReceiveStamp &stamp, std::vector<Frame> &done);
    // Ends the open frame when the line has been silent for a frame gap by `now`. Call it with
    // a time taken before the chunks read up to then were handed over, so that a chunk still
    // on its way cannot belong to the frame it ends.
    void flush(FrameClock::time_point now, std::vector<Frame> &done);
    // Ends the open frame whatever the time.
    void close(std::vector<Frame> &done);
    // Forgets the open frame and what came before it.
    void reset();

    bool hasOpenFrame() const { return m_open.has_value(); }

private:
    FrameGaps m_gaps;
    std::optional<Frame> m_open;
    std::optional<FrameClock::time_point> m_lastEnd; // estimated end of the last byte
};

// Times the answer to each Send: from the end of the transmission to the start of the first
// frame that begins after it. A frame that began before the end (less half a character, for
// the estimate's rounding) is the echo or a stray and is passed over. The end may be given
// twice: as measured (the transmitter-empty wait) and as reckoned from the write at the baud
// rate; a frame that began after the earlier of the two is the answer, timed from the first.
// On a device with no line, the end is when the write returned, and charTime is 0.
class ResponseTimer
{
public:
    // A Send's transmission ended at `end`; an earlier one still waiting is forgotten.
    void transmitted(FrameClock::time_point end, nanoseconds charTime);
    void transmitted(FrameClock::time_point end, FrameClock::time_point reckonedEnd,
                     nanoseconds charTime);
    // The response time, when frame is the answer to the waiting transmission.
    std::optional<nanoseconds> answer(const Frame &frame);
    bool waiting() const { return m_end.has_value(); }
    void cancel() { m_end.reset(); }

private:
    std::optional<FrameClock::time_point> m_end;
    FrameClock::time_point m_earliest;
};

} // namespace porvik
