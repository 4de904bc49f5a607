/*
 * Builds a raw pty pair with openpty and moves bytes through its master side. Both writes and
 * reads share one loop: try the non-blocking call, and on EAGAIN poll for whatever remains of a
 * deadline fixed at entry. A timeout of 0 therefore makes a single pass.
 */
#include "support/pty_pair.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace porvik::test {

namespace {

using Clock = std::chrono::steady_clock;

void makeRaw(int fd)
{
    termios tio {};
    if (::tcgetattr(fd, &tio) != 0)
        return;
    ::cfmakeraw(&tio);
    // cfmakeraw leaves these flags alone; CLOCAL ignores modem lines and CREAD enables the
    // receiver, so the slave takes bytes without carrier.
    tio.c_cflag |= CLOCAL | CREAD;
    ::tcsetattr(fd, TCSANOW, &tio);
}

void setFlags(int fd, bool nonBlocking)
{
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    if (nonBlocking)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Milliseconds left until deadline, never negative.
int remainingMs(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

} // namespace

PtyPair::PtyPair()
{
    char name[256] = {};
    if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    m_slavePath = name;
    setFlags(m_master, true);
    setFlags(m_slave, false);
    makeRaw(m_slave);
    makeRaw(m_master);
}

PtyPair::~PtyPair()
{
    closeMaster();
    if (m_slave >= 0)
        ::close(m_slave);
}

std::size_t PtyPair::writeMaster(const std::vector<uint8_t> &bytes, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t done = 0;
    while (m_master >= 0 && done < bytes.size()) {
        ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            break;
        // For example, with timeoutMs 0 the deadline has already passed, so the first EAGAIN
        // returns whatever has been written so far.
        int left = remainingMs(deadline);
        if (left == 0)
            break;
        pollfd p { m_master, POLLOUT, 0 };
        if (::poll(&p, 1, left) < 0 && errno != EINTR)
            break;
    }
    return done;
}

std::size_t PtyPair::writeMaster(const std::string &text, int timeoutMs)
{
    return writeMaster(std::vector<uint8_t>(text.begin(), text.end()), timeoutMs);
}

std::vector<uint8_t> PtyPair::readMaster(std::size_t count, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<uint8_t> out;
    out.reserve(std::min<std::size_t>(count, 4096));
    uint8_t buf[4096];
    while (m_master >= 0 && out.size() < count) {
        std::size_t want = std::min(sizeof buf, count - out.size());
        ssize_t n = ::read(m_master, buf, want);
        if (n > 0) {
            out.insert(out.end(), buf, buf + n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 short-circuits before errno is read, so a stale errno does not matter for
        // end of file.
        if (n == 0 || errno != EAGAIN)
            break; // slave side gone
        int left = remainingMs(deadline);
        if (left == 0)
            break;
        pollfd p { m_master, POLLIN, 0 };
        if (::poll(&p, 1, left) < 0 && errno != EINTR)
            break;
    }
    return out;
}

std::vector<uint8_t> PtyPair::drainMaster()
{
    // With SIZE_MAX and no wait, the loop reads until the first EAGAIN; the reserve above stays
    // capped at 4096 bytes.
    return readMaster(SIZE_MAX, 0);
}

void PtyPair::closeMaster()
{
    if (m_master >= 0) {
        ::close(m_master);
        // Setting -1 makes repeated calls and the destructor's call do nothing, and stops the read
        // and write loops.
        m_master = -1;
    }
}

} // namespace porvik::test
