// The running executable's path, from which the default settings file name and its fallback
// directory come. Tests point it elsewhere so nothing is written beside the test programs.
#pragma once

#include <string>

namespace porvik {

std::string executablePath();
// An empty path restores the real one.
void setExecutablePath(const std::string &path);

} // namespace porvik
