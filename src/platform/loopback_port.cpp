/*
 * Runs LoopbackPort on one byte queue: write appends at the back up to kCapacity, read takes from
 * the front, and either ends short with TimedOut. The settings and line calls change nothing and
 * only report whether the port is open. close empties the queue, and every later call gives
 * Closed.
 */
#include "platform/loopback_port.h"

#include <algorithm>

namespace porvik {

namespace {

PortStatus statusOf(PortError error, const char *reason)
{
    return PortStatus::failure(error, kLoopbackDevice, reason);
}

} // namespace

OpenResult openLoopbackPort()
{
    OpenResult result;
    result.port = std::make_unique<LoopbackPort>();
    return result;
}

PortStatus LoopbackPort::openState() const
{
    return m_open ? PortStatus::success() : statusOf(PortError::Closed, "Port closed");
}

PortStatus LoopbackPort::configure(int baud)
{
    // A closed port gives Closed whatever the baud, because the rate test needs m_open.
    if (m_open && baud <= 0)
        return statusOf(PortError::Unsupported, "Baud rate not supported");
    return openState();
}

PortStatus LoopbackPort::setTimeouts(const PortTimeouts &)
{
    return openState();
}

PortStatus LoopbackPort::clearErrors(PortErrorState &state)
{
    // Zeroed first, so a closed port reports no errors and an empty queue.
    state = {};
    if (m_open)
        state.inQueue = static_cast<uint32_t>(m_queue.size());
    return openState();
}

PortStatus LoopbackPort::purge()
{
    m_queue.clear();
    return openState();
}

PortStatus LoopbackPort::setDtr(bool)
{
    return openState();
}

PortStatus LoopbackPort::setRts(bool)
{
    return openState();
}

PortStatus LoopbackPort::waitTxEmpty()
{
    return openState();
}

PortStatus LoopbackPort::write(const uint8_t *data, std::size_t count, std::size_t &written)
{
    written = 0;
    if (!m_open)
        return openState();
    // With kCapacity - 3 bytes queued, a write of 10 stores 3 and returns TimedOut with written 3.
    written = std::min(count, kCapacity - m_queue.size());
    m_queue.insert(m_queue.end(), data, data + written);
    if (written < count)
        return statusOf(PortError::TimedOut, "Write timed out");
    return PortStatus::success();
}

PortStatus LoopbackPort::read(uint8_t *buffer, std::size_t count, std::size_t &got)
{
    got = 0;
    if (!m_open)
        return openState();
    got = std::min(count, m_queue.size());
    std::copy_n(m_queue.begin(), got, buffer);
    // Erased only after the copy, so the bytes returned are the ones removed.
    m_queue.erase(m_queue.begin(), m_queue.begin() + static_cast<std::ptrdiff_t>(got));
    if (got < count)
        return statusOf(PortError::TimedOut, "Read timed out");
    return PortStatus::success();
}

void LoopbackPort::close()
{
    m_open = false;
    m_queue.clear();
}

} // namespace porvik
