// The figures of a link test, gathered frame by frame.
#pragma once

#include "linktest/frame_sender.h"
#include "linktest/round_trip_samples.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace porvik {

struct RoundTripFigures
{
    std::size_t count = 0; // frames whose echo came whole, the only ones timed
    std::chrono::nanoseconds min {};
    std::chrono::nanoseconds median {};
    std::chrono::nanoseconds p99 {};
    std::chrono::nanoseconds max {};
};

struct LinkTestFigures
{
    uint64_t framesSent = 0;
    uint64_t echoOk = 0;
    uint64_t realigned = 0; // equal after dropping stray bytes; not mismatches
    uint64_t mismatches = 0; // an echo of full length with bytes that differ
    uint64_t timedOut = 0; // an echo shorter than the frame
    uint64_t notVerified = 0; // sent while the echo check was off
    // On the line when Stop came, before the echo was judged; in no rate.
    uint64_t stoppedBeforeEcho = 0;
    uint64_t shortWrites = 0;
    uint64_t failing = 0; // frames that count against the frame error rate
    uint64_t bytesSent = 0; // bytes the port took
    uint64_t bytesInError = 0;
    uint64_t bitsInError = 0;
    LineErrorCounts lineErrors; // the driver's counts over the run's frames
    // failing / the frames judged (framesSent less stoppedBeforeEcho), 0 before one is judged
    double frameErrorRate = 0;
    RoundTripFigures roundTrip;
    // Request and response runs only.
    uint64_t answered = 0;
    uint64_t noAnswer = 0; // no answer within the response time-out (Stop ending it is none)
    uint64_t badCrc = 0; // answers whose CRC was checked and wrong
    RoundTripFigures response; // response times of the answers
    // Of those, timed from the write's end to the read's start: the device has no line.
    uint64_t responsesWithoutLine = 0;
    std::chrono::nanoseconds elapsed {}; // without held
    // Frames that had ended waited this long for the window (a dialog): not in elapsed.
    std::chrono::nanoseconds held {};
    double bytesPerSecond = 0;
    double framesPerSecond = 0;
};

// A failing frame kept for the report, numbered from 1.
struct FailedFrame
{
    uint64_t number = 0;
    FrameResult result;
};

class LinkTestStats
{
public:
    static constexpr std::size_t kKeptFailures = 100;

    void add(const FrameResult &result);
    // The figures so far, with throughput over the given elapsed time.
    LinkTestFigures figures(std::chrono::nanoseconds elapsed) const;
    // The first kKeptFailures failing frames.
    const std::vector<FailedFrame> &failedFrames() const { return m_failed; }

private:
    LinkTestFigures m_counts;
    RoundTripSamples m_roundTrips;
    RoundTripSamples m_responses;
    std::vector<FailedFrame> m_failed;
};

} // namespace porvik
