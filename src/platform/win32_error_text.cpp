/*
 * Turns a Win32 error code into a PortStatus holding the code, a PortError kind and the text
 * "device: reason". Missing paths and refused access are read by stage: at open they mean the port
 * is absent or held, and later they mean the device is gone. Reasons are either fixed advice or
 * the system's message from systemText, which device-loss and refused-setting codes follow with
 * advice.
 */
#include "platform/win32_error_text.h"

#include <windows.h>

namespace porvik {

namespace {

// The English system message, in a buffer FormatMessageA allocates and LocalFree releases; when
// there is none, "error <code>" is used. Trailing newlines, returns, spaces and periods are
// stripped so that a suffix can follow, so "Text.\r\n" becomes "Text".
std::string systemText(DWORD code)
{
    char *buffer = nullptr;
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                         | FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT),
                                     reinterpret_cast<char *>(&buffer), 0, nullptr);
    std::string text = n && buffer ? std::string(buffer, n) : "error " + std::to_string(code);
    if (buffer)
        ::LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '
                             || text.back() == '.'))
        text.pop_back();
    return text;
}

} // namespace

PortStatus statusFromWin32(unsigned long code, const std::string &device, PortStage stage)
{
    PortStatus status;
    // Code 0 returns the default PortStatus untouched, which callers take as success.
    if (code == 0)
        return status;
    status.systemCode = int(code);
    std::string reason;
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        status.error = stage == PortStage::Open ? PortError::NotFound : PortError::DeviceLost;
        reason = stage == PortStage::Open
            ? "not present; plug the adapter in or pick another port"
            : "the device is gone; plug it back in";
        break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        status.error = stage == PortStage::Open ? PortError::Busy : PortError::DeviceLost;
        reason = stage == PortStage::Open
            ? "In use by another program; close it and try again"
            : "the device is gone; plug it back in";
        break;
    case ERROR_GEN_FAILURE:
    case ERROR_OPERATION_ABORTED:
    case ERROR_BAD_COMMAND:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_INVALID_HANDLE:
        // These codes mean a lost device at every stage, not only during a transfer.
        status.error = PortError::DeviceLost;
        reason = systemText(code) + "; the device is gone: plug it back in";
        break;
    case ERROR_INVALID_PARAMETER:
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
        status.error = PortError::Unsupported;
        reason = systemText(code) + "; the driver refuses this setting";
        break;
    case ERROR_TIMEOUT:
    case ERROR_SEM_TIMEOUT:
        status.error = PortError::TimedOut;
        reason = "Timed out";
        break;
    default:
        status.error = PortError::Other;
        reason = systemText(code);
        break;
    }
    // For example, device "COM5" with ERROR_TIMEOUT gives "COM5: Timed out".
    status.text = device + ": " + reason;
    return status;
}

} // namespace porvik
