/*
 * Cuts received chunks into frames and times the answers to sends. FrameSplitter keeps the open
 * frame and the estimated end of the last byte; add places each chunk on the line's timeline and
 * closes the open frame when the silence before the chunk reaches the frame gap. ResponseTimer
 * takes the first frame that begins late enough as the answer.
 */
#include "link/frame_split.h"

#include <algorithm>
#include <cmath>

namespace porvik {

namespace {

constexpr int kBitsPerChar = 10; // start, 8 data, stop
constexpr int kFixedAbove = 19200; // baud above which the gaps are fixed times

nanoseconds characters(double count, int baud)
{
    // At 9600 baud one character is 10 × 1e9 / 9600 ≈ 1041667 ns, and 3.5 characters are about
    // 3645833 ns.
    return nanoseconds(std::llround(count * kBitsPerChar * 1e9 / baud));
}

} // namespace

nanoseconds characterTime(int baud)
{
    return characters(1.0, std::max(baud, 1));
}

FrameGaps defaultFrameGaps(int baud)
{
    baud = std::max(baud, 1);
    FrameGaps gaps;
    gaps.charTime = characterTime(baud);
    if (baud > kFixedAbove) {
        gaps.frameGap = std::chrono::microseconds(1750);
        gaps.innerGap = std::chrono::microseconds(750);
    } else {
        gaps.frameGap = characters(3.5, baud);
        gaps.innerGap = characters(1.5, baud);
    }
    return gaps;
}

FrameGaps frameGapsWithMs(int baud, double frameGapMs)
{
    FrameGaps gaps = defaultFrameGaps(baud);
    gaps.frameGap = nanoseconds(std::llround(frameGapMs * 1e6));
    // At 19200 baud, a frame gap of 0.5 ms pulls the inner gap down from 1.5 characters (0.78125
    // ms) to 0.5 ms.
    gaps.innerGap = std::min(gaps.innerGap, gaps.frameGap);
    return gaps;
}

std::optional<double> checkFrameGapMs(std::optional<double> parsed, std::string &error)
{
    if (!parsed || !std::isfinite(*parsed)) {
        error = "The frame gap must be a number of milliseconds.";
        return std::nullopt;
    }
    if (*parsed <= 0) {
        error = "The frame gap must be more than 0 ms.";
        return std::nullopt;
    }
    // Longer than a minute is no gap between frames.
    if (*parsed > 60000) {
        error = "The frame gap must be at most 60000 ms.";
        return std::nullopt;
    }
    error.clear();
    return parsed;
}

void FrameSplitter::add(std::string_view bytes, const ReceiveStamp &stamp,
                        std::vector<Frame> &done)
{
    if (bytes.empty())
        return;
    // Without a line the bytes took no time to come: they are stamped by the read alone.
    const nanoseconds c = stamp.paced ? m_gaps.charTime : nanoseconds(0);
    using Rep = nanoseconds::rep;
    const auto n = static_cast<Rep>(bytes.size());
    const auto held = std::max(static_cast<Rep>(stamp.held), n);
    // The held bytes came at the line's pace, the last just before the read; no byte begins
    // before the one before it ended.
    FrameClock::time_point firstStart = stamp.at - held * c;
    if (m_lastEnd)
        firstStart = std::max(firstStart, *m_lastEnd);
    FrameClock::time_point lastEnd = std::max(stamp.at - (held - n) * c, firstStart + c);
    // The end stays at least one character after the start and no later than the read, unless the
    // previous chunk pushed the start past the read.
    lastEnd = std::min(lastEnd, std::max(stamp.at, firstStart));

    std::optional<nanoseconds> silence;
    if (m_lastEnd)
        silence = firstStart - *m_lastEnd;

    // The silence is judged before the chunk joins a frame, so a gap of at least a frame gap
    // starts a new frame with this chunk.
    if (m_open && silence && *silence >= m_gaps.frameGap) {
        done.push_back(std::move(*m_open));
        m_open.reset();
    }
    if (!m_open) {
        m_open.emplace();
        m_open->firstStart = firstStart;
        m_open->firstRead = stamp.at;
        m_open->gapBefore = silence;
        m_open->paced = stamp.paced;
    } else if (silence && *silence > m_gaps.innerGap) {
        ++m_open->innerGaps;
        m_open->longestInnerGap = std::max(m_open->longestInnerGap, *silence);
    }
    m_open->bytes.append(bytes);
    m_open->lastRead = stamp.at;
    ++m_open->chunks;
    m_lastEnd = lastEnd;
}

void FrameSplitter::flush(FrameClock::time_point now, std::vector<Frame> &done)
{
    if (m_open && m_lastEnd && now - *m_lastEnd >= m_gaps.frameGap)
        close(done);
}

void FrameSplitter::close(std::vector<Frame> &done)
{
    if (!m_open)
        return;
    done.push_back(std::move(*m_open));
    m_open.reset();
}

void FrameSplitter::reset()
{
    m_open.reset();
    m_lastEnd.reset();
}

void ResponseTimer::transmitted(FrameClock::time_point end, nanoseconds charTime)
{
    transmitted(end, end, charTime);
}

void ResponseTimer::transmitted(FrameClock::time_point end, FrameClock::time_point reckonedEnd,
                                nanoseconds charTime)
{
    m_end = end;
    // With a 1 ms character, a frame may begin up to 0.5 ms before the earlier of the two ends and
    // still count as the answer.
    m_earliest = std::min(end, reckonedEnd) - charTime / 2;
}

std::optional<nanoseconds> ResponseTimer::answer(const Frame &frame)
{
    if (!m_end || frame.firstStart < m_earliest)
        return std::nullopt;
    const nanoseconds time = frame.firstStart - *m_end;
    // Only the first frame that qualifies is timed; later frames give nothing until the next call
    // to transmitted.
    m_end.reset();
    return time;
}

} // namespace porvik
