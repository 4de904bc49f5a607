/*
 * On POSIX, access(W_OK) decides writability, with strerror's text for a refusal, and isatty
 * decides terminals.
 */
#include "cli/output_access.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace porvik::cli {

std::string writeProblem(const std::string &path)
{
    if (::access(path.c_str(), W_OK) == 0)
        return {};
    return std::strerror(errno);
}

bool isTerminal(std::FILE *stream)
{
    return ::isatty(::fileno(stream)) == 1;
}

} // namespace porvik::cli
