// Follows adapters being plugged in and out by listing the devices again and comparing with
// the last list. A listing reads a few small sysfs files per serial device, cheap enough for
// a window to call about once a second while it is open.
#pragma once

#include "devices/serial_device_list.h"

namespace porvik {

class DeviceListWatcher
{
public:
    // Lists once at once, so devices() is filled from the start.
    explicit DeviceListWatcher(DeviceLister lister);

    // Lists again; true when the list differs from the previous one in any field (a device
    // came or went, or its permission or by-id name appeared later than its node).
    bool refresh();

    const std::vector<SerialDevice> &devices() const { return m_devices; }

private:
    DeviceLister m_lister;
    std::vector<SerialDevice> m_devices;
};

} // namespace porvik
