#include "platform/exe_path.h"

#include "platform/wide_text_win32.h"

#include <windows.h>

namespace porvik {

namespace {
std::string gOverride;

std::string processPath()
{
    // A path longer than MAX_PATH comes back cut; grow until it fits.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (n == 0)
            return "porvik.exe";
        if (n < buffer.size())
            return narrow(buffer.substr(0, n));
        buffer.resize(buffer.size() * 2);
    }
}
} // namespace

std::string executablePath() { return gOverride.empty() ? processPath() : gOverride; }

void setExecutablePath(const std::string &path) { gOverride = path; }

} // namespace porvik
