// FrameRecorder: watches the link (on the window's thread, as the link thread delivers) and
// turns the received chunks into frames (link/frame_split.h): each frame, once it has ended,
// becomes a FRAME entry of the session log with its stamps, the gap before it, its bytes, its
// CRC-16/MODBUS verdict and, when it answers a Send, the response time from the end of that
// Send's transmission. A frame ends when the next chunk comes after a frame gap, when a Send
// begins, or when settle() finds the line silent for a frame gap.
//
// A FRAME entry reads
//     +12.345678 s  gap 20.125 ms  9 bytes: 01 03 …  text: "…"  CRC OK  response 20.310 ms
//     read +0.781 ms
// (one line): the estimated start of the first byte since the session started, the silence
// before it ("gap -" for the first frame), the bytes, the verdict ("CRC OK", "CRC bad",
// "too short"), the response time when the frame answers a Send, how much later the read that
// brought the first byte began, and "inner gap" with the longest silence inside the frame when
// one was longer than 1.5 characters. On a device with no line (a pty, loop://) nothing is
// reckoned at the baud rate: the frame starts as the read began, the response time runs from
// the end of the write, and "timed write to read (no line)" stands where "read +" would.
#pragma once

#include "link/frame_split.h"
#include "link/link_events.h"
#include "link/modbus_crc.h"

#include <optional>
#include <string>
#include <vector>

namespace porvik {

class SessionLog;

// The text of a frame's FRAME entry; start is the session's start on the monotonic clock.
std::string frameEntryText(const Frame &frame, FrameClock::time_point start,
                           std::optional<nanoseconds> response);

class FrameRecorder final : public LinkEvents
{
public:
    // log must outlive the recorder.
    explicit FrameRecorder(SessionLog &log);

    // The frame gap in milliseconds; none for the default at the port's baud rate.
    void setFrameGapMs(std::optional<double> ms);
    std::optional<double> frameGapMs() const { return m_gapMs; }
    const FrameGaps &gaps() const { return m_splitter.gaps(); }

    // Ends the open frame when the line has been silent for a frame gap by `before`, a time
    // taken before the link's reports were last delivered.
    void settle(FrameClock::time_point before);
    bool hasOpenFrame() const { return m_splitter.hasOpenFrame(); }

    // Counted since the recorder was made.
    std::size_t frames() const { return m_frames; }
    std::optional<nanoseconds> lastResponse() const { return m_lastResponse; }

    void received(const ShortString &chunk, const ReceiveStamp &stamp) override;
    void sendStarted(const ShortString &, SendOptions) override;
    void sendFinished(const ShortString &data, const SendOutcome &outcome) override;
    void portOpened(int port, const std::string &device, int baud) override;

private:
    void applyGaps();
    void logDone();

    SessionLog &m_log;
    int m_baud = 9600;
    std::optional<double> m_gapMs;
    FrameSplitter m_splitter;
    ResponseTimer m_timer;
    std::vector<Frame> m_done;
    std::size_t m_frames = 0;
    std::optional<nanoseconds> m_lastResponse;
};

} // namespace porvik
