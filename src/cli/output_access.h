// What the command line asks the system about where its output goes: may it write there, and
// is a stream a terminal (the progress line redraws itself only there). One file per system
// (output_access_posix.cpp, output_access_win32.cpp).
#pragma once

#include <cstdio>
#include <string>

namespace porvik::cli {

// Empty when this process may write to the path: create a file in it when it is a folder,
// else write to it in place (a device, a FIFO). Otherwise the reason in the POSIX systems'
// words ("Permission denied", "No such file or directory").
std::string writeProblem(const std::string &path);

bool isTerminal(std::FILE *stream);

} // namespace porvik::cli
