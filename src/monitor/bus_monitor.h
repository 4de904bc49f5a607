// BusMonitor: listening to a bus, plain C++, for the command line and the window alike.
//
// How the monitor folder fits together: each port's reads (PARMRK-marked, see line_marks.h)
// are decoded into bytes and their line errors, split into frames at idle gaps and known
// Modbus lengths and merged in time order across one or two ports (bus_frames.h); each frame
// is paired as a Modbus RTU request or answer and counted per address (modbus_pairing.h,
// modbus_rtu.h, response_times.h), and written to a pcapng capture (capture_writer.h,
// pcapng.h). read_resolution.h says how finely the adapter lets the monitor time the line;
// monitor_report.h writes the counts as text and JSON. The port is opened to listen
// (platform/serial_port.h, PortMode::Listen) and read by SerialLink on its LinkThread, whose
// received chunks the owner hands in here on its own thread.
#pragma once

#include "monitor/bus_frames.h"
#include "monitor/capture_writer.h"
#include "monitor/modbus_pairing.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace porvik {

struct MonitorConfig
{
    int ports = 1; // 1: a 2-wire bus; 2: one adapter per direction (4-wire) or per side
    int baud = 9600;
    int requestPort = 0; // with two ports: the one that carries the master's requests
    bool cutByModbusLength = true;
    std::chrono::nanoseconds answerTimeout = std::chrono::seconds(1);
};

// A frame as the monitor tells it, or (frame.bytes empty, port -1) a request that stopped
// waiting at its answer time-out.
struct MonitoredFrame
{
    BusFrame frame;
    std::vector<ModbusRecord> records; // what the frame was, after the requests it ended
    CaptureDirection direction = CaptureDirection::Unknown;
};

struct MonitorCounts
{
    std::uint64_t frames = 0;
    std::uint64_t bytes = 0;
    std::uint64_t endedByGap = 0;
    std::uint64_t endedByLength = 0;
    std::uint64_t lineErrors = 0; // bytes marked with a framing or parity error
    std::uint64_t breaks = 0;
    std::uint64_t framesWithInnerGaps = 0;
    std::uint64_t gaps = 0; // capture gaps: a device lost
};

class BusMonitor
{
public:
    explicit BusMonitor(const MonitorConfig &config);

    // Frames go to capture too (not owned; nullptr for none).
    void setCapture(CaptureWriter *capture) { m_capture = capture; }
    const MonitorConfig &config() const { return m_config; }

    // A chunk as read from port, PARMRK-marked, with its stamp.
    void received(int port, std::string_view raw, const ReceiveStamp &stamp);
    // The port's device went away at `at`: its open frame ends there and the capture marks
    // the gap.
    void portLost(int port, FrameClock::time_point at, const std::string &why);
    // Hands out, in time order, the frames that are done by now (taken before the chunks
    // handed in so far were read), and the requests whose answer time-out ran out.
    void poll(FrameClock::time_point now, std::vector<MonitoredFrame> &out);
    // Ends every frame and waiting request.
    void finish(std::vector<MonitoredFrame> &out);

    const ModbusPairing &modbus() const { return m_pairing; }
    const MonitorCounts &counts() const { return m_counts; }

private:
    void take(std::vector<BusFrame> &frames, std::vector<MonitoredFrame> &out);

    MonitorConfig m_config;
    std::array<ParmrkDecoder, BusFrames::kMaxPorts> m_decoders;
    BusFrames m_frames;
    ModbusPairing m_pairing;
    CaptureWriter *m_capture = nullptr;
    MonitorCounts m_counts;
};

// One line for a frame: "12.345678 A  11 03 00 6B 00 03 76 87  request: Read Holding
// Registers", with its marks, inner silences and how it ended when it matters.
std::string monitoredFrameLine(const MonitoredFrame &entry, FrameClock::time_point origin);

} // namespace porvik
