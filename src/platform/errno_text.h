// errno as the serial port reports it: the one place where a system error number becomes a
// PortError, with the system's own wording in the text. Internal to the POSIX backend.
#pragma once

#include "platform/serial_port.h"

#include <string>

namespace porvik {

// Which stage a failure happened in: an open can fail because the device is missing, while
// the same errno values during a transfer mean the device went away.
enum class PortStage { Open, Transfer };

// "<device>: <strerror>" with the PortError the number stands for; 0 gives success.
PortStatus statusFromErrno(int err, const std::string &device, PortStage stage);

} // namespace porvik
