#include "log/local_time.h"

namespace porvik {

std::tm localCalendarTime(std::time_t time)
{
    // The thread-safe form of localtime on Windows.
    std::tm result {};
    ::localtime_s(&result, &time);
    return result;
}

} // namespace porvik
