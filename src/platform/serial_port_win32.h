// The Windows serial port over Win32Calls, so tests can open it on a simulated comm layer.
// Internal to the Windows backend.
#pragma once

#include "platform/serial_port.h"
#include "platform/win32_calls.h"

#include <string>

namespace porvik {

// "COM3" and "com12" become "\\.\COM3" and "\\.\COM12" (COM10 and above are reached only
// through the device namespace); any other path is used as it is.
std::string win32DevicePath(const std::string &device);

// Opens device exclusively for overlapped I/O, 8N1 at the port's current rate, no flow
// control, DTR and RTS off. Anything that is not a comm device gives NotSerial.
OpenResult openWin32SerialPort(Win32Calls &calls, const std::string &device);

// serialDeviceExists over the given calls.
bool win32DeviceExists(Win32Calls &calls, const std::string &device);

// What the transmitter-empty wait allows behind the named driver (Win32Calls::commDriver).
TurnaroundInfo win32Turnaround(const std::string &driver);

} // namespace porvik
