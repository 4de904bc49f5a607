// Which device a port number stands for. Port n is "COM"n; the settings file's section "Ports"
// may map it (COM3=/dev/ttyUSB0, COM3=\\.\COM7, or COM3=loop://), else it is /dev/ttyS(n-1)
// on POSIX and \\.\COMn on Windows.
// The mapping is read anew at every open, so an edited settings file takes effect at the
// next openPort; the settings window shows it and writes it when the user picks a device. The
// device path comes from one file per operating system (device_path_posix.cpp,
// device_path_win32.cpp).
#pragma once

#include "platform/serial_port.h"

#include <string>

namespace porvik {

// "COM" followed by the number, nothing in front: 3 gives COM3, 12 gives COM12.
std::string comPortName(int portNumber);

// The device to open for the port number, or an empty string when there is none (a number
// below 1 without an entry in the settings file). What the link opens and what the settings
// window shows both come from here.
std::string portDevicePath(int portNumber);

// The device of a port number that the settings file does not map (a number of 1 or more).
std::string defaultDevicePath(int portNumber);

// Stores the device for the port number in the settings file ([Ports] COMn=path). Raises
// SettingsWriteError when the file cannot be written.
void setPortDevicePath(int portNumber, const std::string &path);

// Opens a device by its name: "loop://" gives a new loopback device, anything else is a serial
// device path.
OpenResult openDevice(const std::string &device);

// Opens the device of the port number. On failure the status text names the device and the
// reason, e.g. "/dev/ttyS2: Permission denied; add your user to …"; a device that is not there
// is "not present" with the way out, and a number without a device says so.
OpenResult openComPort(int portNumber);

} // namespace porvik
