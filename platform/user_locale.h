#pragma once
// The user's language setting, as a locale name such as "zh_TW.UTF-8" or
// "en_US": LC_ALL, LC_MESSAGES or LANG when one is set (on every system, so
// that a run can be told its language), else the system's own choice on
// Windows; empty when nothing says.
#include <string>

std::string UserLocaleName();
