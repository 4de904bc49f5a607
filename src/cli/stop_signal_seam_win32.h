// For tests: the console handler StopSignal installs, to be called as Windows would call it,
// and how long it holds a closing console for the run to write its files.
#pragma once

#include <chrono>

#include <windows.h>

namespace porvik::cli {

BOOL WINAPI consoleStopHandler(DWORD kind);
void setCloseWait(std::chrono::milliseconds wait);

} // namespace porvik::cli
