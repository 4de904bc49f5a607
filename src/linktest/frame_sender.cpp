/*
 * Judges a link-test frame from its sent and echoed bytes. judgeEcho fills the derived counts, and
 * verdictOf, isFailing and answerMissed read them, so judgeEcho must run after sent and echo are
 * set and before the others. Byte and bit errors are counted only for an echo of the sent length.
 * A shorter echo counts as timed out, and a longer one only as unequal, which gives a mismatch.
 */
#include "linktest/frame_sender.h"

#include <bit>
#include <cstdint>

namespace porvik {

void judgeEcho(FrameResult &result)
{
    result.requested = result.sent.size();
    result.echoBytes = result.echo.size();
    result.echoEqual = false;
    result.timedOut = false;
    result.byteErrors = 0;
    result.bitErrors = 0;
    if (!result.echoExpected)
        return;
    result.echoEqual = result.echo == result.sent;
    result.timedOut = result.echo.size() < result.sent.size();
    if (result.echo.size() != result.sent.size())
        return;
    for (std::size_t i = 0; i < result.sent.size(); ++i) {
        // Example: sent 0x5A and echo 0x58 give diff 0x02, which is one byte error and one bit
        // error.
        const auto diff = static_cast<uint8_t>(result.sent[i] ^ result.echo[i]);
        if (diff) {
            ++result.byteErrors;
            result.bitErrors += static_cast<std::size_t>(std::popcount(diff));
        }
    }
}

FrameVerdict verdictOf(const FrameResult &result)
{
    // A cancelled send reads back no echo; one whose echo was judged keeps its verdict.
    if (result.cancelled && !result.echoExpected)
        return FrameVerdict::StoppedBeforeEcho;
    if (!result.echoExpected)
        return FrameVerdict::NotVerified;
    if (result.echoEqual)
        return result.strayBytes ? FrameVerdict::Realigned : FrameVerdict::EchoOk;
    return result.timedOut ? FrameVerdict::TimedOut : FrameVerdict::Mismatch;
}

bool isFailing(const FrameResult &result)
{
    const FrameVerdict verdict = verdictOf(result);
    // An answer fails when it was expected but missed, or when it came and its CRC was checked and
    // did not match.
    const bool answerFailed
        = answerMissed(result) || (result.answered && result.crcChecked && !result.answerCrcOk);
    return isShortWrite(result) || result.deviceLost || verdict == FrameVerdict::Mismatch
        || verdict == FrameVerdict::TimedOut || answerFailed;
}

bool answerMissed(const FrameResult &result)
{
    // A wait ended by Stop is not counted as a missed answer.
    return result.answerExpected && !result.answered && !result.cancelled;
}

const char *verdictText(FrameVerdict verdict)
{
    switch (verdict) {
    case FrameVerdict::EchoOk:
        return "echo OK";
    case FrameVerdict::Realigned:
        return "re-aligned";
    case FrameVerdict::Mismatch:
        return "echo mismatch";
    case FrameVerdict::TimedOut:
        return "echo timed out";
    case FrameVerdict::StoppedBeforeEcho:
        return "stopped before its echo";
    case FrameVerdict::NotVerified:
        break;
    }
    return "not verified";
}

} // namespace porvik
