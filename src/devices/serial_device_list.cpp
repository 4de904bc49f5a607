/*
 * Builds the device list from the system's devices, sorted naturally by path() with the loopback
 * device appended, and answers what a stored path names now. lookup() first matches the path
 * against that list (directly or through sameNode), then falls back to checking the path on disk.
 * The describe functions turn a device or a lookup result into one line of text, and naturalLess()
 * supplies the sort order.
 */
#include "devices/serial_device_list.h"

#include "devices/system_serial_devices.h"
#include "platform/loopback_port.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace porvik {

namespace {

// No stablePath, so path() of this device is its node.
SerialDevice loopbackDevice()
{
    SerialDevice device;
    device.node = kLoopbackDevice;
    device.driver = "loopback";
    return device;
}

// path() names the device through another file: the same node by another link.
bool samePlace(const std::string &path, const SerialDevice &device)
{
    if (path == device.node || path == device.stablePath)
        return true;
    // The loopback device is not a file, so it is never stat'ed.
    return device.node != kLoopbackDevice && sameNode(path, device.node);
}

std::string describeAs(const std::string &shown, const SerialDevice &device)
{
    // The loopback line carries no permission note.
    if (device.node == kLoopbackDevice)
        return shown + "  (Loopback: echoes every byte)";
    std::string details = device.product.empty() ? device.driver : device.product;
    // The kernel name says something only where the path shown does not end in it.
    if (!device.kernelName.empty() && std::filesystem::path(shown).filename() != device.kernelName)
        details += (details.empty() ? "" : ", ") + device.kernelName;
    // Example: shown "/dev/serial/by-id/usb-x-port0", product "FT232R USB UART", kernel name
    // ttyUSB0 gives "…port0  (FT232R USB UART, ttyUSB0)"; shown "/dev/ttyUSB0" leaves out the
    // kernel name.
    std::string text = shown;
    if (!details.empty())
        text += "  (" + details + ")";
    if (!device.mayOpen)
        text += " (no permission: group " + device.group + ")";
    return text;
}

bool isDigit(char c)
{
    // The cast avoids passing a negative char, which std::isdigit does not accept.
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

} // namespace

SerialDeviceList::SerialDeviceList(DeviceRoots roots, DeviceIdentity who)
    : m_roots(std::move(roots))
    , m_who(std::move(who))
{
}

std::vector<SerialDevice> SerialDeviceList::devices() const
{
    // The system's order is unspecified; sorting keeps the order stable, which the watcher's
    // order-sensitive comparison of listings depends on.
    std::vector<SerialDevice> devices = systemSerialDevices(m_roots, m_who);
    std::sort(devices.begin(), devices.end(), [](const SerialDevice &a, const SerialDevice &b) {
        return naturalLess(a.path(), b.path());
    });
    // Appended after sorting, so it is always last.
    devices.push_back(loopbackDevice());
    return devices;
}

DeviceLookup SerialDeviceList::lookup(const std::string &path) const
{
    DeviceLookup found;
    // Lists afresh on each call; the loop runs over a temporary, so the found device can be moved
    // out.
    for (SerialDevice &device : devices()) {
        if (samePlace(path, device)) {
            found.state = device.mayOpen ? DeviceState::Present : DeviceState::NoPermission;
            found.group = device.group;
            found.device = std::move(device);
            return found;
        }
    }
    // Not a listed device: a hand-written path may still name a terminal, a pty for one.
    const NodeAccess access = nodeAccess(path, m_who);
    // Nothing on disk: the result stays NotPresent with no device.
    if (!access.exists)
        return found;
    // Checked before permission, so a port without hardware reports NoHardware even when the user
    // could not open it.
    if (isPortWithoutHardware(m_roots, path)) {
        found.state = DeviceState::NoHardware;
        return found;
    }
    found.state = access.mayOpen ? DeviceState::Present : DeviceState::NoPermission;
    found.group = access.group; // set only where the user may not open it
    return found;
}

DeviceLister SerialDeviceList::lister() const
{
    // Captures a copy of this list, roots and identity included, so the lister outlives this
    // object.
    return [list = *this] {
        return list.devices();
    };
}

std::string describeDevice(const SerialDevice &device)
{
    return describeAs(device.path(), device);
}

std::string describeLookup(const std::string &path, const DeviceLookup &found)
{
    // A listed device is described under the caller's path, not under its own path().
    if (found.device)
        return describeAs(path, *found.device);
    const std::string problem = lookupProblem(found);
    // Present with no listed device gives the bare path.
    return problem.empty() ? path : path + " (" + problem + ")";
}

std::string lookupProblem(const DeviceLookup &found)
{
    switch (found.state) {
    case DeviceState::NotPresent:
        return "not present";
    case DeviceState::NoHardware:
        return "no serial hardware";
    case DeviceState::NoPermission:
        return "no permission: group " + found.group;
    case DeviceState::Present:
        break;
    }
    // Reached only for Present, giving no problem text.
    return {};
}

std::string briefDevice(const std::string &path, const DeviceLookup &found)
{
    // Loopback is recognised by its path, whatever the lookup found.
    if (path == kLoopbackDevice)
        return path;
    // Example: an unlisted "/dev/ttyS3" gives "ttyS3".
    if (!found.device || found.device->kernelName.empty())
        return std::filesystem::path(path).filename().string();
    const SerialDevice &device = *found.device;
    // Example: kernel name ttyUSB0 and product "FT232R USB UART" give "ttyUSB0 FT232R USB UART".
    return device.product.empty() ? device.kernelName : device.kernelName + " " + device.product;
}

bool naturalLess(std::string_view a, std::string_view b)
{
    // Separate indexes, since digit runs of different length ("007" against "7") advance each
    // string differently.
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            // Compare the runs as numbers: without leading zeros, the longer is larger.
            std::size_t endA = i, endB = j;
            while (endA < a.size() && isDigit(a[endA]))
                ++endA;
            while (endB < b.size() && isDigit(b[endB]))
                ++endB;
            std::string_view runA = a.substr(i, endA - i), runB = b.substr(j, endB - j);
            // find_first_not_of gives npos for an all-zero run; the clamp then removes the whole
            // run, so "000" compares as empty, equal to "0".
            runA.remove_prefix(std::min(runA.find_first_not_of('0'), runA.size()));
            runB.remove_prefix(std::min(runB.find_first_not_of('0'), runB.size()));
            // Example: ttyUSB2 against ttyUSB10 compares runs "2" and "10"; length 1 is less than
            // 2, so ttyUSB2 comes first.
            if (runA.size() != runB.size())
                return runA.size() < runB.size();
            // Runs of equal length without leading zeros compare as numbers when compared as text.
            if (runA != runB)
                return runA < runB;
            i = endA;
            j = endB;
        } else {
            // Compared as unsigned so bytes above 0x7F sort after ASCII.
            if (a[i] != b[j])
                return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            ++i;
            ++j;
        }
    }
    // At least one string is used up here; the one with less left comes first, so "ttyS" precedes
    // "ttyS1".
    if ((a.size() - i) != (b.size() - j))
        return (a.size() - i) < (b.size() - j);
    return a < b; // equal as numbers ("07" and "7"): plain order keeps the sort strict
}

} // namespace porvik
