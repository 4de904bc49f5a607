// Where the settings file lies and how numbers are read from and written to it.
#pragma once

#include "platform/ini_file.h"

#include <string>

// The settings file for a control's IniName: empty gives the executable's name with ".ini",
// in the working directory when such a file is there, else beside the executable.
std::string IniFilePath(const std::string &name);
double ReadDouble(porvik::IniFile &file, const std::string &section, const std::string &key, double def);
// Raises SettingsWriteError when the file cannot be written, InvalidOperation outside the 32-bit range.
void WriteDouble(porvik::IniFile &file, const std::string &section, const std::string &key, double value);
