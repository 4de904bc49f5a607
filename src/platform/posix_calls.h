// The system calls the POSIX serial port makes, behind one small interface, so that tests can
// run the real backend against a simulated UART (modem lines over time, a transmit FIFO that
// drains at the baud rate, drivers with and without a line status register, hang-up) on a
// virtual clock. Internal to the POSIX backend.
//
// Each call behaves as the system call of the same name: a result of -1 means failure with
// errno set, and EINTR is passed on for the caller to retry.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

namespace porvik {

class PosixCalls
{
public:
    using Clock = std::chrono::steady_clock; // CLOCK_MONOTONIC

    virtual ~PosixCalls() = default;

    virtual int open(const std::string &path, int flags) = 0;
    virtual int close(int fd) = 0;
    // close whose wait in the kernel (the last close of a tty waits up to closing_wait, 30 s,
    // for the driver to drain) ends at the deadline; the descriptor is released either way.
    virtual int closeWithin(int fd, Clock::time_point deadline)
    {
        (void)deadline;
        return close(fd);
    }
    // Follows symbolic links.
    virtual int stat(const std::string &path, struct stat &st) = 0;
    // Requests with one pointer argument, or none (pass nullptr).
    virtual int ioctl(int fd, unsigned long request, void *arg) = 0;
    virtual int flock(int fd, int operation) = 0;
    virtual ssize_t read(int fd, void *buffer, std::size_t count) = 0;
    virtual ssize_t write(int fd, const void *data, std::size_t count) = 0;
    // Waits for the events on one descriptor until the deadline (events 0: only hang-up and
    // error end the wait early). The count of ready descriptors with revents set, 0 at the
    // deadline, or -1.
    virtual int poll(int fd, short events, short &revents, Clock::time_point deadline) = 0;
    // poll that also ends when wakeFd (when not -1) is readable: then woken is set, revents
    // is 0 and the result 0. wakeFd is only looked at, never read. Where no wake handle can
    // become readable (a simulated device), plain poll does.
    virtual int pollWake(int fd, short events, short &revents, int wakeFd, bool &woken,
                         Clock::time_point deadline)
    {
        (void)wakeFd;
        woken = false;
        return poll(fd, events, revents, deadline);
    }
    virtual int tcflush(int fd, int queue) = 0;
    // tcdrain that gives up at the deadline with ETIMEDOUT: the kernel queue empty, then the
    // driver's own wait-until-sent.
    virtual int tcdrain(int fd, Clock::time_point deadline) = 0;
    // tcdrain that also ends, with ECANCELED and woken set, once wakeFd (when not -1) is
    // readable.
    virtual int tcdrainWake(int fd, int wakeFd, bool &woken, Clock::time_point deadline)
    {
        (void)wakeFd;
        woken = false;
        return tcdrain(fd, deadline);
    }

    // Whether the descriptors are the system's, so that another thread may poll() them; a
    // simulated device's are not.
    virtual bool systemDescriptors() const { return true; }

    virtual Clock::time_point now() = 0;
    virtual void sleepUntil(Clock::time_point when) = 0;
};

// The operating system's calls.
PosixCalls &systemCalls();

} // namespace porvik
