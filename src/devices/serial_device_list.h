// The serial devices present, for choosing the device a port number names.
//
// The system's part (system_serial_devices.h; on Linux sysfs and /dev/serial/by-id) finds the
// devices with hardware behind them. SerialDeviceList adds the loopback device, sorts the
// list, and tells what a stored path stands for now; describeDevice() and describeLookup()
// give the one-line texts for lists and for the settings window. DeviceListWatcher notices
// adapters being plugged in and out, and DevicePickerDialog (the GUI library) lets the user
// pick one. The file system roots and the user are parameters, so tests run on a fake tree.
#pragma once

#include "devices/device_access.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace porvik {

struct SerialDevice
{
    std::string node; // /dev/ttyUSB0, or loop://
    std::string stablePath; // /dev/serial/by-id/…, empty when there is none
    std::string kernelName; // ttyUSB0
    std::string driver; // ftdi_sio, cdc_acm, serial8250
    std::string vendorId; // four lower-case hex digits (0403); USB only
    std::string productId; // 6001
    std::string manufacturer; // USB strings, as the device reports them
    std::string product;
    std::string serialNumber;
    bool mayOpen = true; // the user may open the node read-write
    std::string group; // the node's group, when the user may not open it

    // The path to store for this device: the stable one when there is one, since ttyUSB
    // numbers change when adapters are plugged in again.
    const std::string &path() const { return stablePath.empty() ? node : stablePath; }

    bool operator==(const SerialDevice &) const = default;
};

using DeviceLister = std::function<std::vector<SerialDevice>()>;

struct DeviceRoots
{
    std::string sys = "/sys";
    std::string dev = "/dev";
};

enum class DeviceState {
    Present, // there, and the user may open it
    NotPresent, // nothing at the path
    NoPermission, // there, but the user may not open it; group says whose it is
    NoHardware, // a serial port node the system knows has no UART behind it
};

struct DeviceLookup
{
    DeviceState state = DeviceState::NotPresent;
    std::string group; // with NoPermission
    std::optional<SerialDevice> device; // the listed device the path names, if any
};

class SerialDeviceList
{
public:
    explicit SerialDeviceList(DeviceRoots roots = {},
                              DeviceIdentity who = DeviceIdentity::current());

    // The devices present, sorted by path() in natural order, the loopback device last.
    std::vector<SerialDevice> devices() const;

    // What a path (a node, a link to one such as a by-id name, or loop://) stands for now.
    DeviceLookup lookup(const std::string &path) const;

    // devices() of this list, for DeviceListWatcher and the picker.
    DeviceLister lister() const;

private:
    DeviceRoots m_roots;
    DeviceIdentity m_who;
};

// One line for a list: "/dev/serial/by-id/usb-…-port0  (FT232R USB UART, ttyUSB0)", with
// " (no permission: group dialout)" appended when the user may not open it.
std::string describeDevice(const SerialDevice &device);

// One line for a stored path, as lookup() found it: a listed device as describeDevice() has it
// but under the path given, otherwise the path with "(not present)", "(no serial hardware)"
// or "(no permission: group …)".
std::string describeLookup(const std::string &path, const DeviceLookup &found);

// What keeps the user from opening what a lookup found, in describeLookup()'s words: "not
// present", "no serial hardware", "no permission: group dialout"; empty when nothing does.
std::string lookupProblem(const DeviceLookup &found);

// A few words for a narrow place: a listed device's kernel name and product ("ttyUSB0
// FT232R USB UART"), loop://, else the path's last part.
std::string briefDevice(const std::string &path, const DeviceLookup &found);

// Text order with digit runs compared as numbers: ttyUSB2 before ttyUSB10.
bool naturalLess(std::string_view a, std::string_view b);

} // namespace porvik
