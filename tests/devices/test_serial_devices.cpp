// The device list on a fake sysfs and /dev: which ttys count as serial devices, what is read
// about them, their order and one-line descriptions, what a stored path stands for, the
// permission rule, and noticing plugging.
#include "devices/device_access.h"
#include "devices/device_list_watcher.h"
#include "devices/fake_device_tree.h"
#include "devices/serial_device_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include <sys/stat.h>
#include <unistd.h>

namespace porvik {

// Failing comparisons print the device, not its bytes.
void PrintTo(const SerialDevice &d, std::ostream *os)
{
    *os << "{" << d.node << " stable=" << d.stablePath << " name=" << d.kernelName
        << " driver=" << d.driver << " id=" << d.vendorId << ":" << d.productId << " \""
        << d.manufacturer << "\" \"" << d.product << "\" serial=" << d.serialNumber
        << (d.mayOpen ? "" : " no permission: " + d.group) << "}";
}

} // namespace porvik

using namespace porvik;
using porvik::test::FakeDeviceTree;
using testing::ElementsAre;

namespace {

// The by-id name udev would give the FTDI adapter; expectations build its full path with
// tree.byId.
constexpr char kFtdiId[] = "usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0";

// Someone who owns none of the nodes and is in none of their groups, whoever runs the tests.
DeviceIdentity ordinaryUser()
{
    // Ids 1000 and 2000 above the runner's own match neither the owner nor the group of the nodes
    // the tests make, so ttyUSB10 (0660) is closed to this user while the 0666 nodes open through
    // their others bits, even when the runner is itself in dialout.
    return { ::geteuid() + 1000, ::getegid() + 1000, { ::getegid() + 2000 } };
}

SerialDevice loopback()
{
    // The entry the list ends with; only node and driver are set, and mayOpen and the remaining
    // fields keep the defaults SerialDevice gives them.
    SerialDevice device;
    device.node = "loop://";
    device.driver = "loopback";
    return device;
}

// An FTDI adapter with its by-id name, two CH341 adapters without one (the second owned by
// dialout), an Arduino on cdc_acm, one ttyS with a UART and three without, two virtual
// terminals, a tty whose node udev has not made, and a by-id link left behind.
class DeviceTree : public testing::Test
{
protected:
    void SetUp() override
    {
        tree.addUsbSerial("ttyUSB0", "1-2", "ftdi_sio",
                          { "0403", "6001", "FTDI", "FT232R USB UART", "A10K1234" });
        tree.addByIdLink(kFtdiId, "ttyUSB0");
        tree.addLink("by-path", "pci-0000:00:14.0-usb-0:2:1.0-port0", "ttyUSB0");
        tree.addUsbSerial("ttyUSB10", "1-4", "ch341", { "1a86", "7523", "", "USB Serial", "" });
        tree.addUsbSerial("ttyUSB2", "1-3", "ch341", { "1a86", "7523", "", "USB Serial", "" });
        // Holds the group the node really got: dialout under root, otherwise the runner's own
        // group, so expectations use this name rather than "dialout".
        dialout = tree.addGroupNode("ttyUSB10", "dialout");
        tree.addAcm("ttyACM0", "1-5",
                    { "2341", "0043", "Arduino (www.arduino.cc)", "Arduino Uno", "75735323" });
        tree.addUart("ttyS0", "pnp0/00:04", "pnp", "serial", 4);
        // The three ports share one UART device; bindDriver links its driver only for the first of
        // them, and type 0 keeps all three out of the list.
        for (const char *name : { "ttyS1", "ttyS2", "ttyS3" })
            tree.addUart(name, "platform/serial8250", "platform", "serial8250", 0);
        tree.addVirtual("tty0");
        tree.addVirtual("console");
        tree.addUsbSerial("ttyUSB5", "1-6", "pl2303", { "067b", "2303", "", "", "" });
        // ttyUSB5 stays in the tty class but has no node, so it is not listed.
        std::filesystem::remove(tree.dev("ttyUSB5"));
        // ttyUSB9 is never made, so this link points at nothing.
        tree.addByIdLink("usb-gone-if00-port0", "ttyUSB9");
    }

    std::vector<std::string> kernelNames(const std::vector<SerialDevice> &devices) const
    {
        std::vector<std::string> names;
        for (const SerialDevice &d : devices)
            names.push_back(d.kernelName);
        return names;
    }

