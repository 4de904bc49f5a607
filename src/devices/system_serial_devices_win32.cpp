// Windows: the COM ports from SetupAPI's device interface class GUID_DEVINTERFACE_COMPORT,
// with their friendly names, manufacturers, drivers and USB ids; when SetupAPI lists none
// (Wine, a stripped system) the registry's HARDWARE\DEVICEMAP\SERIALCOMM, which every serial
// driver writes its ports into.
#include "devices/system_serial_devices.h"

#include "platform/com_ports_win32.h"

#include <algorithm>
#include <cctype>

namespace porvik {

namespace {

// "VID_0403" in "USB\VID_0403&PID_6001\A1B2C3": the four hex digits, lower case.
std::string usbId(const std::string &hardwareId, const char *tag)
{
    std::string upper = hardwareId;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    const std::size_t at = upper.find(tag);
    if (at == std::string::npos || at + 8 > upper.size())
        return {};
    std::string id = hardwareId.substr(at + 4, 4);
    std::transform(id.begin(), id.end(), id.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return id;
}

SerialDevice portDevice(const std::string &name)
{
    SerialDevice device;
    device.node = "\\\\.\\" + name;
    device.kernelName = name;
    return device;
}

std::vector<SerialDevice> fromSetupApi()
{
    std::vector<SerialDevice> devices;
    for (const SetupApiComPort &port : setupApiComPorts()) {
        SerialDevice device = portDevice(port.name);
        device.product = port.friendlyName;
        device.manufacturer = port.manufacturer;
        device.driver = port.service;
        device.vendorId = usbId(port.hardwareId, "VID_");
        device.productId = usbId(port.hardwareId, "PID_");
        devices.push_back(std::move(device));
    }
    return devices;
}

std::vector<SerialDevice> fromSerialComm()
{
    std::vector<SerialDevice> devices;
    for (const SerialCommEntry &entry : serialCommEntries()) {
        SerialDevice device = portDevice(entry.name);
        // \Device\Serial0, \Device\VCP0: the kernel device tells the driver's kind.
        device.driver = entry.kernelDevice;
        devices.push_back(std::move(device));
    }
    return devices;
}

} // namespace

std::vector<SerialDevice> systemSerialDevices(const DeviceRoots &, const DeviceIdentity &)
{
    std::vector<SerialDevice> devices = fromSetupApi();
    if (devices.empty())
        devices = fromSerialComm();
    return devices;
}

bool isPortWithoutHardware(const DeviceRoots &, const std::string &)
{
    // Windows lists only ports whose driver found hardware.
    return false;
}

} // namespace porvik
