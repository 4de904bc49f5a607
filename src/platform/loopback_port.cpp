#include "platform/loopback_port.h"

#include <algorithm>

namespace porvik {

namespace {

PortStatus statusOf(PortError error, const char *reason)
{
    PortStatus status;
    status.error = error;
    status.text = std::string(kLoopbackDevice) + ": " + reason;
    return status;
}

} // namespace

PortStatus LoopbackPort::openState() const
{
    return FOpen ? PortStatus::success() : statusOf(PortError::Closed, "Port closed");
}

PortStatus LoopbackPort::configure(int baud)
{
    if (FOpen && baud <= 0)
        return statusOf(PortError::Unsupported, "Baud rate not supported");
    return openState();
}

PortStatus LoopbackPort::setTimeouts(const PortTimeouts &)
{
    return openState();
}

PortStatus LoopbackPort::clearErrors(PortErrorState &state)
{
    state = {};
    if (FOpen)
        state.inQueue = static_cast<uint32_t>(FQueue.size());
    return openState();
}

PortStatus LoopbackPort::purge()
{
    FQueue.clear();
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

PortStatus LoopbackPort::armTxEmpty(bool)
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
    if (!FOpen)
        return openState();
    written = std::min(count, kCapacity - FQueue.size());
    FQueue.insert(FQueue.end(), data, data + written);
    if (written < count)
        return statusOf(PortError::TimedOut, "Write timed out");
    return PortStatus::success();
}

PortStatus LoopbackPort::read(uint8_t *buffer, std::size_t count, std::size_t &got)
{
    got = 0;
    if (!FOpen)
        return openState();
    got = std::min(count, FQueue.size());
    std::copy_n(FQueue.begin(), got, buffer);
    FQueue.erase(FQueue.begin(), FQueue.begin() + static_cast<std::ptrdiff_t>(got));
    if (got < count)
        return statusOf(PortError::TimedOut, "Read timed out");
    return PortStatus::success();
}

void LoopbackPort::close()
{
    FOpen = false;
    FQueue.clear();
}

} // namespace porvik
