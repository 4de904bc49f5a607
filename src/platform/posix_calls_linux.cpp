// The operating system's side of PosixCalls: each call is the system call, except tcdrain,
// which the kernel lets wait for ever (a USB adapter that holds its FIFO keeps the driver's
// wait-until-sent polling without end) and which DeadlineSignal ends at its deadline.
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

class SystemCalls final : public PosixCalls
{
public:
    int open(const std::string &path, int flags) override { return ::open(path.c_str(), flags); }
    int close(int fd) override { return ::close(fd); }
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
        revents = 0;
        auto left = deadline - now();
        if (left < Clock::duration::zero())
            left = Clock::duration::zero();
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec timeout { static_cast<time_t>(ns / 1000000000),
                                 static_cast<long>(ns % 1000000000) };
        pollfd entry { fd, events, 0 };
        const int r = ::ppoll(&entry, 1, &timeout, nullptr);
        if (r > 0)
            revents = entry.revents;
        return r;
    }

    int tcflush(int fd, int queue) override { return ::tcflush(fd, queue); }

    int tcdrain(int fd, Clock::time_point deadline) override
    {
        DeadlineSignal signal(deadline);
        if (!signal.armed())
            return -1; // errno from timer_create: better no drain than an endless one
        for (;;) {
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
