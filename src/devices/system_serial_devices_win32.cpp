// Windows: the COM ports from SetupAPI's device interface class GUID_DEVINTERFACE_COMPORT,
// with their friendly names, manufacturers, drivers and USB ids; when SetupAPI lists none
// (Wine, a stripped system) the registry's HARDWARE\DEVICEMAP\SERIALCOMM, which every serial
// driver writes its ports into.
#include "devices/system_serial_devices.h"

#include "platform/wide_text_win32.h"

#include <algorithm>
#include <cctype>

#include <windows.h>

#include <initguid.h>
#include <setupapi.h>

namespace porvik {

namespace {

// The COM port interface class, as ntddser.h declares it (that header wants the driver kit's
// types).
DEFINE_GUID(kComPortInterface, 0x86e0d1e0, 0x8089, 0x11d0, 0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30,
            0x1f, 0x73);

std::string registryText(HKEY key, const wchar_t *name)
{
    wchar_t value[256];
    DWORD size = sizeof value;
    DWORD type = 0;
    if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(value), &size)
            != ERROR_SUCCESS
        || type != REG_SZ)
        return {};
    return narrow(std::wstring(value, wcsnlen(value, size / sizeof(wchar_t))));
}

std::string deviceProperty(HDEVINFO set, SP_DEVINFO_DATA &info, DWORD property)
{
    wchar_t value[512];
    DWORD type = 0;
    if (!::SetupDiGetDeviceRegistryPropertyW(set, &info, property, &type,
                                             reinterpret_cast<BYTE *>(value), sizeof value,
                                             nullptr)
        || (type != REG_SZ && type != REG_MULTI_SZ))
        return {};
    return narrow(value);
}

// "VID_0403" in "USB\VID_0403&PID_6001\A1B2C3": the four hex digits, lower case.
std::string usbId(const std::string &hardwareId, const char *tag)
{
    std::string upper = hardwareId;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    const std::size_t at = upper.find(tag);
    if (at == std::string::npos || at + 8 > upper.size())
        return {};
    std::string id = hardwareId.substr(at + 4, 4);
    std::transform(id.begin(), id.end(), id.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return id;
}

SerialDevice portDevice(const std::string &name)
{
    SerialDevice device;
    device.node = "\\\\.\\" + name;
    device.kernelName = name;
    return device;
}

std::vector<SerialDevice> fromSetupApi()
{
    std::vector<SerialDevice> devices;
    HDEVINFO set = ::SetupDiGetClassDevsW(&kComPortInterface, nullptr, nullptr,
                                          DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return devices;
    SP_DEVINFO_DATA info {};
    info.cbSize = sizeof info;
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &info); ++i) {
        HKEY key = ::SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        const std::string name = registryText(key, L"PortName");
        ::RegCloseKey(key);
        if (name.rfind("COM", 0) != 0)
            continue;
        SerialDevice device = portDevice(name);
        device.product = deviceProperty(set, info, SPDRP_FRIENDLYNAME);
        device.manufacturer = deviceProperty(set, info, SPDRP_MFG);
        device.driver = deviceProperty(set, info, SPDRP_SERVICE);
        const std::string hardwareId = deviceProperty(set, info, SPDRP_HARDWAREID);
        device.vendorId = usbId(hardwareId, "VID_");
        device.productId = usbId(hardwareId, "PID_");
        devices.push_back(std::move(device));
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return devices;
}

std::vector<SerialDevice> fromSerialComm()
{
    std::vector<SerialDevice> devices;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key)
        != ERROR_SUCCESS)
        return devices;
    for (DWORD i = 0;; ++i) {
        wchar_t valueName[256];
        DWORD nameSize = DWORD(std::size(valueName));
        wchar_t data[64];
        DWORD dataSize = sizeof data;
        DWORD type = 0;
        const LONG r = ::RegEnumValueW(key, i, valueName, &nameSize, nullptr, &type,
                                       reinterpret_cast<BYTE *>(data), &dataSize);
        if (r != ERROR_SUCCESS)
            break;
        if (type != REG_SZ)
            continue;
        SerialDevice device
            = portDevice(narrow(std::wstring(data, wcsnlen(data, dataSize / sizeof(wchar_t)))));
        // \Device\Serial0, \Device\VCP0: the kernel device tells the driver's kind.
        device.driver = narrow(std::wstring(valueName, nameSize));
        devices.push_back(std::move(device));
    }
    ::RegCloseKey(key);
    return devices;
}

} // namespace

std::vector<SerialDevice> systemSerialDevices(const DeviceRoots &, const DeviceIdentity &)
{
    std::vector<SerialDevice> devices = fromSetupApi();
    if (devices.empty())
        devices = fromSerialComm();
    return devices;
}

bool isPortWithoutHardware(const DeviceRoots &, const std::string &)
{
    // Windows lists only ports whose driver found hardware.
    return false;
}

} // namespace porvik
