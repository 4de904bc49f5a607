// The calendar time in the user's time zone, for the log's wall-clock stamps. One file per
// operating system behind it.
#pragma once

#include <ctime>

namespace porvik {

// Safe to call from several threads at once.
std::tm localCalendarTime(std::time_t time);

} // namespace porvik
