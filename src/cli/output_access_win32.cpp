// Windows: a folder is asked by making a file in it and a device by opening it (access
// rights, not attributes, decide); a terminal is a console: NUL is a character device too,
// but has no console mode.
#include "cli/output_access.h"

#include "platform/file_paths.h"
#include "platform/wide_text_win32.h"

#include <io.h>
#include <windows.h>

namespace porvik::cli {

std::string writeProblem(const std::string &path)
{
    // The same words as the POSIX systems' strerror, so a script sees one text.
    const DWORD attributes = ::GetFileAttributesW(widen(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return isWritableFolder(path) ? std::string() : "Permission denied";
    const HANDLE file = ::CreateFileW(widen(path).c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        ::CloseHandle(file);
        return {};
    }
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
        ? "No such file or directory"
        : "Permission denied";
}

bool isTerminal(std::FILE *stream)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) == FILE_TYPE_CHAR
        && ::GetConsoleMode(handle, &mode);
}

} // namespace porvik::cli
