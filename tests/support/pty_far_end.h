// The device at the far end of a pty, on a thread of its own: it hears the line in frames of a
// fixed length and answers each as the test says, so the code under test can send frame after
// frame without the test stepping in between.
//
//     PtyPair pty;
//     PtyFarEnd farEnd(pty, 16, [](uint64_t n, const std::string &heard) {
//         return PtyFarEnd::Answer::with(heard); // an echo
//     });
//
// The far end stops when it is destroyed, or on its own once it has hung the line up. It is
// the only user of the pty's master side while it runs.
#pragma once

#include "support/pty_pair.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace porvik::test {

class PtyFarEnd
{
public:
    struct Answer
    {
        std::string bytes; // written back in one write; empty: stays silent
        bool hangUp = false; // then closes the master: the device is pulled out
        static Answer with(std::string b) { return { std::move(b), false }; }
        static Answer silence() { return {}; }
        static Answer pullOut() { return { {}, true }; }
    };
    // Called on the far end's thread with the frame's number (from 1) and its bytes.
    using Responder = std::function<Answer(uint64_t frame, const std::string &heard)>;

    PtyFarEnd(PtyPair &pty, std::size_t frameLength, Responder respond);
    ~PtyFarEnd();
    PtyFarEnd(const PtyFarEnd &) = delete;
    PtyFarEnd &operator=(const PtyFarEnd &) = delete;

    // Frames heard whole so far.
    uint64_t framesHeard() const { return m_heard.load(); }

private:
    void run();

    PtyPair &m_pty;
    const std::size_t m_length;
    Responder m_respond;
    std::atomic<bool> m_stop { false };
    std::atomic<uint64_t> m_heard { 0 };
    std::thread m_thread;
};

} // namespace porvik::test
