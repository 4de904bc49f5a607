#include "platform/file_paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace porvik {

char pathSeparator() { return '/'; }

bool hasFolderPart(const std::string &name) { return name.find('/') != std::string::npos; }

std::string inWorkingDirectory(const std::string &name) { return "./" + name; }

bool isFile(const std::string &path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool isWritableFolder(const std::string &path)
{
    struct stat st
    {
    };
    // The effective ids: those the write will be made with.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)
        && ::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

bool isUsersOwnFolder(const std::string &path)
{
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    // Where packages and `make install` put programs; compared after symbolic links, so
    // /bin on a merged /usr is /usr/bin.
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved))
        return false;
    for (const char *system : { "/bin", "/sbin", "/usr/bin", "/usr/sbin", "/usr/games",
                                "/usr/local/bin", "/usr/local/sbin", "/usr/local/games" }) {
        if (std::strcmp(resolved, system) == 0)
            return false;
    }
    return true;
}

std::string userSettingsFolder(const std::string &program)
{
    // Only an absolute XDG_CONFIG_HOME counts; freedesktop.org says to ignore a relative one.
    const char *config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/')
        return std::string(config) + '/' + program;
    const char *home = std::getenv("HOME");
    std::string base = home && home[0] == '/' ? home : "";
    if (base.empty()) {
        if (const passwd *pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
            base = pw->pw_dir;
    }
    if (base.empty())
        return {};
    return base + "/.config/" + program;
}

bool makeFolders(const std::string &path)
{
    if (path.empty())
        return false;
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const std::size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !makeFolders(path.substr(0, slash)))
        return false;
    // 0700: the mode freedesktop.org asks for the folders it makes for a user.
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

} // namespace porvik
