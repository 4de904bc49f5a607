// Sets the process's time zone for tests that check local times, on each system its own way.
#pragma once

#include <cstdlib>
#include <ctime>

namespace porvik::test {

#ifdef _WIN32
inline void setTimeZone(const char *zone)
{
    ::_putenv_s("TZ", zone);
    ::_tzset();
}
#else
inline void setTimeZone(const char *zone)
{
    ::setenv("TZ", zone, 1);
    ::tzset();
}
#endif

} // namespace porvik::test
