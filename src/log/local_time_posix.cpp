/*
 * On POSIX, converts with localtime_r into a zero-initialized tm.
 */
#include "log/local_time.h"

namespace porvik {

std::tm localCalendarTime(std::time_t time)
{
    std::tm result {};
    ::localtime_r(&time, &result);
    return result;
}

} // namespace porvik
