// The device list on Windows, from the system itself: run where PORVIK_TEST_COM names a COM
// port the system maps (the Windows stage maps COM5 to a pty in its Wine prefix).
#include "devices/serial_device_list.h"
#include "platform/serial_port.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

using namespace porvik;

namespace {

TEST(WindowsDeviceList, ListsTheComPortsTheSystemMapsAndTellsWhatIsMissing)
{
    const char *name = std::getenv("PORVIK_TEST_COM");
    if (!name || !*name)
        GTEST_SKIP() << "PORVIK_TEST_COM names no mapped COM port";
    const std::string node = std::string("\\\\.\\") + name;
    const SerialDeviceList list;
    const std::vector<SerialDevice> devices = list.devices();
    const auto found = std::find_if(devices.begin(), devices.end(),
                                    [&](const SerialDevice &d) { return d.node == node; });
    ASSERT_NE(found, devices.end()) << "listed: " << devices.size();
    EXPECT_EQ(found->kernelName, name);
    EXPECT_EQ(found->path(), node);
    EXPECT_EQ(devices.back().node, "loop://");

    EXPECT_TRUE(serialDeviceExists(name));
    EXPECT_TRUE(serialDeviceExists(node));
    EXPECT_EQ(list.lookup(node).state, DeviceState::Present);
    EXPECT_FALSE(serialDeviceExists("\\\\.\\COM231"));
    EXPECT_EQ(list.lookup("\\\\.\\COM231").state, DeviceState::NotPresent);
    EXPECT_EQ(describeLookup("COM231", list.lookup("COM231")), "COM231 (not present)");
}

} // namespace