    FakeDeviceTree tree;
    std::string dialout;
    // Permissions in this fixture are judged as ordinaryUser, not as whoever runs the tests.
    SerialDeviceList list { tree.roots(), ordinaryUser() };
};

TEST_F(DeviceTree, ListsDevicesWithHardwareAndReadsTheirDetails)
{
    // Fields in the order node, stable path, kernel name, driver, vendor and product ids,
    // manufacturer, product, serial, mayOpen, group; only ttyUSB0 has a stable path, since it is
    // the only device with a by-id link.
    SerialDevice ftdi {
        tree.dev("ttyUSB0"), tree.byId(kFtdiId), "ttyUSB0", "ftdi_sio", "0403", "6001", "FTDI",
        "FT232R USB UART",   "A10K1234",         true,      ""
    };
    SerialDevice acm { tree.dev("ttyACM0"),
                       "",
                       "ttyACM0",
                       "cdc_acm",
                       "2341",
                       "0043",
                       "Arduino (www.arduino.cc)",
                       "Arduino Uno",
                       "75735323",
                       true,
                       "" };
    // The driver below the serial-base port and controller devices.
    SerialDevice uart { tree.dev("ttyS0"), "", "ttyS0", "serial", "", "", "", "", "", true, "" };
    // The CH341 adapters have no manufacturer or serial file, so those fields stay empty.
    SerialDevice ch341 { tree.dev("ttyUSB2"), "", "ttyUSB2", "ch341", "1a86", "7523", "",
                         "USB Serial",        "", true,      "" };
    // ttyUSB10 is listed all the same, but with mayOpen false and the node's group filled in.
    SerialDevice locked { tree.dev("ttyUSB10"), "", "ttyUSB10", "ch341", "1a86", "7523", "",
                          "USB Serial",         "", false,      dialout };

    // By-id names first (they sort before /dev/tty…), numbers in numeric order, loop:// last.
    EXPECT_THAT(list.devices(), ElementsAre(ftdi, acm, uart, ch341, locked, loopback()));
}

// Each line is the shown path, two spaces, then the product in parentheses; the kernel name is
// added when the shown path is a by-id name, ttyS0 shows its driver since it has no product, and a
// locked device gets its group appended.
TEST_F(DeviceTree, DescribesEachDeviceOnOneLine)
{
    std::vector<std::string> lines;
    for (const SerialDevice &device : list.devices())
        lines.push_back(describeDevice(device));
    EXPECT_THAT(
        lines,
        ElementsAre(tree.byId(kFtdiId) + "  (FT232R USB UART, ttyUSB0)",
                    tree.dev("ttyACM0") + "  (Arduino Uno)", tree.dev("ttyS0") + "  (serial)",
                    tree.dev("ttyUSB2") + "  (USB Serial)",
                    tree.dev("ttyUSB10") + "  (USB Serial) (no permission: group " + dialout + ")",
                    "loop://  (Loopback: echoes every byte)"));
}

// Real nodes are character devices, not the plain files of the fake tree: the by-id name and
// other links must still be matched to them.
TEST_F(DeviceTree, MatchesLinksToCharacterDeviceNodes)
{
    // ttyUSB0 becomes a link to /dev/null, a character device; the device must still be reported
    // under the fake node's path, with the by-id name, which reaches the same target through that
    // link, as its stable path.
    tree.pointNodeAt("ttyUSB0", "/dev/null");
    const std::vector<SerialDevice> devices = list.devices();
    ASSERT_FALSE(devices.empty());
    EXPECT_EQ(devices.front().node, tree.dev("ttyUSB0"));
    EXPECT_EQ(devices.front().stablePath, tree.byId(kFtdiId));

    // A by-path link, not a by-id one: lookup must still resolve it to the listed ttyUSB0.
    const std::string byPath
        = tree.roots().dev + "/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0";
    const DeviceLookup found = list.lookup(byPath);
    ASSERT_TRUE(found.device);
    EXPECT_EQ(found.device->node, tree.dev("ttyUSB0"));
}

TEST_F(DeviceTree, RootMayOpenEveryDevice)
{
    // As uid 0, every device may be opened and none carries a group, and the same devices are
    // listed: permission changes only the flags, not which devices appear.
    const SerialDeviceList asRoot(tree.roots(), DeviceIdentity { 0, 0, {} });
    const std::vector<SerialDevice> devices = asRoot.devices();
    EXPECT_TRUE(std::all_of(devices.begin(), devices.end(),
                            [](const SerialDevice &d) { return d.mayOpen && d.group.empty(); }));
    EXPECT_EQ(kernelNames(devices), kernelNames(list.devices()));
}

TEST(DeviceListWithoutSystem, ListsOnlyTheLoopbackDevice)
{
    const SerialDeviceList list({ "missing/sys", "missing/dev" }, ordinaryUser());
    EXPECT_THAT(list.devices(), ElementsAre(loopback()));
    EXPECT_EQ(list.lookup("missing/dev/ttyUSB0").state, DeviceState::NotPresent);
}

TEST_F(DeviceTree, WatcherNoticesPluggingAndLaterChanges)
{
    // refresh returns true only when the listed devices differ from the last listing; a second
    // call with nothing changed returns false.
    DeviceListWatcher watcher(list.lister());
    EXPECT_EQ(watcher.devices(), list.devices());
    EXPECT_FALSE(watcher.refresh());

    tree.addUsbSerial("ttyUSB3", "1-7", "cp210x",
                      { "10c4", "ea60", "Silicon Labs", "CP2102 USB to UART", "0001" });
    EXPECT_TRUE(watcher.refresh());
    EXPECT_THAT(kernelNames(watcher.devices()), testing::Contains("ttyUSB3"));
    EXPECT_FALSE(watcher.refresh());

    // udev adds the by-id link and the group a moment after the node appears.
    tree.addByIdLink("usb-Silicon_Labs_CP2102_USB_to_UART_0001-if00-port0", "ttyUSB3");
    // The new link changes ttyUSB3's stable path; the chmod after it to 0660 takes away the
    // ordinary user's access, so mayOpen changes.
    EXPECT_TRUE(watcher.refresh());
    ::chmod(tree.dev("ttyUSB3").c_str(), 0660);
    EXPECT_TRUE(watcher.refresh());

    tree.unplug("ttyUSB0");
    EXPECT_TRUE(watcher.refresh());
    EXPECT_THAT(kernelNames(watcher.devices()), testing::Not(testing::Contains("ttyUSB0")));

    // A node with no tty behind it is no device.
    tree.addNode("ttyUSB4");
    // ttyUSB4 has a node but no tty class entry, so the listing is unchanged.
    EXPECT_FALSE(watcher.refresh());
}

TEST(NaturalOrder, ComparesDigitRunsAsNumbers)
{
    // Digit runs compare by value: a1b2 comes before a01b3 (1 equals 01, then 2 is below 3), and
    // a01b3 before a1b10 (3 below 10); letters compare as text, so ttyACM comes before ttyS and
    // ttyS before ttyUSB, and ttyUSB007 is placed before ttyUSB7.
    std::vector<std::string> names { "ttyUSB10", "ttyUSB2",   "ttyS10", "ttyS1", "ttyACM0",
                                     "ttyUSB7",  "ttyUSB007", "a1b10",  "a01b3", "a1b2" };
    std::sort(names.begin(), names.end(), naturalLess);
    EXPECT_THAT(names,
                ElementsAre("a1b2", "a01b3", "a1b10", "ttyACM0", "ttyS1", "ttyS10", "ttyUSB2",
                            "ttyUSB007", "ttyUSB7", "ttyUSB10"));
    // Equal numbers with other zeros still have one order, so sorting is stable across runs.
    EXPECT_NE(naturalLess("ttyUSB007", "ttyUSB7"), naturalLess("ttyUSB7", "ttyUSB007"));
    // No name is less than itself, as std::sort needs of its comparator.
    EXPECT_FALSE(naturalLess("ttyUSB7", "ttyUSB7"));
}

// What a stored path stands for. "{dev}" is the fake /dev, "{group}" the no-permission group.
struct LookupCase
{
    const char *name;
    const char *path;
    DeviceState state;
    const char *node; // of the listed device found, empty when none
    const char *description;
};

void PrintTo(const LookupCase &c, std::ostream *os)
{
    *os << c.name;
}

class Lookup : public DeviceTree, public testing::WithParamInterface<LookupCase>
{
protected:
    // Turns the {dev} and {group} placeholders of a case into this fixture's fake /dev root and
    // group name.
    std::string expand(std::string text) const
    {
        replaceAll(text, "{dev}", tree.roots().dev);
        replaceAll(text, "{group}", dialout);
        return text;
    }
    static void replaceAll(std::string &text, const std::string &key, const std::string &value)
    {
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at))
            text.replace(at, key.size(), value);
    }
};

