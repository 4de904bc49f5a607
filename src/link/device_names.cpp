#include "link/device_names.h"

#include "values/settings.h"
#include "platform/inifile.h"

#include <cerrno>

std::string comPortName(int portNumber)
{
    return "COM" + std::to_string(portNumber);
}

std::string portDevicePath(int portNumber)
{
#ifdef _WIN32
    // Win32 reaches COM10 and above only through the device namespace.
    return "\\\\.\\" + comPortName(portNumber);
#else
    const std::string mapped
        = TIniFile(IniFilePath("")).ReadString("Ports", comPortName(portNumber), "");
    if (!mapped.empty())
        return mapped;
    if (portNumber < 1)
        return {};
    return "/dev/ttyS" + std::to_string(portNumber - 1);
#endif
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
    porvik::OpenResult opened = porvik::openSerialPort(device);
    // The box names the device, whatever the backend put in its text.
    if (!opened.port && opened.status.text.rfind(device, 0) != 0)
        opened.status.text = device + ": " + opened.status.text;
    return opened;
}
