#include "platform/wake_event.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace porvik {

WakeEvent::WakeEvent()
    : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (m_fd < 0)
        throw std::runtime_error("eventfd failed");
}

WakeEvent::~WakeEvent()
{
    ::close(m_fd);
}

void WakeEvent::raise()
{
    const uint64_t one = 1;
    // A full counter is still readable, which is all a raised event has to be.
    while (::write(m_fd, &one, sizeof one) < 0 && errno == EINTR) { }
}

void WakeEvent::clear()
{
    uint64_t value = 0;
    while (::read(m_fd, &value, sizeof value) < 0 && errno == EINTR) { }
}

bool WakeEvent::raised() const
{
    pollfd p { m_fd, POLLIN, 0 };
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

bool waitReadable(const int *fds, Readiness *ready, std::size_t count,
                  std::optional<std::chrono::milliseconds> timeout)
{
    // A link thread waits here at every chunk a streaming line brings: no allocation for the
    // two or three descriptors it watches.
    std::array<pollfd, 4> few {};
    std::vector<pollfd> many;
    pollfd *polled = few.data();
    if (count > few.size()) {
        many.resize(count);
        polled = many.data();
    }
    for (std::size_t i = 0; i < count; ++i) {
        polled[i] = { fds[i], POLLIN, 0 };
        ready[i] = {};
    }
    const int ms = timeout ? int(std::max<long long>(timeout->count(), 0)) : -1;
    int r;
    do
        r = ::poll(polled, nfds_t(count), ms);
    while (r < 0 && errno == EINTR);
    if (r <= 0)
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        ready[i].readable = (polled[i].revents & POLLIN) != 0;
        ready[i].hangUp = (polled[i].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    }
    return true;
}

} // namespace porvik