TEST_P(Lookup, TellsWhatThePathStandsFor)
{
    const LookupCase &c = GetParam();
    // Two nodes outside the tty class: pts/3 is open to everyone, ttyprintk is 0660 for the group;
    // neither is a listed device.
    tree.addNode("pts/3");
    tree.addGroupNode("ttyprintk", "dialout");

    const DeviceLookup found = list.lookup(expand(c.path));
    EXPECT_EQ(found.state, c.state);
    // device is null when the path names no listed device, and group is filled only for
    // NoPermission.
    EXPECT_EQ(found.device ? found.device->node : "", expand(c.node));
    EXPECT_EQ(found.group, c.state == DeviceState::NoPermission ? dialout : "");
    // A listed device is described as in the list, with the kernel name only when the path differs
    // from the node; otherwise the path is followed by its state in parentheses after a single
    // space, and an unlisted present node is shown as the path alone.
    EXPECT_EQ(describeLookup(expand(c.path), found), expand(c.description));
}

// Of the cases, MissingNode has no node, ByIdLinkLeftBehind has a link to nothing, and
// NodeWithoutHardware (ttyS2) has a node and a tty entry but type 0, which gives NoHardware.
INSTANTIATE_TEST_SUITE_P(
    Paths, Lookup,
    testing::Values(
        LookupCase { "ByIdName", "{dev}/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0",
                     DeviceState::Present, "{dev}/ttyUSB0",
                     "{dev}/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0"
                     "  (FT232R USB UART, ttyUSB0)" },
        LookupCase { "NodeOfDeviceWithByIdName", "{dev}/ttyUSB0", DeviceState::Present,
                     "{dev}/ttyUSB0", "{dev}/ttyUSB0  (FT232R USB UART)" },
        LookupCase { "OtherLinkToDevice", "{dev}/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0",
                     DeviceState::Present, "{dev}/ttyUSB0",
                     "{dev}/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"
                     "  (FT232R USB UART, ttyUSB0)" },
        LookupCase { "Loopback", "loop://", DeviceState::Present, "loop://",
                     "loop://  (Loopback: echoes every byte)" },
        LookupCase { "NoPermission", "{dev}/ttyUSB10", DeviceState::NoPermission, "{dev}/ttyUSB10",
                     "{dev}/ttyUSB10  (USB Serial) (no permission: group {group})" },
        LookupCase { "MissingNode", "{dev}/ttyUSB7", DeviceState::NotPresent, "",
                     "{dev}/ttyUSB7 (not present)" },
        LookupCase { "ByIdLinkLeftBehind", "{dev}/serial/by-id/usb-gone-if00-port0",
                     DeviceState::NotPresent, "",
                     "{dev}/serial/by-id/usb-gone-if00-port0 (not present)" },
        LookupCase { "NodeWithoutHardware", "{dev}/ttyS2", DeviceState::NoHardware, "",
                     "{dev}/ttyS2 (no serial hardware)" },
        LookupCase { "UnlistedTerminal", "{dev}/pts/3", DeviceState::Present, "", "{dev}/pts/3" },
        LookupCase { "UnlistedNoPermission", "{dev}/ttyprintk", DeviceState::NoPermission, "",
                     "{dev}/ttyprintk (no permission: group {group})" }),
    [](const auto &test) { return std::string(test.param.name); });

