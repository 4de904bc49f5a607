// The link on Windows over the simulated comm layer, through the same openers as the program
// (openComPort, serialDeviceExists): a missing COM port, one another program holds and an
// adapter pulled out give the texts and the choices they give on Linux.
#include "link/device_names.h"
#include "link/serial_link.h"
#include "platform/win32_calls_seam.h"
#include "support/link_fakes.h"
#include "support/scripted_dialogs.h"
#include "support/sim_comm_win32.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace porvik;
using porvik::test::FakeSettings;
using porvik::test::RecordingEvents;
using porvik::test::SimComm;
using porvik::test::SimDriver;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

namespace {

// Each test drives a link on COM4 whose Win32 calls go to the simulated comm layer and whose clock
// reads the field now, so a test moves the link's time only by adding to that field.
class Win32Link : public testing::Test
{
protected:
    Win32Link()
    {
        useWin32Calls(&sim);
        settings.portNumber = 4;
        link.setEvents(&events);
        link.setClock([this] { return now; });
    }
    // The watcher is detached before the closing call, so closing at teardown adds no event; the
    // calls are handed back to the real layer only after the port is closed through the
    // simulation.
    ~Win32Link() override
    {
        link.setEvents(nullptr);
        link.closePort();
        useWin32Calls(nullptr);
    }

    SimComm sim { SimDriver::UsbSer };
    porvik::test::ScriptedDialogs boxes;
    FakeSettings settings;
    RecordingEvents events;
    SerialLink link { settings };
    // Tests step this forward by whole seconds so that each reconnectIfBack call falls on the
    // link's next look for a lost device.
    std::chrono::steady_clock::time_point now
        = std::chrono::steady_clock::time_point {} + std::chrono::hours(1);
};

// The device path portDevicePath(4) gives, written with C++ escapes: two backslashes, a dot, a
// backslash, then COM4.
const std::string kCom4 = "\\\\.\\COM4";

TEST_F(Win32Link, AMissingPortSaysPlugInOrPickAnotherAndRetryOpensItOncePresent)
{
    EXPECT_EQ(portDevicePath(4), kCom4);
    sim.present = false;
    // The first Retry tries again while the port is still absent; Abort then gives up, so openPort
    // fails after showing the same warning twice.
    boxes.answers = { BoxAnswer::Retry, BoxAnswer::Abort };
    EXPECT_FALSE(link.openPort());
    const std::string text = "Error opening COM4: " + kCom4
        + ": not present; plug the adapter in or pick another device in Options";
    EXPECT_EQ(boxes.warnings, (Lines { text, text }));

    boxes.warnings.clear();
    boxes.answers = { BoxAnswer::Retry };
    // The adapter appears while the box is shown, so the single Retry opens the port and only one
    // warning is seen.
    boxes.onWarning = [&](const std::string &) {
        sim.present = true;
    };
    EXPECT_TRUE(link.openPort());
    EXPECT_EQ(boxes.warnings, (Lines { text }));
    EXPECT_EQ(sim.openedPath, L"\\\\.\\COM4");
}

TEST_F(Win32Link, APortAnotherProgramHoldsSaysCloseItAndTryAgain)
{
    sim.held = true;
    // The other program lets go while the second warning shows, so the second Retry opens the
    // port.
    boxes.onWarning = [&](const std::string &) {
        if (boxes.warnings.size() == 2)
            sim.held = false;
    };
    boxes.answers = { BoxAnswer::Retry, BoxAnswer::Retry };
    EXPECT_TRUE(link.openPort());
    const std::string text
        = "Error opening COM4: " + kCom4 + ": In use by another program; close it and try again";
    EXPECT_EQ(boxes.warnings, (Lines { text, text }));
    EXPECT_TRUE(link.isOpen());
}

TEST_F(Win32Link, AnAdapterPulledOutIsLostAndReopenedWhenItIsBack)
{
    ASSERT_TRUE(link.openPort());
    events.events.clear();
    // The next inCount call is what meets the loss: it returns 0, closes the link and tells one
    // lost event, with no box.
    sim.unplugNow();
    EXPECT_EQ(link.inCount(), 0);
    EXPECT_FALSE(link.isOpen());
    EXPECT_TRUE(link.deviceLost());
    ASSERT_EQ(events.events.size(), 1u);
    EXPECT_TRUE(events.events[0].starts_with("lost COM4 " + kCom4 + " " + kCom4 + ": "))
        << events.events[0];
    EXPECT_TRUE(events.events[0].ends_with("the device is gone: plug it back in"))
        << events.events[0];
    EXPECT_TRUE(boxes.warnings.empty()) << "a loss is no box";

    // Looked for about once a second, by name, without an open while it is away.
    sim.openedPath.clear();
    // One second on, the link asks for the DOS device name only and opens nothing while the
    // adapter is away.
    now += 1s;
    EXPECT_FALSE(link.reconnectIfBack());
    EXPECT_EQ(sim.dosDeviceAsked, L"COM4");
    EXPECT_TRUE(sim.openedPath.empty());

    sim.unplugAt.reset();
    events.events.clear();
    now += 1s;
    EXPECT_TRUE(link.reconnectIfBack());
    EXPECT_TRUE(link.isOpen());
    ASSERT_FALSE(events.events.empty());
    EXPECT_EQ(events.events[0], "back COM4 " + kCom4);
}

} // namespace
