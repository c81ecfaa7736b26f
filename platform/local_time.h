#pragma once
// The calendar time of the user's time zone, from any thread.
#include <ctime>

// The local date and time of `when` (localtime_r / localtime_s: no shared
// buffer between threads).
std::tm LocalCalendarTime(std::time_t when);
