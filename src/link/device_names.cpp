#include "link/device_names.h"

#include "platform/loopback_port.h"

#include <cerrno>

namespace porvik {

std::string comPortName(int portNumber)
{
    return "COM" + std::to_string(portNumber);
}

OpenResult openDevice(const std::string &device)
{
    if (device == kLoopbackDevice)
        return openLoopbackPort();
    return openSerialPort(device);
}

OpenResult openComPort(int portNumber)
{
    const std::string device = portDevicePath(portNumber);
    if (device.empty()) {
        OpenResult none;
        none.status.error = PortError::NotFound;
        none.status.systemCode = ENOENT;
        none.status.text = "no device has this port number";
        return none;
    }
    OpenResult opened = openDevice(device);
    opened.device = device;
    // Most often an adapter that is unplugged, or a by-id name from another adapter: say how
    // to get on rather than the system's "No such file or directory".
    if (!opened.port && opened.status.error == PortError::NotFound
        && opened.status.systemCode == ENOENT) {
        opened.status.text
            = device + ": not present; plug the adapter in or pick another device in Options";
        return opened;
    }
    // The box names the device, whatever the backend put in its text.
    if (!opened.port && opened.status.text.rfind(device, 0) != 0)
        opened.status.text = device + ": " + opened.status.text;
    return opened;
}

} // namespace porvik
