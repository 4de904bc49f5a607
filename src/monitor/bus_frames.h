// Frames heard on one or two ports, in the order they began on the line. Each port's chunks
// (decoded, with their line marks, and stamped as the link read them) go through a frame
// splitter of its own (link/frame_split.h), which ends a frame at an idle gap; a frame that
// holds several Modbus frames back to back, because the silence between them was not seen (an
// adapter's latency timer held them together), is cut where a known length and a good CRC say
// one ends; and a frame that a gap ended too early (a silence inside it that reached a frame
// gap, or a late read) is joined to what follows when together they make one Modbus frame of
// known length with a good CRC. Such a front waits for its rest at most a join window (four
// frame gaps, at least 20 ms). The frames of both
// ports are then handed out in time order, each tagged with the port it came from: a frame is held
// back until no port can still bring one that began earlier.
#pragma once

#include "link/frame_split.h"
#include "monitor/line_marks.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace porvik {

// What ended a frame.
enum class FrameEnd : std::uint8_t {
    Gap, // an idle gap on the line
    ModbusLength, // a Modbus frame of known length and good CRC ended there
    Close, // the port closed or the monitor stopped
    SizeLimit, // a line without gaps: cut at kMaxFrameBytes, so memory stays bounded
};

// "gap", "Modbus length", "close"
const char *frameEndText(FrameEnd end);

struct BusFrame
{
    int port = 0; // 0 or 1: which port (direction) it came from
    std::string bytes;
    std::vector<MarkedByte> marks; // offsets into bytes
    FrameClock::time_point start; // estimated start of the first byte on the line
    FrameClock::time_point end; // estimated end of the last byte
    std::optional<nanoseconds> gapBefore; // silence on this port before it
    std::size_t innerGaps = 0; // silences of more than 1.5 characters inside it
    nanoseconds longestInnerGap { 0 };
    FrameEnd endedBy = FrameEnd::Gap;
    // Joined across a gap by its Modbus length and CRC; the gap counts as an inner silence.
    bool joined = false;
    // Read from a device with a line. Without one (a pty) the bytes took no time to come: the
    // frame begins and ends when it was read, and nothing is reckoned at the baud rate.
    bool paced = true;
};

class BusFrames
{
public:
    static constexpr int kMaxPorts = 2;
    // Far beyond any Modbus frame (256 bytes): a line that never falls silent is cut here.
    static constexpr std::size_t kMaxFrameBytes = 64 * 1024;

    // ports: 1 or 2. cutByModbusLength: cut frames at known Modbus lengths.
    BusFrames(int ports, FrameGaps gaps, bool cutByModbusLength);

    // A chunk read from port, decoded, with its stamp (held counts the bytes as read).
    void add(int port, const MarkedBytes &chunk, const ReceiveStamp &stamp);
    // Ends the frames that have been silent a frame gap by now, and hands out, in order, every
    // frame that no port can precede any more. now must be taken before the chunks handed in
    // so far were read (see FrameSplitter::flush).
    void flush(FrameClock::time_point now, std::vector<BusFrame> &out);
    // Ends the open frame of a port (it closed or was lost).
    void closePort(int port);
    // Ends everything and hands out every frame.
    void close(std::vector<BusFrame> &out);

    int ports() const { return m_portCount; }
    const FrameGaps &gaps() const { return m_gaps; }
    // Frames waiting to be handed out (bounded by the line: they wait at most a frame gap).
    std::size_t waiting() const { return m_ready.size(); }

private:
    struct Port
    {
        explicit Port(FrameGaps gaps)
            : splitter(gaps)
        {
        }
        FrameSplitter splitter;
        std::uint64_t received = 0; // decoded bytes handed in
        std::uint64_t framed = 0; // of them, in frames already done
        std::vector<MarkedByte> marks; // offsets counted from `framed`
        // Earliest start the open frame may have; a new frame cannot begin before it.
        FrameClock::time_point openSince;
        FrameClock::time_point quietUntil; // nothing more can come from before this
        std::optional<BusFrame> held; // the front of a Modbus frame, waiting for its rest
    };

    // Files the frames a splitter ended, cut at Modbus lengths; the last piece of each ended
    // by finalEnd.
    void take(int port, std::vector<Frame> &done, FrameEnd finalEnd = FrameEnd::Gap);
    // Joins a held front, cuts at Modbus lengths, holds a new front or files the pieces.
    void file(int port, BusFrame whole, FrameEnd finalEnd);
    void insert(BusFrame frame);

    int m_portCount;
    FrameGaps m_gaps;
    bool m_cut;
    nanoseconds m_joinWindow;
    std::vector<Port> m_ports;
    std::vector<BusFrame> m_ready; // sorted by start
};

} // namespace porvik
