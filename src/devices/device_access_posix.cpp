/*
 * Decides whether a POSIX identity may open a node read-write from what stat() reports, without
 * opening it. current() takes the effective ids and supplementary groups of this process,
 * nodeAccess() stats the path and hands mode, owner and group to mayOpenReadWrite(), and
 * sameNode() compares device and inode numbers.
 */
#include "devices/device_access.h"

#include "platform/group_name.h"

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>


namespace porvik {

DeviceIdentity DeviceIdentity::current()
{
    DeviceIdentity who;
    who.uid = ::geteuid();
    who.gid = ::getegid();
    // A size of zero asks only for the count; the second call fills the vector and may return -1,
    // which the clamp turns into an empty group list.
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        who.groups.resize(static_cast<std::size_t>(count));
        const int got = ::getgroups(count, who.groups.data());
        who.groups.resize(static_cast<std::size_t>(std::max(got, 0)));
    }
    return who;
}

bool mayOpenReadWrite(const NodeOwner &node, const DeviceIdentity &who)
{
    if (who.uid == 0)
        return true;
    // The classes exclude each other: with mode 0066 the owner is refused even though group and
    // other may open it.
    mode_t wanted = S_IROTH | S_IWOTH;
    if (node.uid == who.uid)
        wanted = S_IRUSR | S_IWUSR;
    else if (node.gid == who.gid
             || std::find(who.groups.begin(), who.groups.end(), node.gid) != who.groups.end())
        wanted = S_IRGRP | S_IWGRP;
    return (node.mode & wanted) == wanted;
}

NodeAccess nodeAccess(const std::string &path, const DeviceIdentity &who)
{
    NodeAccess access;
    struct stat st
    {
    };
    // stat() follows links, so a by-id link whose target is gone counts as not existing.
    if (::stat(path.c_str(), &st) != 0)
        return access;
    access.exists = true;
    access.mayOpen = mayOpenReadWrite({ st.st_mode, st.st_uid, st.st_gid }, who);
    if (!access.mayOpen)
        access.group = groupName(st.st_gid);
    return access;
}

bool sameNode(const std::string &a, const std::string &b)
{
    struct stat first
    {
    };
    struct stat second
    {
    };
    // Both paths must stat successfully; equal device and inode numbers mean one file.
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0
        && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

} // namespace porvik
