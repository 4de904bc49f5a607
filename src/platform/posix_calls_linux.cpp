// The operating system's side of PosixCalls: each call is the system call, except tcdrain,
// which the kernel lets wait for ever (a USB adapter that holds its FIFO keeps the driver's
// wait-until-sent polling without end) and which DeadlineSignal ends at its deadline. No
// descriptor can end tcdrain, so with a wake handle the signal also comes every 10 ms (and at
// once through interruptPortWaits), and the handle is looked at before each try.
#include "platform/posix_calls.h"

#include "platform/deadline_signal_linux.h"

#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace porvik {

namespace {

timespec timeLeft(PosixCalls::Clock::time_point deadline)
{
    auto left = deadline - PosixCalls::Clock::now();
    if (left < PosixCalls::Clock::duration::zero())
        left = PosixCalls::Clock::duration::zero();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    return { static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000) };
}

bool readable(int fd)
{
    pollfd entry { fd, POLLIN, 0 };
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN);
}

class SystemCalls final : public PosixCalls
{
public:
    int open(const std::string &path, int flags) override { return ::open(path.c_str(), flags); }
    int close(int fd) override { return ::close(fd); }
    int closeWithin(int fd, Clock::time_point deadline) override
    {
        // The closing wait is interruptible; close releases the descriptor even when cut
        // short, so EINTR is no failure here.
        DeadlineSignal signal(deadline);
        const int r = ::close(fd);
        return r != 0 && errno == EINTR ? 0 : r;
    }
    int stat(const std::string &path, struct stat &st) override
    {
        return ::stat(path.c_str(), &st);
    }
    int ioctl(int fd, unsigned long request, void *arg) override
    {
        return ::ioctl(fd, request, arg);
    }
    int flock(int fd, int operation) override { return ::flock(fd, operation); }
    ssize_t read(int fd, void *buffer, std::size_t count) override
    {
        return ::read(fd, buffer, count);
    }
    ssize_t write(int fd, const void *data, std::size_t count) override
    {
        return ::write(fd, data, count);
    }

    int poll(int fd, short events, short &revents, Clock::time_point deadline) override
    {
        bool woken = false;
        return pollWake(fd, events, revents, -1, woken, deadline);
    }

    int pollWake(int fd, short events, short &revents, int wakeFd, bool &woken,
                 Clock::time_point deadline) override
    {
        revents = 0;
        woken = false;
        const timespec timeout = timeLeft(deadline);
        // A negative descriptor is left out by ppoll itself.
        pollfd entries[2] = { { fd, events, 0 }, { wakeFd, POLLIN, 0 } };
        const int r = ::ppoll(entries, 2, &timeout, nullptr);
        if (r <= 0)
            return r;
        if (wakeFd >= 0 && entries[1].revents) {
            woken = true;
            return 0;
        }
        revents = entries[0].revents;
        return revents ? 1 : 0;
    }

    int tcflush(int fd, int queue) override { return ::tcflush(fd, queue); }

    int tcdrain(int fd, Clock::time_point deadline) override
    {
        bool woken = false;
        return tcdrainWake(fd, -1, woken, deadline);
    }

    int tcdrainWake(int fd, int wakeFd, bool &woken, Clock::time_point deadline) override
    {
        woken = false;
        constexpr auto kLookEvery = std::chrono::milliseconds(10);
        DeadlineSignal signal(deadline,
                              wakeFd >= 0 ? Clock::duration(kLookEvery) : Clock::duration::zero());
        if (!signal.armed())
            return -1; // errno from timer_create: better no drain than an endless one
        for (;;) {
            if (wakeFd >= 0 && readable(wakeFd)) {
                woken = true;
                errno = ECANCELED;
                return -1;
            }
            if (::tcdrain(fd) == 0)
                return 0;
            if (errno != EINTR)
                return -1;
            if (now() >= deadline) {
                errno = ETIMEDOUT;
                return -1;
            }
        }
    }

    Clock::time_point now() override { return Clock::now(); }

    void sleepUntil(Clock::time_point when) override { std::this_thread::sleep_until(when); }
};

} // namespace

PosixCalls &systemCalls()
{
    static SystemCalls calls;
    return calls;
}

} // namespace porvik
