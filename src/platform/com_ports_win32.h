// The COM ports Windows knows, as its own lists give them: SetupAPI's devices of the COM port
// interface class, with the properties Device Manager shows, and the registry's
// HARDWARE\DEVICEMAP\SERIALCOMM, which every serial driver enters its ports into (Wine's
// too, which SetupAPI does not list). For the device list and for the port's driver.
#pragma once

#include <string>
#include <vector>

namespace porvik {

struct SetupApiComPort
{
    std::string name; // COM5
    std::string friendlyName; // USB Serial Port (COM5)
    std::string manufacturer; // FTDI
    std::string service; // the driver: Serial, usbser, FTSER2K, silabser
    std::string hardwareId; // USB\VID_0403&PID_6001&REV_0600
};

// The present ports, in the system's order.
std::vector<SetupApiComPort> setupApiComPorts();

struct SerialCommEntry
{
    std::string kernelDevice; // \Device\VCP0
    std::string name; // COM5
};

std::vector<SerialCommEntry> serialCommEntries();

} // namespace porvik
