// Linux: every tty in /sys/class/tty with a "device" link has hardware behind it (consoles,
// ptys and other virtual ttys have none). The serial core lists every ttyS it reserved, also
// those where no UART answered; it reports their "type" as 0 (unknown port), and those are
// left out. A USB adapter's tty hangs below the USB interface, whose parent USB device holds
// the ids and the strings.
#include "devices/system_serial_devices.h"

#include "devices/device_access.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace porvik {

namespace {

namespace fs = std::filesystem;

// The first line of a sysfs attribute without surrounding blanks; empty when unreadable.
std::string readAttribute(const fs::path &file)
{
    std::ifstream in(file);
    std::string line;
    if (!std::getline(in, line))
        return {};
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

// The last part of a symbolic link's target ("ftdi_sio" for …/drivers/ftdi_sio).
std::string linkTargetName(const fs::path &link)
{
    std::error_code ec;
    const fs::path target = fs::read_symlink(link, ec);
    return ec ? std::string() : target.filename().string();
}

// The kernel's serial-base layer (Linux 6.5 on) puts port and controller devices between the
// tty and the UART's own device; the driver worth naming is the one below them.
fs::path uartDevice(fs::path device, const fs::path &sysRoot)
{
    while (linkTargetName(device / "subsystem") == "serial-base" && device.has_parent_path()
           && device.parent_path() != sysRoot)
        device = device.parent_path();
    return device;
}

std::string driverName(const fs::path &device)
{
    std::string name = linkTargetName(device / "driver");
    return name.empty() ? linkTargetName(device / "subsystem") : name;
}

// Four lower-case hex digits, as lsusb shows ids; empty when the text is no id.
std::string usbId(const std::string &text)
{
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value > 0xffff)
        return {};
    char digits[5];
    std::snprintf(digits, sizeof digits, "%04x", value);
    return digits;
}

// Fills in the USB ids and strings from the nearest USB device above the tty's device.
void readUsbDevice(fs::path dir, const fs::path &sysRoot, SerialDevice &device)
{
    std::error_code ec;
    for (; dir.has_parent_path() && dir != sysRoot && dir != dir.root_path();
         dir = dir.parent_path()) {
        if (!fs::exists(dir / "idVendor", ec) || !fs::exists(dir / "idProduct", ec))
            continue;
        device.vendorId = usbId(readAttribute(dir / "idVendor"));
        device.productId = usbId(readAttribute(dir / "idProduct"));
        device.manufacturer = readAttribute(dir / "manufacturer");
        device.product = readAttribute(dir / "product");
        device.serialNumber = readAttribute(dir / "serial");
        return;
    }
}

// The node's name below /dev as udev makes it (DEVNAME in the uevent), else the tty's name.
std::string nodeName(const fs::path &ttyDir, const std::string &kernelName)
{
    std::ifstream in(ttyDir / "uevent");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("DEVNAME=", 0) == 0 && line.size() > 8)
            return line.substr(8);
    }
    return kernelName;
}

bool hasUnknownPortType(const fs::path &ttyDir)
{
    const std::string type = readAttribute(ttyDir / "type");
    return !type.empty() && std::all_of(type.begin(), type.end(), [](char c) { return c == '0'; });
}

// The links in /dev/serial/by-id, in natural order so the first match is always the same.
std::vector<fs::path> byIdLinks(const fs::path &devRoot)
{
    std::vector<fs::path> links;
    std::error_code ec;
    for (fs::directory_iterator it(devRoot / "serial" / "by-id", ec), end; !ec && it != end;
         it.increment(ec))
        links.push_back(it->path());
    std::sort(links.begin(), links.end(), [](const fs::path &a, const fs::path &b) {
        return naturalLess(a.native(), b.native());
    });
    return links;
}

} // namespace

std::vector<SerialDevice> systemSerialDevices(const DeviceRoots &roots, const DeviceIdentity &who)
{
    std::error_code ec;
    const fs::path sysRoot = fs::weakly_canonical(roots.sys, ec);
    const fs::path devRoot = roots.dev;
    const std::vector<fs::path> links = byIdLinks(devRoot);

    std::vector<SerialDevice> found;
    for (fs::directory_iterator it(sysRoot / "class" / "tty", ec), end; !ec && it != end;
         it.increment(ec)) {
        const fs::path ttyDir = it->path();
        std::error_code linkError;
        const fs::path deviceDir = fs::canonical(ttyDir / "device", linkError);
        if (linkError || hasUnknownPortType(ttyDir))
            continue;

        SerialDevice device;
        device.kernelName = ttyDir.filename().string();
        device.node = (devRoot / nodeName(ttyDir, device.kernelName)).string();
        const NodeAccess access = nodeAccess(device.node, who);
        if (!access.exists)
            continue;
        device.mayOpen = access.mayOpen;
        device.group = access.group;
        device.driver = driverName(uartDevice(deviceDir, sysRoot));
        readUsbDevice(deviceDir, sysRoot, device);
        for (const fs::path &link : links) {
            if (sameNode(link.string(), device.node)) {
                device.stablePath = link.string();
                break;
            }
        }
        found.push_back(std::move(device));
    }
    return found;
}

bool isPortWithoutHardware(const DeviceRoots &roots, const std::string &path)
{
    std::error_code ec;
    const fs::path node = fs::canonical(path, ec);
    if (ec || node.filename().empty())
        return false;
    const fs::path ttyDir = fs::path(roots.sys) / "class" / "tty" / node.filename();
    return fs::exists(ttyDir / "device", ec) && hasUnknownPortType(ttyDir);
}

} // namespace porvik
