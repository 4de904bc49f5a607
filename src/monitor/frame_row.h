// A monitored frame as a row of the monitor window's frame view: its time, port and direction,
// its bytes with the line errors marked on them, what it was as Modbus, what ended it, and the
// call-outs (bad CRC, an answer nobody asked for, a request left without one, a silence inside
// it, line errors) that deserve a look. Plain text, so the window only lays it out.
#pragma once

#include "monitor/bus_monitor.h"

#include <string>

namespace porvik {

struct FrameRow
{
    std::string time; // seconds since the monitor began, "12.345678"; empty for a time-out row
    std::string port; // "A" or "B"; empty for a time-out row
    std::string direction; // "request", "answer" or empty when the monitor cannot tell
    // Hex; a byte received with a framing or parity error is followed by "!", a break shows
    // as "BRK".
    std::string bytes;
    std::string modbus; // "answer from 17: Read Holding Registers after 3.214 ms", ...
    std::string split; // what ended it: "gap", "Modbus length", "joined across a gap", ...
    std::string callOuts; // "; "-separated, empty when nothing is amiss
};

FrameRow frameRow(const MonitoredFrame &entry, FrameClock::time_point origin);

} // namespace porvik
