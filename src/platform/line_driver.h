// What the port's driver does besides the line itself: the kernel's RS-485 mode, in which the
// UART switches the transceiver's direction with RTS at the last stop bit, and the counters of
// line errors the driver keeps. Both are optional per driver; the port answers Unsupported
// where the driver has none.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace porvik {

// struct serial_rs485 of <linux/serial.h>, as plain fields. RTS levels are the levels of the
// RTS line (true: high).
struct Rs485Config
{
    bool enabled = false;
    bool rtsOnSend = true; // RTS level while sending
    bool rtsAfterSend = false; // RTS level after sending
    bool rxDuringTx = false; // the receiver stays on while sending
    bool terminateBus = false; // the driver's bus terminator is switched in
    uint32_t delayBeforeMs = 0; // RTS to the first start bit
    uint32_t delayAfterMs = 0; // the last stop bit to RTS

    friend bool operator==(const Rs485Config &, const Rs485Config &) = default;
};

// The kernel's serial core never takes a longer delay (RS485_MAX_RTS_DELAY).
inline constexpr uint32_t kRs485MaxDelayMs = 100;

// "RTS high while sending, low after, delays 0 and 0 ms, receive during send off, bus
// termination off", or "off". ASCII only, as the session log keeps one byte a character.
std::string rs485Text(const Rs485Config &config);

// What the driver changed of the wanted settings, one phrase each: "driver forced RTS after
// send = low", "delay after send clamped to 100 ms", "driver has no delay before send: 0 ms",
// "driver has no bus termination", "driver left the mode off". Empty when it took them all.
std::vector<std::string> rs485Changes(const Rs485Config &wanted, const Rs485Config &accepted);

// The error counters of TIOCGICOUNT, since some moment the reader chose.
struct LineErrorCounts
{
    uint64_t frame = 0;
    uint64_t parity = 0;
    uint64_t overrun = 0; // the UART's receive FIFO overflowed
    uint64_t brk = 0;
    uint64_t bufferOverrun = 0; // the kernel's receive buffer overflowed

    bool any() const { return frame || parity || overrun || brk || bufferOverrun; }
    LineErrorCounts &operator+=(const LineErrorCounts &other);
    friend bool operator==(const LineErrorCounts &, const LineErrorCounts &) = default;
};

// now - before, each counter on its own; a counter that went back (a reopened device) counts
// from zero.
LineErrorCounts lineErrorsSince(const LineErrorCounts &before, const LineErrorCounts &now);

// "frame 2, parity 0, overrun 0, break 1, buffer overrun 0".
std::string lineErrorText(const LineErrorCounts &counts);

} // namespace porvik
