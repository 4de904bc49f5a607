// The POSIX serial port opened through a given set of system calls and /proc root: what
// openSerialPort does with the real ones, and what tests do with a simulated UART and a fake
// /proc. Internal to the POSIX backend.
#pragma once

#include "platform/serial_port.h"

#include <string>

namespace porvik {

class PosixCalls;

// calls must outlive the port. sysRoot is where /sys is: the driver behind the device there
// chooses how the port waits for the transmitter to empty.
OpenResult openSerialPort(PosixCalls &calls, const std::string &device, const std::string &procRoot,
                          const std::string &sysRoot = "/sys", PortMode mode = PortMode::Drive);

} // namespace porvik
