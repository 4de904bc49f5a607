#include "platform/atomic_file.h"

#include "platform/unique_fd.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace porvik {

namespace {

std::string directoryOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    return path.substr(0, slash + 1); // with its slash; "/" for the root
}

// The file a path finally names, following symlinks as open() would; a dangling link gives
// its (missing) target, which a replace then creates.
bool resolveSymlinks(std::string path, std::string &out)
{
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st
        {
        };
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno != ENOENT)
                return false;
            out = path;
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            out = path;
            return true;
        }
        char buffer[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer)
            return false;
        std::string link(buffer, static_cast<std::size_t>(n));
        path = link.front() == '/' ? link : directoryOf(path) + link;
    }
    return false; // a link loop
}

// A temporary file beside the target that is removed again unless it was renamed into place.
class TempFile
{
public:
    explicit TempFile(const std::string &target, mode_t createMode)
    {
        const std::string dir = directoryOf(target);
        const std::string base = target.substr(dir.size());
        static unsigned counter = 0;
        for (int attempt = 0; attempt < 100; ++attempt) {
            const auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
            char suffix[64];
            std::snprintf(suffix, sizeof suffix, ".%ld.%u.%llx", static_cast<long>(::getpid()),
                          ++counter, static_cast<unsigned long long>(tick));
            std::string name = dir + "." + base + suffix + ".tmp";
            const int fd
                = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
            if (fd >= 0) {
                m_fd = fd;
                m_path = std::move(name);
                return;
            }
            if (errno != EEXIST)
                return;
        }
    }
    ~TempFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    bool valid() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    bool close() { return ::close(std::exchange(m_fd, -1)) == 0; }
    bool renameTo(const std::string &target)
    {
        if (::rename(m_path.c_str(), target.c_str()) != 0)
            return false;
        m_path.clear();
        return true;
    }

private:
    int m_fd = -1;
    std::string m_path;
};

// A writer killed between creating its temporary copy and renaming it leaves the copy behind.
// Copies whose writing process no longer exists are removed, so they cannot pile up.
void removeOrphanedCopies(const std::string &target)
{
    const std::string dir = directoryOf(target);
    const std::string prefix = "." + target.substr(dir.size()) + ".";
    DIR *folder = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!folder)
        return;
    while (const dirent *entry = ::readdir(folder)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(prefix) || !name.ends_with(".tmp"))
            continue;
        const std::string rest(name.substr(prefix.size()));
        char *end = nullptr;
        const long pid = std::strtol(rest.c_str(), &end, 10);
        if (end == rest.c_str() || *end != '.' || pid <= 0 || pid == ::getpid())
            continue;
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            ::unlink((dir + std::string(name)).c_str());
    }
    ::closedir(folder);
}

bool writeAll(int fd, const std::string &data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

AtomicFile::AtomicFile(std::string path)
    : m_path(std::move(path))
{
}

AtomicFile::ReadResult AtomicFile::read(std::string &content) const
{
    // O_NONBLOCK keeps a FIFO at the path from blocking the open; it is refused right after.
    UniqueFd fd(::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid())
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    struct stat st
    {
    };
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)
        || static_cast<std::size_t>(st.st_size) > kMaxSize)
        return ReadResult::Failed;
    content.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return ReadResult::Failed;
        }
        if (n == 0)
            break;
        if (content.size() + static_cast<std::size_t>(n) > kMaxSize)
            return ReadResult::Failed; // grew past the limit while being read
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return ReadResult::Ok;
}

bool AtomicFile::replace(const std::string &content) const
{
    std::string target;
    if (m_path.empty() || !resolveSymlinks(m_path, target))
        return false;

    // Replacing by rename needs only the folder; a read-only file must still refuse.
    struct stat old
    {
    };
    bool exists = false;
    {
        UniqueFd probe(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK));
        if (probe.valid()) {
            if (::fstat(probe.get(), &old) != 0 || !S_ISREG(old.st_mode))
                return false;
            exists = true;
        } else if (errno != ENOENT) {
            return false;
        }
    }

    TempFile temp(target, exists ? S_IRUSR | S_IWUSR : 0666);
    if (!temp.valid())
        return false;
    if (!writeAll(temp.fd(), content))
        return false;
    if (exists) {
        if (::fchmod(temp.fd(), old.st_mode & 07777) != 0)
            return false;
        if (::fchown(temp.fd(), old.st_uid, old.st_gid) != 0) {
            // Only a privileged process may give a file away; the content matters more.
        }
    }
    if (::fsync(temp.fd()) != 0 || !temp.close() || !temp.renameTo(target))
        return false;
    // The rename is done; making it durable is a best effort that cannot undo it.
    const std::string dir = directoryOf(target);
    UniqueFd dirFd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.valid())
        ::fsync(dirFd.get());
    removeOrphanedCopies(target);
    return true;
}

} // namespace porvik
