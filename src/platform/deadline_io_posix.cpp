/*
 * Moves bytes through a non-blocking descriptor under the PortTimeouts deadlines. It calls write
 * or read until they would block, then polls through PosixCalls until the descriptor is ready, the
 * deadline passes or the wake handle fires. Each loop keeps one deadline per rule, absent when the
 * rule is zero. A loop ends with TimedOut when bytes are still owed and every deadline is past or
 * none is set. When poll reports readiness but the next call still gives EAGAIN, the loop naps a
 * millisecond before polling again.
 */
#include "platform/deadline_io_posix.h"

#include "platform/errno_text.h"
#include "platform/posix_calls.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <poll.h>

namespace porvik {

namespace {

using Clock = PosixCalls::Clock;
using Millis = std::chrono::milliseconds;

// A deadline that may be absent (no limit of that kind).
struct Deadline
{
    bool set = false;
    Clock::time_point at {};
};

Deadline earliest(Deadline a, Deadline b)
{
    if (!a.set)
        return b;
    if (!b.set)
        return a;
    return a.at <= b.at ? a : b;
}

Deadline after(Clock::time_point from, uint64_t ms)
{
    return { true, from + Millis(ms) };
}

// Waits for the events, the wake handle or the deadline. Returns the revents (0 at the
// deadline, on EINTR, when the caller simply tries again, and when woken) or -1 with errno set.
int waitFor(PosixCalls &calls, int fd, int wakeFd, short events, Clock::time_point until,
            bool &woken)
{
    woken = false;
    // A deadline already reached returns without polling; the caller's loop then sees the passed
    // deadline and stops.
    if (until <= calls.now())
        return 0;
    short revents = 0;
    const int r = calls.pollWake(fd, events, revents, wakeFd, woken, until);
    if (r < 0)
        return errno == EINTR ? 0 : -1;
    return r == 0 ? 0 : revents;
}

// Never spin on a driver that says ready but takes or gives nothing. The wake handle ends the
// nap too; a hang-up is left for the next call to tell.
bool nap(PosixCalls &calls, int wakeFd)
{
    bool woken = false;
    short revents = 0;
    if (wakeFd < 0)
        calls.sleepUntil(calls.now() + Millis(1));
    else
        calls.pollWake(-1, 0, revents, wakeFd, woken, calls.now() + Millis(1));
    // False only when the wake handle fired during the nap, which both transfer loops turn into
    // Cancelled.
    return !woken;
}

PortStatus cancelled(const std::string &device)
{
    return PortStatus::failure(PortError::Cancelled, device, "Cancelled");
}

PortStatus lost(const std::string &device)
{
    return PortStatus::failure(PortError::DeviceLost, device, "Device disconnected");
}

} // namespace

PortStatus writeWithin(PosixCalls &calls, int fd, int wakeFd, const std::string &device,
                       const PortTimeouts &timeouts, const uint8_t *data, std::size_t count,
                       std::size_t &written, std::size_t chunk)
{
    written = 0;
    const auto start = calls.now();
    // Example: multiplier 2, constant 100 and 50 bytes give a 200 ms total; a sum of 0 sets no
    // deadline.
    const uint64_t total
        = uint64_t(timeouts.writeTotalMultiplier) * count + timeouts.writeTotalConstant;
    const Deadline deadline = total ? after(start, total) : Deadline {};
    bool idle = false; // the last wait said writable, yet nothing went

    while (written < count) {
        const std::size_t left = count - written;
        // Example: chunk 64 with 200 bytes left writes at most 64 bytes in this call.
        ssize_t n = calls.write(fd, data + written, chunk ? std::min(chunk, left) : left);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            idle = false;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return statusFromErrno(errno, device, PortStage::Transfer);
        // Without a total deadline the write never waits: what the descriptor took at once stays
        // written, and TimedOut follows if bytes remain.
        if (!deadline.set || calls.now() >= deadline.at)
            break;
        if (idle && !nap(calls, wakeFd))
            return cancelled(device);
        bool woken = false;
        int revents = waitFor(calls, fd, wakeFd, POLLOUT, deadline.at, woken);
        if (woken)
            return cancelled(device);
        if (revents < 0)
            return statusFromErrno(errno, device, PortStage::Transfer);
        if (revents & (POLLHUP | POLLERR | POLLNVAL))
            return lost(device);
        // Writable, yet the last write gave EAGAIN: on the next pass the loop naps before polling,
        // so a driver that keeps saying ready is not spun on.
        idle = (revents & POLLOUT) != 0;
    }
    if (written < count)
        return PortStatus::failure(PortError::TimedOut, device, "Write timed out");
    return PortStatus::success();
}

PortStatus readNow(PosixCalls &calls, int fd, const std::string &device, uint8_t *buffer,
                   std::size_t max, std::size_t &got)
{
    got = 0;
    if (max == 0)
        return PortStatus::success();
    for (;;) {
        const ssize_t n = calls.read(fd, buffer, max);
        if (n > 0) {
            got = static_cast<std::size_t>(n);
            return PortStatus::success();
        }
        if (n == 0) // end of file: the other side hung up
            return lost(device);
        if (errno == EINTR)
            continue;
        // Nothing waiting is not an error: success with got 0.
        if (errno == EAGAIN)
            return PortStatus::success();
        return statusFromErrno(errno, device, PortStage::Transfer);
    }
}

PortStatus readWithin(PosixCalls &calls, int fd, int wakeFd, const std::string &device,
                      const PortTimeouts &timeouts, uint8_t *buffer, std::size_t count,
                      std::size_t &got)
{
    got = 0;
    if (count == 0)
        return PortStatus::success();
    const auto start = calls.now();
    const uint64_t total
        = uint64_t(timeouts.readTotalMultiplier) * count + timeouts.readTotalConstant;
    const Deadline totalDeadline = total ? after(start, total) : Deadline {};
    Deadline gapDeadline;
    // gapDeadline stays unset until the first byte, so the gap rule never waits for a first byte.
    // Example: readInterval 20 with zero totals gives TimedOut at once on a silent line, and once
    // bytes flow, each new byte allows 20 more ms.
    bool idle = false;

    while (got < count) {
        ssize_t n = calls.read(fd, buffer + got, count - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            idle = false;
            if (timeouts.readInterval)
                gapDeadline = after(calls.now(), timeouts.readInterval);
            continue;
        }
        if (n == 0) // end of file: the other side hung up
            return lost(device);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return statusFromErrno(errno, device, PortStage::Transfer);

        // The sooner rule wins: with the total due in 500 ms and a gap due in 20 ms, this wait
        // lasts at most 20 ms.
        const Deadline deadline = earliest(totalDeadline, gapDeadline);
        if (!deadline.set || calls.now() >= deadline.at)
            break;
        if (idle && !nap(calls, wakeFd))
            return cancelled(device);
        bool woken = false;
        int revents = waitFor(calls, fd, wakeFd, POLLIN, deadline.at, woken);
        if (woken)
            return cancelled(device);
        if (revents < 0)
            return statusFromErrno(errno, device, PortStage::Transfer);
        // POLLNVAL means the descriptor is not open, so this is reported as Closed rather than as
        // a lost device.
        if (revents & POLLNVAL)
            return PortStatus::failure(PortError::Closed, device, "Port closed");
        // With POLLHUP the next read tells: remaining bytes first, then end of file.
        if ((revents & (POLLHUP | POLLERR)) && !(revents & POLLIN))
            return lost(device);
        idle = (revents & POLLIN) != 0;
    }
    if (got < count)
        return PortStatus::failure(PortError::TimedOut, device, "Read timed out");
    return PortStatus::success();
}

} // namespace porvik
