/*
 * Keeps the last listing and replaces it on refresh only when the new listing compares unequal,
 * order included.
 */
#include "devices/device_list_watcher.h"

namespace porvik {

DeviceListWatcher::DeviceListWatcher(DeviceLister lister)
    : m_lister(std::move(lister))
    , m_devices(m_lister())
{
}

bool DeviceListWatcher::refresh()
{
    std::vector<SerialDevice> now = m_lister();
    if (now == m_devices)
        return false;
    m_devices = std::move(now);
    return true;
}

} // namespace porvik
