#pragma once
// The first of LC_ALL, LC_MESSAGES and LANG that is set and not empty.
#include <cstdlib>
#include <string>

inline std::string LocaleFromEnvironment() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return "";
}
