// Where the settings file lies and how numbers are read from and written to it.
#pragma once

#include "platform/ini_file.h"

#include <optional>
#include <string>

namespace porvik {

// The settings file for a control's IniName: empty gives the executable's name with ".ini",
// in the working directory when such a file is there, else beside the executable; "-" gives
// an empty path, no file.
std::string settingsFilePath(const std::string &name);
double readNumber(const IniFile &file, const std::string &section, const std::string &key,
                  double fallback);
// Raises SettingsWriteError when the file cannot be written, InvalidOperation outside the
// 32-bit range.
void writeNumber(IniFile &file, const std::string &section, const std::string &key, double value);

// The file a persistent control writes its value to: none when its section is "-" or its
// IniName is "-".
std::optional<IniFile> controlFileForWriting(const std::string &iniName,
                                             const std::string &iniSection);

} // namespace porvik
