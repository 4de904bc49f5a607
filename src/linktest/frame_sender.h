// One frame of a link test as its sender saw it, and the sender the run drives. A sender
// over the link sends each frame with the link's own Send and echo check, and fills in the
// facts; judgeEcho then derives the verdict figures, so every sender judges alike.
#pragma once

#include "platform/line_driver.h"

#include <chrono>
#include <cstddef>
#include <string>

namespace porvik {

struct FrameResult
{
    // Facts the sender fills in.
    std::size_t written = 0; // bytes the port took; fewer than requested is a short write
    bool echoExpected = false; // the echo was read back and compared
    std::size_t strayBytes = 0; // leading bytes that re-alignment dropped before the echo
    std::chrono::nanoseconds roundTrip {}; // send start to the last echo byte
    bool deviceLost = false; // the device went away during the frame
    // Stop ended the frame's waits: it went out as far as it got (written) and its echo, when
    // not read back whole before, is not judged; an answer still awaited is not missed.
    bool cancelled = false;
    std::string sent; // the frame as handed to the send
    std::string echo; // the echo as compared, stray bytes already dropped
    // Request and response: the far end's answer (the first frame that began after the
    // transmission ended) was waited for within the response time-out.
    bool answerExpected = false;
    bool answered = false;
    std::string answer;
    std::chrono::nanoseconds responseTime {}; // end of transmission to the answer's start
    // Timed on a line; false for a device with none (a pty, loop://): then from the end of the
    // write to the start of the read that brought the answer.
    bool paced = true;
    // With "Append CRC-16 (Modbus)" the answer's CRC is checked too (set by the run).
    bool crcChecked = false;
    bool answerCrcOk = false;
    LineErrorCounts lineErrors; // what the driver counted during the frame
    // The frame had ended on the link this long before its result came back to the run: the
    // window's event loop was held (a dialog opened while the frame was out waits for its own
    // close before the frame's loop may end). Not the line's time.
    std::chrono::nanoseconds heldAfter {};

    // Derived by judgeEcho.
    std::size_t requested = 0; // sent.size()
    std::size_t echoBytes = 0; // echo.size()
    bool echoEqual = false;
    bool timedOut = false; // fewer echo bytes came than were sent
    std::size_t byteErrors = 0; // differing bytes; only where the echo has the frame's length
    std::size_t bitErrors = 0; // differing bits in those bytes
};

// Fills the derived fields from sent, echo and echoExpected. Without an expected echo nothing
// is compared and the frame counts neither as equal nor as timed out.
void judgeEcho(FrameResult &result);

// Exactly one per frame. A frame whose echo was equal after dropping stray bytes is
// re-aligned, not a mismatch; a short echo is timed out, not a mismatch. A frame on the line
// when Stop came, before its echo was judged, is stopped before its echo: neither a failure
// nor a success, and left out of the frame error rate.
enum class FrameVerdict { EchoOk, Realigned, Mismatch, TimedOut, NotVerified, StoppedBeforeEcho };

FrameVerdict verdictOf(const FrameResult &result);
// The port took fewer bytes than it was given; a write Stop cut short is no fault of the port.
inline bool isShortWrite(const FrameResult &result)
{
    return !result.cancelled && result.written < result.requested;
}
// A short write, an echo that failed, a lost device, or, for a request, no answer or an answer
// whose CRC is bad. A frame Stop cut short fails only by what it did before (a short write, a
// lost device, an echo judged and wrong).
bool isFailing(const FrameResult &result);
// An answer was waited for and did not come, not because Stop ended the wait.
bool answerMissed(const FrameResult &result);
// "echo OK", "re-aligned", "echo mismatch", "echo timed out", "not verified", "stopped before
// its echo".
const char *verdictText(FrameVerdict verdict);

class FrameSender
{
public:
    virtual ~FrameSender() = default;
    // Sends one frame of 1 to 255 bytes and, when the link is set to, reads back its echo;
    // blocks until both are done. Returns a judged result (judgeEcho already applied).
    virtual FrameResult sendFrame(const std::string &bytes) = 0;
    // Sends one frame as a request and waits up to timeout after its transmission for the far
    // end's answer; the echo, if any, is handled as by sendFrame. A sender that cannot wait
    // for answers says that none came.
    virtual FrameResult sendRequest(const std::string &bytes, std::chrono::milliseconds timeout)
    {
        (void)timeout;
        FrameResult result = sendFrame(bytes);
        result.answerExpected = true;
        return result;
    }
    // Empty while frames can be sent; otherwise why not, for the window ("COM3 is not open").
    virtual std::string notReadyReason() const = 0;
    // Ends the waits of the frame that is out now, from the window's thread (Stop): sendFrame
    // then returns at once with a cancelled result.
    virtual void cancel() { }
};

} // namespace porvik
