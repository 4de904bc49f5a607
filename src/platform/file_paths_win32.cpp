// Windows: backslashes, ".\name" in the working directory, and a user's settings under
// %APPDATA%\Porvik, used where the folder beside the executable cannot be written (a program
// under Program Files).
#include "platform/file_paths.h"

#include "platform/wide_text_win32.h"

#include <cctype>
#include <cstdlib>

#include <windows.h>

namespace porvik {

char pathSeparator() { return '\\'; }

bool hasFolderPart(const std::string &name)
{
    return name.find_first_of("\\/") != std::string::npos;
}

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
    // Folders under %APPDATA% carry the program's name as it is written: Porvik.
    std::string folder = program;
    if (!folder.empty())
        folder[0] = char(std::toupper(static_cast<unsigned char>(folder[0])));
    return narrow(appData) + "\\" + folder;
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
