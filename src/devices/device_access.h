// Who may open a device node read-write, decided from its owner, group and mode bits for a
// given identity rather than by opening it: opening a serial device has side effects (the
// kernel raises DTR and RTS), and an identity that is a parameter lets tests running as root
// check the rules for an ordinary user.
#pragma once

#include <string>
#include <vector>

namespace porvik {

// The POSIX ids and mode bits, in types every system has (the same width as uid_t, gid_t and
// mode_t on Linux). On Windows the identity is unused: who may open a COM port is not decided
// by mode bits there.
using UserId = unsigned int;
using GroupId = unsigned int;
using NodeMode = unsigned int;

// The user asking: effective user and group and the supplementary groups.
struct DeviceIdentity
{
    UserId uid = 0;
    GroupId gid = 0;
    std::vector<GroupId> groups;

    // The identity of this process.
    static DeviceIdentity current();
};

// What stat() tells about a node that matters for opening it.
struct NodeOwner
{
    NodeMode mode = 0;
    UserId uid = 0;
    GroupId gid = 0;
};

// The classic permission rule: root may open anything; the owner is judged by the owner bits
// only, a member of the node's group by the group bits, anyone else by the other bits. Access
// control lists are not looked at.
bool mayOpenReadWrite(const NodeOwner &node, const DeviceIdentity &who);

// A node as this identity finds it: whether it exists (following links), whether it may be
// opened read-write, and when not, the group that owns it.
struct NodeAccess
{
    bool exists = false;
    bool mayOpen = false;
    std::string group;
};
NodeAccess nodeAccess(const std::string &path, const DeviceIdentity &who);

// Whether two paths lead to the same file, links followed. std::filesystem::equivalent will
// not say so for device nodes (libstdc++ reports them as unsupported), and device nodes are
// what a by-id link and a node are compared as.
bool sameNode(const std::string &a, const std::string &b);

} // namespace porvik
