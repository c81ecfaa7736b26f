#include "platform/local_time.h"

std::tm LocalCalendarTime(std::time_t when) {
  std::tm tm{};
  localtime_s(&tm, &when);
  return tm;
}