// The permission rule on stat() results, without files.
struct PermissionCase
{
    const char *name;
    // Mode, owner uid and group gid, as stat() reports them.
    NodeOwner node;
    // Effective uid, effective gid and the supplementary groups.
    DeviceIdentity who;
    bool mayOpen;
};

void PrintTo(const PermissionCase &c, std::ostream *os)
{
    *os << c.name;
}

class Permission : public testing::TestWithParam<PermissionCase>
{
};

TEST_P(Permission, FollowsTheOwnerGroupOtherRule)
{
    // Only the first class that applies counts: root may open anything; otherwise the owner is
    // judged by the owner bits alone, a group member by the group bits alone, and everyone else by
    // the others bits, each needing both read and write.
    EXPECT_EQ(mayOpenReadWrite(GetParam().node, GetParam().who), GetParam().mayOpen);
}

// The character-device type bits, so that the modes look like those stat() gives for real nodes.
constexpr mode_t kChar = S_IFCHR;

// 0066 for the owner and 0606 for a group member both fail, since the class that applies lacks the
// bits; 0640 and 0662 fail because read or write is missing.
INSTANTIATE_TEST_SUITE_P(
    Nodes, Permission,
    testing::Values(
        PermissionCase { "RootOpensAnything", { kChar | 0000, 5, 20 }, { 0, 0, {} }, true },
        PermissionCase { "OwnerReadWrite", { kChar | 0600, 1000, 5 }, { 1000, 1000, {} }, true },
        PermissionCase {
            "OwnerJudgedByOwnerBitsOnly", { kChar | 0066, 1000, 20 }, { 1000, 20, {} }, false },
        PermissionCase { "PrimaryGroup", { kChar | 0660, 0, 20 }, { 1000, 20, {} }, true },
        PermissionCase {
            "SupplementaryGroup", { kChar | 0660, 0, 20 }, { 1000, 1000, { 24, 20 } }, true },
        PermissionCase { "NotInGroup", { kChar | 0660, 0, 20 }, { 1000, 1000, { 24 } }, false },
        PermissionCase { "GroupReadOnly", { kChar | 0640, 0, 20 }, { 1000, 20, {} }, false },
        PermissionCase {
            "GroupMemberJudgedByGroupBits", { kChar | 0606, 0, 20 }, { 1000, 20, {} }, false },
        PermissionCase { "Others", { kChar | 0666, 0, 20 }, { 1000, 1000, {} }, true },
        PermissionCase { "OthersWriteOnly", { kChar | 0662, 0, 20 }, { 1000, 1000, {} }, false }),
    [](const auto &test) { return std::string(test.param.name); });

} // namespace
