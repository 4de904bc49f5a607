// Raising the calling thread to the highest real-time priority around a time-critical
// transfer, and restoring it afterwards.
#pragma once

namespace porvik {

struct SavedPriority
{
    int policy = 0;
    int priority = 0;
    bool valid = false;
};

class ThreadPriority
{
public:
    virtual ~ThreadPriority() = default;
    virtual SavedPriority save() = 0;
    // The highest real-time priority the process may take (POSIX SCHED_FIFO): the top one with
    // CAP_SYS_NICE, else up to the RLIMIT_RTPRIO soft limit. When none is allowed the priority
    // stays as it is and false is returned; the caller says so, as the user can grant it.
    virtual bool raise() = 0;
    virtual bool restore(const SavedPriority &saved) = 0;
};

// The calling thread's real priority control.
ThreadPriority &systemThreadPriority();

} // namespace porvik
