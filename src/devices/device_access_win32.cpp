// Windows: a COM port has no mode bits; whether it opens is found only by opening it, which
// the port does. A path is there when the system knows the name (serialDeviceExists).
#include "devices/device_access.h"

#include "platform/serial_port_win32.h"

#include <algorithm>
#include <cctype>

namespace porvik {

DeviceIdentity DeviceIdentity::current()
{
    return {};
}

bool mayOpenReadWrite(const NodeOwner &, const DeviceIdentity &)
{
    return true;
}

NodeAccess nodeAccess(const std::string &path, const DeviceIdentity &)
{
    NodeAccess access;
    access.exists = serialDeviceExists(path);
    access.mayOpen = access.exists;
    return access;
}

bool sameNode(const std::string &a, const std::string &b)
{
    std::string x = win32DevicePath(a), y = win32DevicePath(b);
    const auto upper = [](std::string &s) {
        std::transform(s.begin(), s.end(), s.begin(),
                       [](unsigned char c) { return char(std::toupper(c)); });
    };
    upper(x);
    upper(y);
    return x == y;
}

} // namespace porvik
