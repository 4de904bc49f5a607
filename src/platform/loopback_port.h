// The loopback device "loop://": a port that hears every byte written to it, as a two-wire
// RS-485 adapter hears its own transmission. It lets the program run without hardware and
// makes GUI tests deterministic. No byte can arrive except by a write through the same port,
// so a read never waits: it returns what is queued at once, short of the count if need be,
// with TimedOut as a real port would report after its time-out. Modem lines and the wait for
// "transmitter empty" always succeed. The settings file names it as a port's device
// (link/device_names.h).
#pragma once

#include "platform/serial_port.h"

#include <deque>

namespace porvik {

inline constexpr char kLoopbackDevice[] = "loop://";

class LoopbackPort final : public SerialPort
{
public:
    // The input queue holds at most this many bytes; a write beyond it ends short with
    // TimedOut, like a device that stops taking bytes, so nothing is dropped unseen.
    static constexpr std::size_t kCapacity = 1 << 20;

    PortStatus configure(int baud) override;
    PortStatus setTimeouts(const PortTimeouts &timeouts) override;
    PortStatus clearErrors(PortErrorState &state) override;
    PortStatus purge() override;
    PortStatus setDtr(bool on) override;
    PortStatus setRts(bool on) override;
    PortStatus waitTxEmpty() override;
    PortStatus write(const uint8_t *data, std::size_t count, std::size_t &written) override;
    PortStatus read(uint8_t *buffer, std::size_t count, std::size_t &got) override;
    void close() override;
    bool hasLine() const override { return false; }

private:
    PortStatus openState() const;

    std::deque<uint8_t> m_queue;
    bool m_open = true;
};

// A new loopback device, independent of every other.
OpenResult openLoopbackPort();

} // namespace porvik
