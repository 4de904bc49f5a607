/*
 * Keeps a process-wide table from int handles to WaitSource pointers under one mutex, so any
 * thread can register, look up and drop handles.
 */
#include "platform/wait_handles_win32.h"

#include <map>
#include <mutex>

namespace porvik {

namespace {
std::mutex gMutex;
std::map<int, WaitSource *> gSources;
// Handles start at 1 and only grow, so -1 and 0 never match.
int gNext = 1;
} // namespace

int registerWaitSource(WaitSource *source)
{
    std::lock_guard lock(gMutex);
    const int handle = gNext++;
    gSources[handle] = source;
    return handle;
}

void unregisterWaitSource(int handle)
{
    std::lock_guard lock(gMutex);
    gSources.erase(handle);
}

WaitSource *waitSource(int handle)
{
    std::lock_guard lock(gMutex);
    const auto it = gSources.find(handle);
    return it == gSources.end() ? nullptr : it->second;
}

} // namespace porvik
