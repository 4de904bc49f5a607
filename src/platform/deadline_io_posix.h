// The transfers of the POSIX serial port: poll loops on a non-blocking descriptor against the
// monotonic clock, all through the system-call interface (posix_calls.h), so no call waits past its
// time-out (PortTimeouts gives the gap and total rules) and a vanished device ends a call at once.
// Internal to the POSIX backend.
#pragma once

#include "platform/serial_port.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace porvik {

class PosixCalls;

// Writes within the write time-out; written tells how many bytes went. device names the port
// in the status text. wakeFd, when not -1, ends every wait with Cancelled while readable.
// chunk, when not 0, is the most one write call is given.
PortStatus writeWithin(PosixCalls &calls, int fd, int wakeFd, const std::string &device,
                       const PortTimeouts &timeouts, const uint8_t *data, std::size_t count,
                       std::size_t &written, std::size_t chunk = 0);
// Reads within the read time-outs; got tells how many bytes came.
PortStatus readWithin(PosixCalls &calls, int fd, int wakeFd, const std::string &device,
                      const PortTimeouts &timeouts, uint8_t *buffer, std::size_t count,
                      std::size_t &got);

// One read of what the descriptor holds now, at most max bytes; got 0 when nothing waits.
PortStatus readNow(PosixCalls &calls, int fd, const std::string &device, uint8_t *buffer,
                   std::size_t max, std::size_t &got);

} // namespace porvik
