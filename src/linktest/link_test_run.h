// The link test: the same frame, or a pattern of frames, sent again and again through the
// link's own Send with its echo check, counted, timed and reported.
//
//   FramePayload     the bytes of each frame
//   FrameSender      sends one frame and says what happened (FrameResult); implemented over
//                    the link by LinkFrameSender, and by fakes in tests
//   LinkTestStats    counts the verdicts, keeps every round trip and the first failures
//   LinkTestRun      one run: step() sends exactly one frame, so a window can call it from
//                    one timer event per frame and stay responsive; it ends on its count or
//                    duration, on stop(), or when the device is lost, and says which
//   link_test_report the plain-text report and the one-line summary
//
// All of it is plain C++; LinkTestWindow (link_test_window.h) puts it on the screen.
#pragma once

#include "linktest/frame_payload.h"
#include "linktest/frame_sender.h"
#include "linktest/link_test_stats.h"
#include "linktest/run_clock.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace porvik {

enum class RunLimit { Count, Duration };

// The most frames a counted run takes. Its time left, frames to go times at most an hour's
// interval and a frame's time-outs, then stays far inside what a 64-bit count of
// milliseconds holds (see timeLeft).
inline constexpr uint64_t kMaxFrameCount = 1'000'000'000;

struct LinkTestConfig
{
    PayloadKind payload = PayloadKind::Counting;
    std::string fixedBytes; // the text line's or the hex line's bytes
    std::size_t length = 16; // counting pattern and random bytes: 1 to 255
    uint64_t seed = 0; // random bytes
    RunLimit limit = RunLimit::Count;
    uint64_t count = 1000;
    std::chrono::milliseconds duration { 60'000 };
    std::chrono::milliseconds interval {
        0
    }; // between the end of one send and the next; 0 = back to back
    // "Append CRC-16 (Modbus)": each frame's payload, cut to 253 bytes, carries its CRC.
    bool appendCrc = false;
    // Each frame is a request: the far end's answer is waited for up to responseTimeout,
    // timed, and with appendCrc checked by its CRC.
    bool requestResponse = false;
    std::chrono::milliseconds responseTimeout { 1000 };
};

// Empty when the run can start, else what is wrong ("The text line is empty.").
std::string configProblem(const LinkTestConfig &config);

enum class StopReason {
    Running,
    CountReached,
    DurationReached,
    StoppedByUser,
    DeviceLost,
    PortClosed, // the sender could no longer send, before a frame (notReadyReason)
};

// "running", "count reached", "duration reached", "stopped by user", "device lost",
// "port closed".
const char *stopReasonText(StopReason reason);

class LinkTestRun
{
public:
    // The run starts now: its elapsed time counts from here. Sender and clock must outlive it.
    LinkTestRun(LinkTestConfig config, FrameSender &sender,
                const RunClock &clock = steadyRunClock());
    LinkTestRun(const LinkTestRun &) = delete;
    LinkTestRun &operator=(const LinkTestRun &) = delete;

    // Sends exactly one frame, unless the run has finished, its duration is already up or the
    // sender is no longer ready (the port was closed under the run). Returns whether the run
    // goes on.
    bool step();
    // Ends the run as stopped by the user; a finished run keeps its reason. Also allowed
    // while step() is inside the sender: that frame still counts.
    void stop();

    bool finished() const { return m_reason != StopReason::Running; }
    StopReason stopReason() const { return m_reason; }
    // How long to wait before the next step: the interval, cut short where the duration
    // ends sooner.
    std::chrono::milliseconds nextDelay() const;

    // 0 to 1: frames sent of the count, or time passed of the duration.
    double progress() const;
    // For a counted run, the frames still to go times the mean frame time so far plus the
    // interval; for a timed run, what remains of the duration; rounded up to a millisecond.
    // None before the first frame of a counted run, and zero once finished.
    std::optional<std::chrono::milliseconds> timeLeft() const;

    // The run's time, less what the window held it (held()).
    std::chrono::nanoseconds elapsed() const;
    // How long frames that had ended waited for the window (a dialog open while they were
    // out): left out of the elapsed time, the rates, the duration limit and the time left.
    std::chrono::nanoseconds held() const { return m_held; }
    LinkTestFigures figures() const;
    const std::vector<FailedFrame> &failedFrames() const { return m_stats.failedFrames(); }
    // Why the sender could not go on, when the run ended as PortClosed.
    const std::string &notReadyReason() const { return m_notReady; }
    const LinkTestConfig &config() const { return m_config; }
    uint64_t framesSent() const { return m_framesSent; }

private:
    void finish(StopReason reason);

    LinkTestConfig m_config;
    FrameSender &m_sender;
    const RunClock &m_clock;
    FramePayload m_payload;
    LinkTestStats m_stats;
    std::chrono::nanoseconds m_start;
    std::chrono::nanoseconds m_end {};
    std::chrono::nanoseconds m_sendTime {}; // spent inside sendFrame, for the time left
    std::chrono::nanoseconds m_held {};
    uint64_t m_framesSent = 0;
    StopReason m_reason = StopReason::Running;
    std::string m_notReady;
};

} // namespace porvik
