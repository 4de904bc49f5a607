#include "platform/tty_devices_linux.h"

#include <cerrno>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace porvik {

namespace {

// Whether /proc/tty/drivers names the device number as a terminal; true when it cannot be read.
bool listedAsTty(dev_t rdev)
{
    std::ifstream drivers("/proc/tty/drivers");
    if (!drivers.is_open())
        return true;
    const unsigned major = ::major(rdev);
    const unsigned minor = ::minor(rdev);
    std::string line;
    while (std::getline(drivers, line)) {
        std::istringstream fields(line);
        std::string name, path, range;
        unsigned driverMajor = 0;
        if (!(fields >> name >> path >> driverMajor >> range) || driverMajor != major)
            continue;
        unsigned long first = 0, last = 0;
        auto dash = range.find('-');
        try {
            first = std::stoul(range.substr(0, dash));
            last = dash == std::string::npos ? first : std::stoul(range.substr(dash + 1));
        } catch (const std::exception &) {
            continue;
        }
        if (minor >= first && minor <= last)
            return true;
    }
    return false;
}

} // namespace

int checkSerialDevice(const std::string &path)
{
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0)
        return errno;
    if (!S_ISCHR(st.st_mode) || !listedAsTty(st.st_rdev))
        return ENOTTY;
    return 0;
}

} // namespace porvik
