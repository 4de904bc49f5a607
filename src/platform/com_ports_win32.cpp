/*
 * Lists the serial ports Windows knows, from two sources. setupApiComPorts walks the present
 * devices of the COM port interface class through SetupAPI and reads each device's PortName and
 * its descriptive properties. serialCommEntries reads the SERIALCOMM device map in the registry,
 * one entry per value. Both return an empty list when their source cannot be opened, and both skip
 * values that are not plain strings. The two helpers read text into fixed buffers and give an
 * empty string on any failure.
 */
#include "platform/com_ports_win32.h"

#include "platform/wide_text_win32.h"

#include <iterator>

#include <windows.h>

#include <initguid.h>
#include <setupapi.h>

namespace porvik {

namespace {

// The COM port interface class, as ntddser.h declares it (that header wants the driver kit's
// types).
DEFINE_GUID(kComPortInterface, 0x86e0d1e0, 0x8089, 0x11d0, 0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f,
            0x73);

// Reads a REG_SZ value of up to 256 wide characters; size comes back as the stored length in
// bytes, and wcsnlen on it drops the terminating nul when there is one.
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
                                             reinterpret_cast<BYTE *>(value), sizeof value, nullptr)
        || (type != REG_SZ && type != REG_MULTI_SZ))
        return {};
    return narrow(value);
}

} // namespace

std::vector<SetupApiComPort> setupApiComPorts()
{
    std::vector<SetupApiComPort> ports;
    // DIGCF_PRESENT limits the list to devices attached now.
    HDEVINFO set = ::SetupDiGetClassDevsW(&kComPortInterface, nullptr, nullptr,
                                          DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return ports;
    SP_DEVINFO_DATA info {};
    info.cbSize = sizeof info;
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &info); ++i) {
        HKEY key = ::SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        SetupApiComPort port;
        port.name = registryText(key, L"PortName");
        ::RegCloseKey(key);
        // Only names starting with COM are kept; other devices of the class, and a missing
        // PortName (empty), are skipped.
        if (port.name.rfind("COM", 0) != 0)
            continue;
        port.friendlyName = deviceProperty(set, info, SPDRP_FRIENDLYNAME);
        port.manufacturer = deviceProperty(set, info, SPDRP_MFG);
        port.service = deviceProperty(set, info, SPDRP_SERVICE);
        port.hardwareId = deviceProperty(set, info, SPDRP_HARDWAREID);
        ports.push_back(std::move(port));
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return ports;
}

std::vector<SerialCommEntry> serialCommEntries()
{
    std::vector<SerialCommEntry> entries;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key)
        != ERROR_SUCCESS)
        return entries;
    // Values are taken by index until RegEnumValueW fails, which includes the end of the list;
    // nameSize and dataSize are set afresh each round because the call overwrites them.
    for (DWORD i = 0;; ++i) {
        wchar_t valueName[256];
        DWORD nameSize = DWORD(std::size(valueName));
        wchar_t data[64];
        DWORD dataSize = sizeof data;
        DWORD type = 0;
        if (::RegEnumValueW(key, i, valueName, &nameSize, nullptr, &type,
                            reinterpret_cast<BYTE *>(data), &dataSize)
            != ERROR_SUCCESS)
            break;
        if (type != REG_SZ)
            continue;
        // Each entry pairs the value name, the device, with its data, the port name such as COM1.
        entries.push_back(
            { narrow(std::wstring(valueName, nameSize)),
              narrow(std::wstring(data, wcsnlen(data, dataSize / sizeof(wchar_t)))) });
    }
    ::RegCloseKey(key);
    return entries;
}

} // namespace porvik
