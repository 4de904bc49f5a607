// A test seam: tests of windows that let the user pick a device answer in the picker's place,
// without a dialog. Not for the program itself.
#pragma once

#include "devices/serial_device_list.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace porvik {

// Answers DevicePickerDialog::pick as the user would: given the devices the picker would list
// and the current path, the chosen path, or nothing for Cancel.
using DevicePickHandler = std::function<std::optional<std::string>(
    const std::vector<SerialDevice> &devices, const std::string &current)>;

// Replaces the dialog with the handler; an empty handler puts the dialog back.
void setDevicePickHandler(DevicePickHandler handler);

} // namespace porvik
