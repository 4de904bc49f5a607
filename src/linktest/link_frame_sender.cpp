/*
 * Runs each frame as one step on the link's thread through LinkHost::runOnLink: the step sends the
 * bytes, copies the link's lastSend into a shared outcome and, for a request, waits there for the
 * answer, then stamps when it finished. Back on the caller's thread the outcome and answer are
 * copied into a FrameResult, heldAfter is worked out from that stamp, and judgeEcho derives the
 * verdict figures.
 */
#include "linktest/link_frame_sender.h"

#include "link/device_names.h"
#include "link/link_host.h"
#include "link/serial_link.h"
#include "linktest/answer_wait.h"

#include <memory>

namespace porvik {

LinkFrameSender::LinkFrameSender(LinkHost &host)
    : m_host(host)
{
}

FrameResult LinkFrameSender::sendFrame(const std::string &bytes)
{
    // No time-out here, so send skips the answer wait and answerExpected stays false.
    return send(bytes, std::nullopt);
}

FrameResult LinkFrameSender::sendRequest(const std::string &bytes,
                                         std::chrono::milliseconds timeout)
{
    return send(bytes, timeout);
}

FrameResult LinkFrameSender::send(const std::string &bytes,
                                  std::optional<std::chrono::milliseconds> timeout)
{
    // Filled on the link's side; shared, as the program may end before the frame does.
    auto outcome = std::make_shared<SendOutcome>();
    auto answer = std::make_shared<AwaitedAnswer>();
    auto ended = std::make_shared<SendOutcome::Clock::time_point>();
    const bool ran = m_host.runOnLink([outcome, answer, ended, bytes, timeout](SerialLink &link) {
        link.send(bytes);
        *outcome = link.lastSend();
        // The answer is waited for only after a send that Stop did not cut and that kept both the
        // device and an open link; otherwise answer keeps its defaults and reads as not answered.
        if (timeout && !outcome->cancelled && !outcome->deviceLost && link.isOpen())
            *answer = awaitAnswer(link, *outcome, *timeout);
        *ended = SendOutcome::Clock::now();
    });
    // Read once runOnLink has returned: the step has run and its writes are ours to read.
    const auto back = SendOutcome::Clock::now();

    FrameResult result;
    // The step did not run: the result holds the whole frame, nothing written, cancelled, so
    // judgeEcho counts it as requested while isShortWrite does not call it short.
    if (!ran) {
        result.sent = bytes;
        result.cancelled = true;
        judgeEcho(result);
        return result;
    }
    result.sent = bytes.substr(0, outcome->requested);
    result.written = outcome->written;
    result.echoExpected = outcome->echoChecked;
    result.echo = outcome->echo;
    result.strayBytes = outcome->strayBytes;
    result.roundTrip = outcome->echoReturned - outcome->started;
    // A lost device or Stop in either the send or the answer wait marks the whole frame.
    result.deviceLost = outcome->deviceLost || answer->deviceLost;
    result.cancelled = outcome->cancelled || answer->cancelled;
    if (timeout) {
        result.answerExpected = true;
        result.answered = answer->answered;
        result.answer = answer->bytes;
        result.responseTime = answer->responseTime;
        // paced is copied only for requests; a plain frame keeps the default true.
        result.paced = outcome->paced;
    }
    result.lineErrors = outcome->lineErrors;
    // The hand-back takes well under a millisecond; more than kHeldAfterFloor is a held loop.
    if (back - *ended > kHeldAfterFloor)
        result.heldAfter = back - *ended;
    judgeEcho(result);
    return result;
}

std::string LinkFrameSender::notReadyReason() const
{
    if (m_host.linkOpen())
        return {};
    return comPortName(m_host.portNumber()) + " is not open.";
}

void LinkFrameSender::cancel()
{
    m_host.cancelWaits();
}

} // namespace porvik
