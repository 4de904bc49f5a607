#include "link/device_names.h"

#include "platform/loopback_port.h"

#include <cerrno>

std::string comPortName(int portNumber)
{
    return "COM" + std::to_string(portNumber);
}

porvik::OpenResult openDevice(const std::string &device)
{
    if (device == porvik::kLoopbackDevice)
        return porvik::openLoopbackPort();
    return porvik::openSerialPort(device);
}

porvik::OpenResult openComPort(int portNumber)
{
    const std::string device = portDevicePath(portNumber);
    if (device.empty()) {
        porvik::OpenResult none;
        none.status.error = porvik::PortError::NotFound;
        none.status.systemCode = ENOENT;
        none.status.text = "no device has this port number";
        return none;
    }
    porvik::OpenResult opened = openDevice(device);
    // The box names the device, whatever the backend put in its text.
    if (!opened.port && opened.status.text.rfind(device, 0) != 0)
        opened.status.text = device + ": " + opened.status.text;
    return opened;
}
