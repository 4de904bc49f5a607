#include "platform/group_name.h"

#include <cerrno>
#include <grp.h>
#include <unistd.h>
#include <vector>

namespace porvik {

std::string groupName(gid_t gid)
{
    // The reentrant lookup: the device list asks from wherever it is called.
    const long size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 1024);
    group entry {};
    group *found = nullptr;
    int error = 0;
    while ((error = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE
           && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (error == 0 && found && found->gr_name)
        return found->gr_name;
    return std::to_string(gid);
}

} // namespace porvik
