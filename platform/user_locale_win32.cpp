#include <windows.h>

#include "platform/file_path.h"
#include "platform/user_locale.h"
#include "platform/user_locale_env.h"

std::string UserLocaleName() {
  std::string name = LocaleFromEnvironment();
  if (!name.empty()) return name;
  wchar_t locale[LOCALE_NAME_MAX_LENGTH] = {};
  if (GetUserDefaultLocaleName(locale, LOCALE_NAME_MAX_LENGTH) <= 0) return "";
  name = Utf8FromWide(locale);  // "zh-TW", "zh-Hant-HK", "en-US"
  for (char& c : name)
    if (c == '-') c = '_';
  return name;
}
