/*
 * Interrupts blocking system calls in the current thread with a real-time signal whose handler
 * does nothing. The handler is installed once, on first use. Each DeadlineSignal unblocks the
 * signal for its thread and points a CLOCK_MONOTONIC timer at that thread. On destruction it
 * deletes the timer and restores the thread's earlier signal mask.
 */
#include "platform/deadline_signal_linux.h"

#include "platform/serial_port.h"

#include <algorithm>

#include <pthread.h>
#include <unistd.h>

namespace porvik {

namespace {

int deadlineSignal()
{
    // The static is initialised once, so the handler is installed a single time, before any timer
    // or pthread_kill sends the signal.
    static const int signo = [] {
        const int chosen = SIGRTMIN + 7;
        struct sigaction action
        {
        };
        action.sa_handler = [](int) {
        };
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ::sigaction(chosen, &action, nullptr);
        return chosen;
    }();
    return signo;
}

timespec monotonicTime(std::chrono::steady_clock::time_point when)
{
    const auto ns
        = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    // An absolute time of zero would disarm the timer, so a time not after the clock's origin
    // becomes one nanosecond, already past, and the timer fires at once.
    if (ns <= 0)
        return { 0, 1 };
    return { static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000) };
}

} // namespace

DeadlineSignal::DeadlineSignal(std::chrono::steady_clock::time_point deadline,
                               std::chrono::steady_clock::duration period)
{
    using namespace std::chrono;
    constexpr steady_clock::duration kAfterDeadline = milliseconds(10);
    const int signo = deadlineSignal();
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signo);
    ::pthread_sigmask(SIG_UNBLOCK, &set, &m_savedMask);

    sigevent event {};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = signo;
    event._sigev_un._tid = ::gettid();
    if (::timer_create(CLOCK_MONOTONIC, &event, &m_timer) != 0)
        return;
    m_armed = true;
    itimerspec when {};
    const bool periodic = period > steady_clock::duration::zero();
    // Example with a deadline 500 ms away: a 50 ms period fires at 50 ms and then every 10 ms; a 5
    // ms period fires at 5 ms and then every 5 ms; with no period the timer fires at 500 ms and
    // then every 10 ms.
    const auto first = periodic ? std::min(deadline, steady_clock::now() + period) : deadline;
    const auto every
        = duration_cast<nanoseconds>(periodic ? std::min(period, kAfterDeadline) : kAfterDeadline);
    when.it_value = monotonicTime(first); // steady_clock is CLOCK_MONOTONIC
    // every never exceeds 10 ms, so it always fits the nanosecond field.
    when.it_interval = { 0, static_cast<long>(every.count()) };
    ::timer_settime(m_timer, TIMER_ABSTIME, &when, nullptr);
}

DeadlineSignal::~DeadlineSignal()
{
    if (m_armed)
        ::timer_delete(m_timer);
    ::pthread_sigmask(SIG_SETMASK, &m_savedMask, nullptr);
}

void interruptPortWaits(std::thread::native_handle_type thread)
{
    // The handler must be in place before the first signal, or it would end the process.
    ::pthread_kill(thread, deadlineSignal());
}

} // namespace porvik
