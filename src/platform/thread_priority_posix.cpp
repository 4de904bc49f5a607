#include "platform/thread_priority.h"

#include <pthread.h>
#include <sched.h>

namespace porvik {

namespace {

// Acts on whichever thread calls it, so one instance serves every thread.
class PosixThreadPriority final : public ThreadPriority
{
public:
    SavedPriority save() override
    {
        SavedPriority saved;
        sched_param param {};
        if (::pthread_getschedparam(::pthread_self(), &saved.policy, &param) == 0) {
            saved.priority = param.sched_priority;
            saved.valid = true;
        }
        return saved;
    }

    bool raise() override
    {
        int top = ::sched_get_priority_max(SCHED_FIFO);
        if (top < 0)
            return false;
        sched_param param {};
        param.sched_priority = top;
        // Without CAP_SYS_NICE (or an RLIMIT_RTPRIO allowance) this fails and changes nothing.
        return ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param) == 0;
    }

    bool restore(const SavedPriority &saved) override
    {
        if (!saved.valid)
            return false;
        sched_param param {};
        param.sched_priority = saved.priority;
        return ::pthread_setschedparam(::pthread_self(), saved.policy, &param) == 0;
    }
};

} // namespace

ThreadPriority &systemThreadPriority()
{
    static PosixThreadPriority instance;
    return instance;
}

} // namespace porvik
