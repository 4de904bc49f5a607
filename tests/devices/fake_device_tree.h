// A fake sysfs and /dev under the test's working directory, laid out as Linux lays them out:
// /sys/class/tty entries are links into /sys/devices, a tty's "device" link points at the
// USB-serial port, the USB interface or the UART's (serial-base) port device, drivers and
// subsystems are links into /sys/bus, and /dev/serial/by-id holds relative links. Device
// nodes are plain files: the list only stats them.
#pragma once

#include "devices/serial_device_list.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace porvik::test {

struct UsbStrings
{
    std::string vendorId, productId, manufacturer, product, serial;
};

class FakeDeviceTree
{
public:
    FakeDeviceTree()
        : m_sys(std::filesystem::current_path() / "fake" / "sys")
        , m_dev(std::filesystem::current_path() / "fake" / "dev")
    {
        std::filesystem::create_directories(m_sys / "class" / "tty");
        std::filesystem::create_directories(m_dev / "serial" / "by-id");
    }

    DeviceRoots roots() const { return { m_sys.string(), m_dev.string() }; }
    std::string dev(const std::string &name) const { return (m_dev / name).string(); }
    std::string byId(const std::string &name) const
    {
        return (m_dev / "serial" / "by-id" / name).string();
    }

    // A USB-serial converter: the tty's device is the usb-serial port below the interface.
    void addUsbSerial(const std::string &name, const std::string &usbPort,
                      const std::string &driver, const UsbStrings &usb)
    {
        const std::filesystem::path port = usbInterface(usbPort, usb) / name;
        bindDriver(port, "usb-serial", driver);
        addTty(name, port);
    }

    // A CDC-ACM device: the tty's device is the USB interface itself.
    void addAcm(const std::string &name, const std::string &usbPort, const UsbStrings &usb)
    {
        const std::filesystem::path interface = usbInterface(usbPort, usb);
        bindDriver(interface, "usb", "cdc_acm");
        addTty(name, interface);
    }

    // A ttyS as kernels since 6.5 have it: UART device, serial-base controller and port, and
    // the serial core's "type" (0: no UART answered).
    void addUart(const std::string &name, const std::filesystem::path &uart, const std::string &bus,
                 const std::string &driver, int type)
    {
        bindDriver(m_sys / "devices" / uart, bus, driver);
        const std::filesystem::path ctrl = m_sys / "devices" / uart / (name + "-ctrl");
        const std::filesystem::path port = ctrl / (name + "-port");
        bindDriver(ctrl, "serial-base", "ctrl");
        bindDriver(port, "serial-base", "port");
        addTty(name, port);
        putFile((m_sys / "class" / "tty" / name / "type").string(), std::to_string(type) + "\n");
    }

    // A virtual terminal: in the tty class, with a node, but no device behind it.
    void addVirtual(const std::string &name)
    {
        const std::filesystem::path dir = m_sys / "devices" / "virtual" / "tty" / name;
        std::filesystem::create_directories(dir);
        putFile((dir / "uevent").string(), "DEVNAME=" + name + "\n");
        std::filesystem::create_directory_symlink("../../devices/virtual/tty/" + name,
                                                  m_sys / "class" / "tty" / name);
        addNode(name);
    }

    void addNode(const std::string &name, mode_t mode = 0666)
    {
        std::filesystem::create_directories(std::filesystem::path(dev(name)).parent_path());
        putFile(dev(name), "");
        ::chmod(dev(name).c_str(), mode);
    }

    // A node the given group owns, mode 0660. Only root may give a file to another group; for
    // anyone else the node keeps the user's own group. Returns the group's name.
    std::string addGroupNode(const std::string &name, const std::string &groupName)
    {
        addNode(name, 0660);
        if (const group *entry = ::getgrnam(groupName.c_str());
            entry && ::chown(dev(name).c_str(), static_cast<uid_t>(-1), entry->gr_gid) == 0)
            return groupName;
        struct stat st
        {
        };
        ::stat(dev(name).c_str(), &st);
        const group *own = ::getgrgid(st.st_gid);
        return own ? own->gr_name : std::to_string(st.st_gid);
    }

    // Makes a node a link to a real device, such as a pty standing in for an adapter.
    void pointNodeAt(const std::string &name, const std::string &target)
    {
        std::filesystem::remove(dev(name));
        std::filesystem::create_symlink(target, dev(name));
    }

    void addLink(const std::string &folder, const std::string &name, const std::string &node)
    {
        std::filesystem::create_directories(m_dev / "serial" / folder);
        std::filesystem::create_symlink("../../" + node, m_dev / "serial" / folder / name);
    }
    void addByIdLink(const std::string &name, const std::string &node)
    {
        addLink("by-id", name, node);
    }

    // Unplugging: the kernel drops the tty from its class, udev the node (the by-id link may
    // linger for a moment).
    void unplug(const std::string &name)
    {
        std::filesystem::remove(m_sys / "class" / "tty" / name);
        std::filesystem::remove(dev(name));
    }

private:
    std::filesystem::path usbInterface(const std::string &usbPort, const UsbStrings &usb)
    {
        const std::filesystem::path device
            = m_sys / "devices" / "pci0000:00" / "0000:00:14.0" / "usb1" / usbPort;
        std::filesystem::create_directories(device);
        putFile((device / "idVendor").string(), usb.vendorId + "\n");
        putFile((device / "idProduct").string(), usb.productId + "\n");
        if (!usb.manufacturer.empty())
            putFile((device / "manufacturer").string(), usb.manufacturer + "\n");
        if (!usb.product.empty())
            putFile((device / "product").string(), usb.product + "\n");
        if (!usb.serial.empty())
            putFile((device / "serial").string(), usb.serial + "\n");
        const std::filesystem::path interface = device / (usbPort + ":1.0");
        std::filesystem::create_directories(interface);
        // The interface has ids of its own kind, not idVendor: the walk must go past it.
        putFile((interface / "bInterfaceClass").string(), "ff\n");
        return interface;
    }

    void bindDriver(const std::filesystem::path &device, const std::string &bus,
                    const std::string &driver)
    {
        std::filesystem::create_directories(device);
        if (std::filesystem::is_symlink(device / "driver"))
            return; // one UART, several ports
        const std::filesystem::path drivers = m_sys / "bus" / bus / "drivers" / driver;
        std::filesystem::create_directories(drivers);
        std::filesystem::create_directory_symlink(drivers, device / "driver");
        std::filesystem::create_directory_symlink(m_sys / "bus" / bus, device / "subsystem");
    }

    void addTty(const std::string &name, const std::filesystem::path &device)
    {
        const std::filesystem::path dir = device / "tty" / name;
        std::filesystem::create_directories(dir);
        std::filesystem::create_directory_symlink("../../../" + device.filename().string(),
                                                  dir / "device");
        putFile((dir / "uevent").string(), "MAJOR=188\nMINOR=0\nDEVNAME=" + name + "\n");
        std::filesystem::create_directory_symlink(
            std::filesystem::relative(dir, m_sys / "class" / "tty"),
            m_sys / "class" / "tty" / name);
        addNode(name);
    }

    std::filesystem::path m_sys;
    std::filesystem::path m_dev;
};

} // namespace porvik::test
