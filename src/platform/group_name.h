// The name of a group, for telling the user which group a device belongs to ("join dialout").
#pragma once

#include <string>
#include <sys/types.h>

namespace porvik {

// The group's name, or its number as text when the system has no name for it.
std::string groupName(gid_t gid);

} // namespace porvik
