// Which paths are serial devices, and who holds them. Opening some character devices has side
// effects (a watchdog starts, a tape rewinds), so a path from the settings file is only opened
// when it is a character device that the kernel lists as a terminal. A terminal program, a
// getty or a forgotten cat can hold a port without any lock, and would take the bytes meant
// for us, so before a hardware port is opened the processes that have it open are looked up
// in /proc (as far as permissions let us see them). Internal to the POSIX backend; the /proc
// root is a parameter so that tests can give a fake one.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace porvik {

class PosixCalls;

struct TtyDevice
{
    dev_t rdev = 0;
    gid_t group = 0; // the group that owns the node
    bool pseudoTerminal = false; // a pty, whose other end is meant to be held
};

// 0 when the path names a terminal device (device tells which), ENOTTY when it names something
// else, or the errno of looking it up (ENOENT for a missing path). Without the kernel's list of
// tty drivers any character device passes, and the terminal test after opening decides.
int inspectTtyDevice(PosixCalls &calls, const std::string &path, const std::string &procRoot,
                     TtyDevice &device);

struct TtyHolder
{
    int pid = 0;
    std::string name; // the command name from /proc/<pid>/comm
};

// The other processes that have the device number open, by pid.
std::vector<TtyHolder> findTtyHolders(PosixCalls &calls, dev_t rdev, const std::string &procRoot);

// The kernel driver behind a tty device, from the link sysRoot/class/tty/<name>/device/driver
// (its last part: "serial8250", "ftdi_sio", "cdc_acm", ...), where <name> is the last part of
// the device's resolved path (/dev/serial/by-id/usb-FTDI_... gives ttyUSB0). Empty when there
// is none, as for a pty.
std::string ttyDriverName(const std::string &device, const std::string &sysRoot);

// Where a USB serial adapter's latency timer is: sysRoot/bus/usb-serial/devices/<name>/
// latency_timer (ftdi_sio has one). The path is given whether or not the file is there.
std::string ttyLatencyTimerPath(const std::string &device, const std::string &sysRoot);

// "minicom (pid 4242)", "minicom (pid 4242), cat (pid 4250)".
std::string describeHolders(const std::vector<TtyHolder> &holders);

} // namespace porvik
