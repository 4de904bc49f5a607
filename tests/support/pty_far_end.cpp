/*
 * Plays a device on the master side of a PtyPair from a worker thread: run() gathers bytes into
 * frames of exactly m_length, hands each frame to the responder, then writes its answer or hangs
 * the line up.
 */
#include "support/pty_far_end.h"

namespace porvik::test {

// m_thread is declared last, so the pty, length and responder are all in place before run() starts
// on the new thread.
PtyFarEnd::PtyFarEnd(PtyPair &pty, std::size_t frameLength, Responder respond)
    : m_pty(pty)
    , m_length(frameLength)
    , m_respond(std::move(respond))
    , m_thread([this] { run(); })
{
}

PtyFarEnd::~PtyFarEnd()
{
    // run() checks m_stop at least every 20 ms, so the join waits about that long at most, plus
    // any responder call in progress.
    m_stop = true;
    m_thread.join();
}

void PtyFarEnd::run()
{
    std::string frame;
    while (!m_stop && m_pty.masterOpen()) {
        // Short waits, so the far end notices it is to stop.
        const std::vector<uint8_t> got = m_pty.readMaster(m_length - frame.size(), 20);
        frame.append(got.begin(), got.end());
        if (frame.size() < m_length)
            continue;
        // The counter rises before the call, so the first frame is numbered 1.
        const Answer answer = m_respond(++m_heard, frame);
        frame.clear();
        if (answer.hangUp) {
            m_pty.closeMaster();
            return;
        }
        if (!answer.bytes.empty())
            m_pty.writeMaster(answer.bytes);
    }
}

} // namespace porvik::test
