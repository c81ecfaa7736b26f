#include "platform/local_time.h"

std::tm LocalCalendarTime(std::time_t when) {
  std::tm tm{};
  localtime_r(&when, &tm);
  return tm;
}
