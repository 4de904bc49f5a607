/*
 * A port number the settings file does not map is /dev/ttyS(n-1), so port 1 gives /dev/ttyS0.
 */
#include "link/device_names.h"

namespace porvik {

std::string defaultDevicePath(int portNumber)
{
    return "/dev/ttyS" + std::to_string(portNumber - 1);
}

} // namespace porvik
