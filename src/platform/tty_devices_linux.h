// Which paths are serial devices. Opening some character devices has side effects (a watchdog
// starts, a tape rewinds), so a path from the settings file is only opened when it is a
// character device that the kernel lists as a terminal. Internal to the POSIX backend.
#pragma once

#include <string>

namespace porvik {

// 0 when the path names a terminal device, ENOTTY when it names something else, or the errno
// of looking it up (ENOENT for a missing path). Without /proc the kernel's list cannot be read;
// then any character device passes, and the terminal test after opening decides.
int checkSerialDevice(const std::string &path);

} // namespace porvik
