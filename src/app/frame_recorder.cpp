/*
 * Feeds the link's received chunks, and the start of each Send, to a FrameSplitter, which collects
 * ended frames in m_done. logDone then turns each of those frames into a FRAME entry of the
 * session log, asking the ResponseTimer whether it answers the last Send. The splitter's gaps
 * follow the baud rate of the last opened port unless a frame gap in milliseconds is set. A Send
 * that wrote bytes and was neither cancelled nor lost its device hands its transmission times to
 * the timer; any other Send cancels it.
 */
#include "app/frame_recorder.h"

#include "log/entry_format.h"
#include "log/session_log.h"

#include <cstdio>

namespace porvik {

namespace {

// "20.125": milliseconds with three decimals (microseconds).
std::string millis(nanoseconds time)
{
    char buffer[32];
    // A time of 20125000 ns gives "20.125".
    std::snprintf(buffer, sizeof buffer, "%.3f", double(time.count()) / 1e6);
    return buffer;
}

} // namespace

std::string frameEntryText(const Frame &frame, FrameClock::time_point start,
                           std::optional<nanoseconds> response)
{
    char at[40];
    // The "+" flag always prints a sign, so a frame starting 12.345678 s after the session reads
    // "+12.345678 s"; six decimals keep microseconds.
    std::snprintf(at, sizeof at, "%+.6f s",
                  double((frame.firstStart - start).count()) / 1e9);
    std::string text = at;
    text += "  gap ";
    text += frame.gapBefore ? millis(*frame.gapBefore) + " ms" : std::string("-");
    text += "  ";
    appendCountedHex(text, frame.bytes);
    text += "  text: \"";
    text += frame.bytes; // the line format escapes what would not show
    text += "\"  ";
    text += crcVerdictText(checkModbusCrc(frame.bytes));
    if (response)
        text += "  response " + millis(*response) + " ms";
    // Without a line nothing is reckoned back: the times are the calls' own.
    text += frame.paced ? "  read +" + millis(frame.firstUncertainty()) + " ms"
                        : std::string("  timed write to read (no line)");
    if (frame.innerGaps > 0)
        text += "  inner gap " + millis(frame.longestInnerGap) + " ms";
    return text;
}

FrameRecorder::FrameRecorder(SessionLog &log)
    : m_log(log)
    , m_splitter(defaultFrameGaps(m_baud))
{
}

void FrameRecorder::setFrameGapMs(std::optional<double> ms)
{
    m_gapMs = ms;
    applyGaps();
}

void FrameRecorder::applyGaps()
{
    m_splitter.setGaps(m_gapMs ? frameGapsWithMs(m_baud, *m_gapMs) : defaultFrameGaps(m_baud));
}

void FrameRecorder::settle(FrameClock::time_point before)
{
    m_splitter.flush(before, m_done);
    logDone();
}

void FrameRecorder::received(const ShortString &chunk, const ReceiveStamp &stamp)
{
    m_splitter.add(chunk, stamp, m_done);
    logDone();
}

void FrameRecorder::sendStarted(const ShortString &, SendOptions)
{
    // The Send's purge drops what has not been read: the frame ends here.
    m_splitter.close(m_done);
    logDone();
}

void FrameRecorder::sendFinished(const ShortString &, const SendOutcome &outcome)
{
    if (outcome.written > 0 && !outcome.cancelled && !outcome.deviceLost)
        m_timer.transmitted(outcome.transmitted, outcome.transmittedReckoned,
                            outcome.paced ? m_splitter.gaps().charTime : nanoseconds(0));
    else
        m_timer.cancel();
}

void FrameRecorder::portOpened(int, const std::string &, int baud)
{
    m_baud = baud;
    applyGaps();
    m_splitter.reset();
    m_timer.cancel();
}

void FrameRecorder::logDone()
{
    for (const Frame &frame : m_done) {
        // m_lastResponse keeps the time of the latest frame that answered a Send; a frame with no
        // response leaves it as it was.
        const std::optional<nanoseconds> response = m_timer.answer(frame);
        if (response)
            m_lastResponse = response;
        ++m_frames;
        m_log.append(EntryKind::Frame, frameEntryText(frame, m_log.startSteady(), response));
    }
    // m_done is emptied after each batch, so no frame is logged twice.
    m_done.clear();
}

} // namespace porvik
