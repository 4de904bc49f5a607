// The operating system's part of the device list; one implementation file per system.
#pragma once

#include "devices/serial_device_list.h"

namespace porvik {

// The serial devices with hardware behind them whose nodes exist, in no particular order.
std::vector<SerialDevice> systemSerialDevices(const DeviceRoots &roots, const DeviceIdentity &who);

// True when the path leads to a serial port node that the system reports has no hardware
// behind it, so opening it could only fail.
bool isPortWithoutHardware(const DeviceRoots &roots, const std::string &path);

} // namespace porvik
