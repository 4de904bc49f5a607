// Windows: the new content goes into a temporary file beside the target, is flushed
// (FlushFileBuffers) and put in place with ReplaceFileW, which keeps the old file's
// attributes and security, or MoveFileExW(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
// when there is no old file. A symbolic link is followed to its target. Copies left by killed
// writers (their process gone) are removed at the next replace.
#include "platform/atomic_file.h"

#include "platform/wide_text_win32.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include <windows.h>

namespace porvik {

namespace {

// The folder part with its trailing separator, either slash or backslash: "C:\data\a.ini" gives
// "C:\data\". A bare name gives an empty string, so the temporary file and the search then use the
// current folder.
std::string directoryOf(const std::string &path)
{
    const std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos)
        return {};
    return path.substr(0, slash + 1);
}

// Owns a Win32 handle and closes it at scope exit; both INVALID_HANDLE_VALUE and null count as no
// handle, so neither is ever closed.
class Handle
{
public:
    explicit Handle(HANDLE h)
        : m_h(h)
    {
    }
    ~Handle()
    {
        if (valid())
            ::CloseHandle(m_h);
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    bool valid() const { return m_h != INVALID_HANDLE_VALUE && m_h != nullptr; }
    HANDLE get() const { return m_h; }
    // Closes at once and marks the handle empty, so the destructor does not close it again; the
    // temporary file must be closed before it can be moved over the target.
    bool close() { return ::CloseHandle(std::exchange(m_h, INVALID_HANDLE_VALUE)) != 0; }

private:
    HANDLE m_h;
};

// The file a path finally names: a symbolic link gives its target's full path.
std::string resolveLinks(const std::string &path)
{
    // Only a reparse point is resolved; a plain file or a missing path comes back unchanged, so a
    // new file is created at the path as given.
    const DWORD attributes = ::GetFileAttributesW(widen(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return path;
    // No access rights are requested, only a handle to ask the final path of; any failure falls
    // back to the path as given.
    Handle file(::CreateFileW(widen(path).c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid())
        return path;
    // 32768 wide characters holds the longest extended path; a result at or above the buffer size
    // is the length needed, not a path, so the given path is kept.
    std::wstring buffer(32768, L'\0');
    const DWORD n = ::GetFinalPathNameByHandleW(file.get(), buffer.data(), DWORD(buffer.size()),
                                                FILE_NAME_NORMALIZED);
    if (n == 0 || n >= buffer.size())
        return path;
    return narrow(buffer.substr(0, n));
}

void removeOrphanedCopies(const std::string &target)
{
    const std::string dir = directoryOf(target);
    const std::string prefix = "." + target.substr(dir.size()) + ".";
    WIN32_FIND_DATAW found;
    // The wildcard gives a first filter, and the exact prefix is checked again on each name found.
    HANDLE search = ::FindFirstFileW(widen(dir + prefix + "*.tmp").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        const std::string name = narrow(found.cFileName);
        if (!std::string_view(name).starts_with(prefix))
            continue;
        const std::string rest = name.substr(prefix.size());
        char *end = nullptr;
        // A name such as ".a.ini.1234.7.1f3c.tmp" gives pid 1234 and stops at the dot; a name
        // without digits or without the dot, pid 0, or this process's own pid is left alone.
        const unsigned long pid = std::strtoul(rest.c_str(), &end, 10);
        if (end == rest.c_str() || *end != '.' || pid == 0 || pid == ::GetCurrentProcessId())
            continue;
        HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
        // A process that can be opened still exists, so its copy may still be in use.
        if (process) {
            ::CloseHandle(process);
            continue;
        }
        // Only an unknown pid deletes the copy; any other failure, such as access denied, keeps
        // it.
        if (::GetLastError() == ERROR_INVALID_PARAMETER) // no such process
            ::DeleteFileW(widen(dir + name).c_str());
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
}

} // namespace

AtomicFile::AtomicFile(std::string path)
    : m_path(std::move(path))
{
}

AtomicFile::ReadResult AtomicFile::read(std::string &content) const
{
    // Sharing read, write and delete lets another process replace the file while it is being read.
    Handle file(::CreateFileW(widen(m_path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
            ? ReadResult::Missing
            : ReadResult::Failed;
    }
    LARGE_INTEGER size;
    // Only a disk file passes, so a pipe or a device at the path is refused; the size is checked
    // here and again while reading.
    if (::GetFileType(file.get()) != FILE_TYPE_DISK || !::GetFileSizeEx(file.get(), &size)
        || std::size_t(size.QuadPart) > kMaxSize)
        return ReadResult::Failed;
    content.clear();
    char buffer[65536];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr))
            return ReadResult::Failed;
        if (n == 0)
            break;
        // The file grew past kMaxSize after the size check.
        if (content.size() + n > kMaxSize)
            return ReadResult::Failed;
        content.append(buffer, n);
    }
    return ReadResult::Ok;
}

bool AtomicFile::replace(const std::string &content) const
{
    if (m_path.empty())
        return false;
    // The link's target is replaced, so the link itself stays.
    const std::string target = resolveLinks(m_path);
    const std::wstring wideTarget = widen(target);

    const DWORD attributes = ::GetFileAttributesW(wideTarget.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    // A missing file is allowed and gets created; any other attribute error, a folder or a
    // read-only file refuses before anything is written.
    if (!exists) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND)
            return false;
    } else if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) {
        return false; // a read-only file refuses, as on POSIX
    }

    const std::string dir = directoryOf(target);
    const std::string base = target.substr(dir.size());
    // The counter and the tick keep names apart between attempts; the pid in the name is what
    // removeOrphanedCopies reads back.
    static unsigned counter = 0;
    std::string tempPath;
    HANDLE created = INVALID_HANDLE_VALUE;
    // CREATE_NEW fails with ERROR_FILE_EXISTS on a name clash, which only retries; any other error
    // gives up at once, and after 100 clashes the replace fails.
    for (int attempt = 0; attempt < 100 && created == INVALID_HANDLE_VALUE; ++attempt) {
        const auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".%lu.%u.%llx", ::GetCurrentProcessId(), ++counter,
                      static_cast<unsigned long long>(tick));
        tempPath = dir + "." + base + suffix + ".tmp";
        // No sharing keeps other processes out of the copy while it is written.
        created = ::CreateFileW(widen(tempPath).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
        if (created == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS)
            return false;
    }
    if (created == INVALID_HANDLE_VALUE)
        return false;
    const std::wstring wideTemp = widen(tempPath);
    Handle temp(created);
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < content.size()) {
        DWORD n = 0;
        // Writes at most 1 MiB per call, since WriteFile takes a DWORD length; a call that writes
        // zero bytes sets ok to false, so the loop cannot spin.
        const DWORD chunk = DWORD(std::min<std::size_t>(content.size() - done, 1u << 20));
        ok = ::WriteFile(temp.get(), content.data() + done, chunk, &n, nullptr) && n > 0;
        done += n;
    }
    ok = ok && ::FlushFileBuffers(temp.get());
    // The close runs even after a failed write, and ok stays false once anything has failed.
    ok = temp.close() && ok;
    if (ok) {
        // ReplaceFileW is tried only for an existing file; with no old file, ok is false here and
        // MoveFileExW creates the target.
        ok = exists
            && ::ReplaceFileW(wideTarget.c_str(), wideTemp.c_str(), nullptr,
                              REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
                != 0;
        // Where ReplaceFileW cannot (a file system without it, Wine), a rename over the old
        // file, which then takes the old attributes by hand.
        if (!ok) {
            if (exists)
                ::SetFileAttributesW(wideTemp.c_str(), attributes);
            // MOVEFILE_WRITE_THROUGH returns only once the move has been flushed to disk.
            ok = ::MoveFileExW(wideTemp.c_str(), wideTarget.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                != 0;
        }
    }
    // On any failure the copy is deleted and false is returned.
    if (!ok) {
        ::DeleteFileW(wideTemp.c_str());
        return false;
    }
    // Old copies are cleaned up only after a successful replace.
    removeOrphanedCopies(target);
    return true;
}

} // namespace porvik
