// errno as the serial port reports it: the one place where a system error number becomes a
// PortError, with the system's own wording in the text, and where the open failures a user can
// fix say how. Internal to the POSIX backend.
#pragma once

#include "platform/serial_port.h"

#include <string>

namespace porvik {

// Which stage a failure happened in: an open can fail because the device is missing, while
// the same errno values during a transfer mean the device went away.
enum class PortStage { Open, Transfer };

// "<device>: <strerror>" with the PortError the number stands for; 0 gives success.
PortStatus statusFromErrno(int err, const std::string &device, PortStage stage);

// EACCES on a node of the group: join the group (not root's: that is no advice to give).
PortStatus accessDenied(const std::string &device, const std::string &group);
// EBUSY, or a port that others hold without a lock; holders as describeHolders gives them,
// empty when /proc shows none.
PortStatus busy(const std::string &device, const std::string &holders);
// A ttyS node whose UART the kernel did not find.
PortStatus noHardware(const std::string &device);

} // namespace porvik
