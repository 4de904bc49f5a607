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
    // Highest priority the process may take (POSIX SCHED_FIFO); without the right to it the
    // priority stays as it is and false is returned.
    virtual bool raise() = 0;
    virtual bool restore(const SavedPriority &saved) = 0;
};

// The calling thread's real priority control.
ThreadPriority &systemThreadPriority();

} // namespace porvik
