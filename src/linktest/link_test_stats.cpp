/*
 * LinkTestStats folds each frame's FrameResult into running totals in m_counts, times echoes and
 * answers in two RoundTripSamples, and keeps the first kKeptFailures failing frames for the
 * report. figures() copies the totals and works out the frame error rate, percentiles and
 * throughput on each call, so add() may run once per frame and figures() as often as the window
 * likes between frames.
 */
#include "linktest/link_test_stats.h"

namespace porvik {

void LinkTestStats::add(const FrameResult &result)
{
    LinkTestFigures &c = m_counts;
    ++c.framesSent;
    switch (verdictOf(result)) {
    case FrameVerdict::EchoOk:
        ++c.echoOk;
        break;
    case FrameVerdict::Realigned:
        ++c.realigned;
        break;
    case FrameVerdict::Mismatch:
        ++c.mismatches;
        break;
    case FrameVerdict::TimedOut:
        ++c.timedOut;
        break;
    case FrameVerdict::NotVerified:
        ++c.notVerified;
        break;
    case FrameVerdict::StoppedBeforeEcho:
        ++c.stoppedBeforeEcho;
        break;
    }
    // Counted apart from the verdict, so a short write also counts under whichever verdict
    // verdictOf gave the frame.
    if (isShortWrite(result))
        ++c.shortWrites;
    c.bytesSent += result.written;
    c.bytesInError += result.byteErrors;
    c.bitsInError += result.bitErrors;
    c.lineErrors += result.lineErrors;
    // A short echo stopped at the read time-out, so its time says nothing about the line.
    if (result.echoExpected && !result.timedOut)
        m_roundTrips.add(result.roundTrip);
    if (result.answerExpected) {
        if (result.answered) {
            ++c.answered;
            m_responses.add(result.responseTime);
            if (!result.paced)
                ++c.responsesWithoutLine;
            if (result.crcChecked && !result.answerCrcOk)
                ++c.badCrc;
        } else if (answerMissed(result)) {
            ++c.noAnswer;
        }
    }
    if (isFailing(result)) {
        ++c.failing;
        // The number is framesSent after this frame's increment, so numbering starts at 1: a
        // failing third frame is kept as 3. Past 100 kept, failures still raise failing but are
        // not stored.
        if (m_failed.size() < kKeptFailures)
            m_failed.push_back({ c.framesSent, result });
    }
}

LinkTestFigures LinkTestStats::figures(std::chrono::nanoseconds elapsed) const
{
    LinkTestFigures f = m_counts;
    // Frames stopped before their echo are left out of the divisor: 10 sent, 1 stopped and 2
    // failing give 2 / 9 = 0.222. With none judged the rate stays 0 and nothing divides by zero.
    if (const uint64_t judged = f.framesSent - f.stoppedBeforeEcho)
        f.frameErrorRate = double(f.failing) / double(judged);
    f.roundTrip.count = m_roundTrips.count();
    if (f.roundTrip.count) {
        f.roundTrip.min = m_roundTrips.min();
        f.roundTrip.median = m_roundTrips.percentile(50);
        f.roundTrip.p99 = m_roundTrips.percentile(99);
        f.roundTrip.max = m_roundTrips.max();
    }
    f.response.count = m_responses.count();
    if (f.response.count) {
        f.response.min = m_responses.min();
        f.response.median = m_responses.percentile(50);
        f.response.p99 = m_responses.percentile(99);
        f.response.max = m_responses.max();
    }
    f.elapsed = elapsed;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    // A zero elapsed time leaves both rates at 0.
    if (seconds > 0) {
        f.bytesPerSecond = double(f.bytesSent) / seconds;
        f.framesPerSecond = double(f.framesSent) / seconds;
    }
    return f;
}

} // namespace porvik
