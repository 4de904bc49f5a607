/*
 * Reads the executable's path from the /proc/self/exe link on each call, unless a test has set an
 * override.
 */
#include "platform/exe_path.h"

#include <climits>
#include <unistd.h>

namespace porvik {

namespace {
std::string gOverride;

std::string processPath()
{
    char buffer[PATH_MAX];
    // readlink does not end the text with a zero, so n gives the length; on failure the bare name
    // is used.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return "porvik";
    return std::string(buffer, static_cast<std::size_t>(n));
}
} // namespace

std::string executablePath() { return gOverride.empty() ? processPath() : gOverride; }

void setExecutablePath(const std::string &path) { gOverride = path; }

} // namespace porvik
