/*
 * Reads and writes the settings file's "Ports" mapping from a port number to a device path, and
 * falls back to the platform's default path.
 */
#include "link/device_names.h"

#include "platform/ini_file.h"
#include "values/settings.h"

namespace porvik {

std::string portDevicePath(int portNumber)
{
    const std::string mapped
        = IniFile(settingsFilePath("")).readString("Ports", comPortName(portNumber), "");
    if (!mapped.empty())
        return mapped;
    // Numbers of 0 and below have no default, so they give an empty string.
    if (portNumber < 1)
        return {};
    return defaultDevicePath(portNumber);
}

void setPortDevicePath(int portNumber, const std::string &path)
{
    settingsFileForWriting("").writeString("Ports", comPortName(portNumber), path);
}

} // namespace porvik
