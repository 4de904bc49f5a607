// For tests: the comm layer the Windows port opens and asks through (openSerialPort,
// serialDeviceExists), so a link can run over a simulated one. nullptr puts the system's back.
#pragma once

namespace porvik {

class Win32Calls;

void useWin32Calls(Win32Calls *calls);

} // namespace porvik
