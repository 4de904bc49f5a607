#include "platform/thread_priority.h"

#include <algorithm>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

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
        const int top = ::sched_get_priority_max(SCHED_FIFO);
        if (top < 0)
            return false;
        sched_param param {};
        param.sched_priority = top;
        // With CAP_SYS_NICE (or as root) the top priority is granted.
        if (::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param) == 0)
            return true;
        // Without it, the soft RLIMIT_RTPRIO is the highest a user may take (limits.conf
        // rtprio); 0 allows none.
        rlimit limit {};
        if (::getrlimit(RLIMIT_RTPRIO, &limit) != 0 || limit.rlim_cur == 0)
            return false;
        param.sched_priority = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, rlim_t(top)));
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
