// WakeEvent: a flag one thread raises and another waits for in poll() beside a port, so a
// thread blocked on the line can be woken at once (an eventfd on Linux). waitReadable waits for
// any of a few descriptors, as the link thread does for its port and its two events.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

namespace porvik {

class WakeEvent
{
public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent &) = delete;
    WakeEvent &operator=(const WakeEvent &) = delete;

    // Raised stays raised, however often, until cleared.
    void raise();
    void clear();
    bool raised() const;
    // Readable while raised.
    int handle() const { return m_fd; }

private:
    int m_fd = -1;
};

// What waitReadable found on one descriptor.
struct Readiness
{
    bool readable = false;
    bool hangUp = false; // hang-up or error: the other side is gone
};

// Waits until one of the descriptors (negative ones are left out) is readable or hung up, or
// the time-out passes (none: no limit). Fills ready, one per descriptor; false on time-out.
bool waitReadable(const int *fds, Readiness *ready, std::size_t count,
                  std::optional<std::chrono::milliseconds> timeout);

} // namespace porvik
