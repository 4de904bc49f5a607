// A deadline for a system call the kernel would let wait for ever: while it lives, a timer
// signals the calling thread at the deadline and every 10 ms after it. The signal's handler does
// nothing, and it is installed without SA_RESTART, so an interruptible wait in the kernel
// (tcdrain's, a blocking read's) returns with EINTR; a signal that lands just before the thread
// enters the wait is followed by the next one. A real-time signal nothing else in the program
// uses. Given a shorter period, it also signals every period from its start, so a caller can
// look at something else (a wake handle) between interrupted waits. interruptPortWaits
// (serial_port.h) sends the same signal at once. Internal to the POSIX backend.
#pragma once

#include <chrono>

#include <signal.h>
#include <time.h>

namespace porvik {

class DeadlineSignal
{
public:
    explicit DeadlineSignal(std::chrono::steady_clock::time_point deadline,
                            std::chrono::steady_clock::duration period = {});
    ~DeadlineSignal();
    DeadlineSignal(const DeadlineSignal &) = delete;
    DeadlineSignal &operator=(const DeadlineSignal &) = delete;

    // False when no timer could be made (errno tells why); then nothing will interrupt.
    bool armed() const { return m_armed; }

private:
    timer_t m_timer {};
    bool m_armed = false;
    sigset_t m_savedMask {};
};

} // namespace porvik
