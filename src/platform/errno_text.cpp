/*
 * Maps an errno value to a PortStatus whose text is the device name followed by the system's
 * wording. The open-failure helpers then replace that text with advice and keep the error kind and
 * code.
 */
#include "platform/errno_text.h"

#include <cerrno>
#include <cstring>

namespace porvik {

PortStatus statusFromErrno(int err, const std::string &device, PortStage stage)
{
    PortStatus status;
    status.systemCode = err;
    status.text = device + ": " + std::strerror(err);
    switch (err) {
    // Zero means no failure: None with an empty text.
    case 0:
        status.error = PortError::None;
        status.text.clear();
        break;
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
    case ENXIO:
        // Example: ENOENT while opening gives NotFound; the same value during a transfer gives
        // DeviceLost.
        status.error = stage == PortStage::Open ? PortError::NotFound : PortError::DeviceLost;
        break;
    case EIO:
    case EPIPE:
        status.error = PortError::DeviceLost;
        break;
    case EBUSY:
    case EWOULDBLOCK: // flock held by another opener
        status.error = PortError::Busy;
        // The code and text are rewritten to EBUSY, so a lock refusal reads the same as a busy
        // device. On Linux, EAGAIN has the same value as EWOULDBLOCK, so it lands here too.
        status.systemCode = EBUSY;
        status.text = device + ": " + std::strerror(EBUSY);
        break;
    case EACCES:
    case EPERM:
    case EROFS:
        status.error = PortError::AccessDenied;
        break;
    case ENOTTY:
    case EISDIR:
        status.error = stage == PortStage::Open ? PortError::NotSerial : PortError::Unsupported;
        break;
    case EINVAL:
        status.error = PortError::Unsupported;
        break;
    case EBADF:
        status.error = PortError::Closed;
        break;
    default:
        status.error = PortError::Other;
        break;
    }
    return status;
}

PortStatus accessDenied(const std::string &device, const std::string &group)
{
    PortStatus status = statusFromErrno(EACCES, device, PortStage::Open);
    // A node owned by root, given by name or by id 0, leaves no group to suggest, so the text says
    // only root may open it.
    if (group == "root" || group == "0")
        status.text = device + ": Permission denied; only root may open it";
    else
        status.text = device + ": Permission denied; add your user to the group " + group
            + " (sudo usermod -aG " + group + " $USER) and log in again";
    return status;
}

PortStatus busy(const std::string &device, const std::string &holders)
{
    PortStatus status = statusFromErrno(EBUSY, device, PortStage::Open);
    // With no holders found, the plain EBUSY text stays.
    if (!holders.empty())
        status.text = device + ": In use by " + holders + "; close it and try again";
    return status;
}

PortStatus noHardware(const std::string &device)
{
    PortStatus status
        = PortStatus::failure(PortError::NotFound, device, "No serial hardware behind this port");
    // EIO is recorded as the system code although the kind is NotFound.
    status.systemCode = EIO;
    return status;
}

} // namespace porvik
