// Windows: THREAD_PRIORITY_TIME_CRITICAL, which every process may take (within its priority
// class), and the saved priority back afterwards.
#include "platform/thread_priority.h"

#include <windows.h>

namespace porvik {

namespace {

class Win32ThreadPriority final : public ThreadPriority
{
public:
    SavedPriority save() override
    {
        SavedPriority saved;
        const int priority = ::GetThreadPriority(::GetCurrentThread());
        if (priority != THREAD_PRIORITY_ERROR_RETURN) {
            saved.priority = priority;
            saved.valid = true;
        }
        return saved;
    }

    bool raise() override
    {
        return ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL) != 0;
    }

    bool restore(const SavedPriority &saved) override
    {
        return saved.valid && ::SetThreadPriority(::GetCurrentThread(), saved.priority) != 0;
    }
};

} // namespace

ThreadPriority &systemThreadPriority()
{
    static Win32ThreadPriority instance;
    return instance;
}

} // namespace porvik
