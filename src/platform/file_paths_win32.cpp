// Windows: backslashes, ".\name" in the working directory, and a user's settings under
// %APPDATA%.
#include "platform/file_paths.h"

#include "platform/wide_text_win32.h"

#include <cstdlib>

#include <windows.h>

namespace porvik {

char pathSeparator() { return '\\'; }

std::string inWorkingDirectory(const std::string &name) { return ".\\" + name; }

bool isFile(const std::string &path)
{
    const DWORD attributes = ::GetFileAttributesW(widen(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool isWritableFolder(const std::string &path)
{
    const DWORD attributes = ::GetFileAttributesW(widen(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    // Access rights decide, not attributes: only a file made and removed again tells.
    const std::wstring probe = widen(path) + L"\\.porvik-write-probe.tmp";
    HANDLE file = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return ::GetLastError() == ERROR_FILE_EXISTS;
    ::CloseHandle(file);
    return true;
}

bool isUsersOwnFolder(const std::string &path)
{
    // Windows keeps the rule it had: a folder the program may write to is its own.
    return isWritableFolder(path);
}

std::string userSettingsFolder(const std::string &program)
{
    const wchar_t *appData = ::_wgetenv(L"APPDATA");
    if (!appData || !*appData)
        return {};
    return narrow(appData) + "\\" + program;
}

bool makeFolders(const std::string &path)
{
    if (path.empty())
        return false;
    const DWORD attributes = ::GetFileAttributesW(widen(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const std::size_t slash = path.find_last_of("\\/");
    if (slash != std::string::npos && slash > 0 && path[slash - 1] != ':'
        && !makeFolders(path.substr(0, slash)))
        return false;
    return ::CreateDirectoryW(widen(path).c_str(), nullptr)
        || ::GetLastError() == ERROR_ALREADY_EXISTS;
}

} // namespace porvik
