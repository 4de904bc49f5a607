#include "linktest/answer_wait.h"

#include "link/frame_split.h"
#include "link/serial_link.h"
#include "platform/wake_event.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace porvik {

AwaitedAnswer awaitAnswer(SerialLink &link, const SendOutcome &sent,
                          std::chrono::milliseconds timeout)
{
    using Clock = FrameClock;
    // The port's own rate: one typed since the open is not on the line yet.
    const FrameGaps gaps = defaultFrameGaps(link.lineBaud());
    FrameSplitter splitter(gaps);
    ResponseTimer timer;
    // Without a line, from the write's end to the read's start (link/frame_split.h).
    timer.transmitted(sent.transmitted, sent.transmittedReckoned,
                      sent.paced ? gaps.charTime : nanoseconds(0));
    const Clock::time_point deadline = sent.transmitted + timeout;
    std::vector<Frame> done;
    std::optional<Clock::time_point> lastRead;
    AwaitedAnswer answer;

    const auto answered = [&] {
        for (const Frame &frame : done) {
            if (const auto time = timer.answer(frame)) {
                answer.answered = true;
                answer.bytes = frame.bytes;
                answer.responseTime = *time;
                return true;
            }
        }
        done.clear();
        return false;
    };

    for (;;) {
        const Clock::time_point now = Clock::now();
        const Clock::time_point until = splitter.hasOpenFrame() && lastRead
            ? *lastRead + gaps.frameGap + kDriverHold
            : deadline;
        if (now >= until) {
            if (!splitter.hasOpenFrame())
                return answer; // nothing began in time
            splitter.close(done);
            if (answered() || now >= deadline)
                return answer;
            continue;
        }
        if (!link.isOpen()) {
            answer.deviceLost = link.deviceLost();
            return answer;
        }
        const int fds[2] = { link.pollHandle(), link.wakeHandle() };
        Readiness ready[2];
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
        if (!waitReadable(fds, ready, 2, wait))
            continue;
        if (ready[1].readable) {
            answer.cancelled = true;
            return answer;
        }
        const Clock::time_point at = Clock::now();
        const int held = link.inCount();
        if (held <= 0) {
            // A hang-up reads as readable with nothing to read: the link notices the loss.
            if (ready[0].hangUp || !link.isOpen()) {
                answer.deviceLost = true;
                return answer;
            }
            continue;
        }
        ShortString chunk;
        link.receive(std::min(held, int(kShortStringMax)), chunk);
        if (chunk.empty())
            continue;
        // receive() has told the link's watcher of the chunk already.
        const ReceiveStamp stamp { at, std::size_t(held), link.hasLine() };
        splitter.add(chunk, stamp, done);
        lastRead = at;
        if (answered())
            return answer;
    }
}

} // namespace porvik
