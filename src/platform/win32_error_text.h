// GetLastError as the serial port reports it: the one place where a Win32 error code becomes a
// PortError, with the system's wording, and where the failures a user can fix say how.
// Internal to the Windows backend.
#pragma once

#include "platform/errno_text.h"
#include "platform/serial_port.h"

#include <string>

namespace porvik {

// "<device>: <text>" with the PortError the code stands for; 0 gives success. On open,
// ERROR_ACCESS_DENIED is a port another program holds (Windows opens COM ports exclusively and
// reports a held one so); during a transfer the unplug codes mean the device is gone.
PortStatus statusFromWin32(unsigned long code, const std::string &device, PortStage stage);

} // namespace porvik
