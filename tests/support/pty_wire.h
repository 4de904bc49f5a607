// Two ptys' far ends joined both ways, as a cable joins two adapters, on a thread of its own;
// optionally one bit of the stream from the first to the second is flipped at a known place,
// or nothing goes back from the second to the first (a receiver that is not wired back).
#pragma once

#include "support/pty_pair.h"

#include <atomic>
#include <cstdint>
#include <thread>

#include <poll.h>
#include <unistd.h>

namespace porvik::test {

class PtyWire
{
public:
    // The first pair's bytes to the second, and back unless not `backwards`; flipAt > 0: bit 0
    // of that byte (counted from 1) of the first's stream arrives flipped.
    static constexpr uint64_t kFlipAt = 100;

    PtyWire(PtyPair &first, PtyPair &second, uint64_t flipAt = 0, bool backwards = true)
        : m_flipAt(flipAt)
        , m_backwards(backwards)
        , m_thread([this, &first, &second] { run(first.masterFd(), second.masterFd()); })
    {
    }
    ~PtyWire()
    {
        m_stop = true;
        m_thread.join();
    }
    PtyWire(const PtyWire &) = delete;
    PtyWire &operator=(const PtyWire &) = delete;

private:
    void run(int first, int second)
    {
        uint64_t fromFirst = 0;
        uint8_t buffer[4096];
        while (!m_stop) {
            pollfd fds[2] = { { first, POLLIN, 0 }, { second, POLLIN, 0 } };
            ::poll(fds, 2, 5);
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & POLLIN))
                    continue;
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0)
                    continue;
                if (i == 1 && !m_backwards)
                    continue;
                if (i == 0) {
                    if (m_flipAt > fromFirst && m_flipAt <= fromFirst + uint64_t(n))
                        buffer[m_flipAt - 1 - fromFirst] ^= 0x01;
                    fromFirst += uint64_t(n);
                }
                for (ssize_t at = 0; at < n && !m_stop;) {
                    const ssize_t put = ::write(fds[1 - i].fd, buffer + at, size_t(n - at));
                    if (put > 0)
                        at += put;
                    else
                        ::poll(nullptr, 0, 1); // the far side is full: as a line, it waits
                }
            }
        }
    }

    const uint64_t m_flipAt;
    const bool m_backwards;
    std::atomic<bool> m_stop { false };
    std::thread m_thread; // last: starts once the rest is ready
};

} // namespace porvik::test
