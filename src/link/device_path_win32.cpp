#include "link/device_names.h"

namespace porvik {

std::string defaultDevicePath(int portNumber)
{
    // Win32 reaches COM10 and above only through the device namespace.
    return "\\\\.\\" + comPortName(portNumber);
}

} // namespace porvik
