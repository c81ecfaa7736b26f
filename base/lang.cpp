#include "base/lang.h"

#include "platform/user_locale.h"

std::atomic<uint8_t> UiLanguage{kLangSimplified};

uint8_t LanguageForLocale(const std::string& locale) {
  if (locale.rfind("zh", 0) != 0) return kLangEnglish;
  for (const char* traditional : {"_TW", "_HK", "_MO", "Hant"})
    if (locale.find(traditional) != std::string::npos) return kLangTraditional;
  return kLangSimplified;
}

uint8_t UserLanguage() { return LanguageForLocale(UserLocaleName()); }
