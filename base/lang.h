#pragma once
// The display language, chosen on the main window (or on the command line)
// and read by every feature.
#include <atomic>
#include <cstdint>
#include <string>

enum : uint8_t { kLangSimplified = 0, kLangTraditional = 1, kLangEnglish = 2 };

extern std::atomic<uint8_t> UiLanguage;

// The language for a locale name: Traditional Chinese for Taiwan, Hong Kong,
// Macao and "Hant", Simplified for any other Chinese, English otherwise.
uint8_t LanguageForLocale(const std::string& locale);
// The language of the user's locale (environment, then the system's choice).
uint8_t UserLanguage();

// Every text in three wordings goes through Pick: Tr picks by the window's
// language, bmsctl's ctx.T by --lang, a Wording (a text kept in a table) by
// the language it is asked for, the windows' TrText (ui/CUiText.h) as a
// QString.

// One text in three wordings, picked by the language at the moment it is shown.
inline const char* Pick(uint8_t lang, const char* simplified, const char* traditional, const char* english) {
  return lang == kLangTraditional ? traditional : lang == kLangEnglish ? english : simplified;
}
inline const char* Tr(const char* simplified, const char* traditional, const char* english) {
  return Pick(UiLanguage.load(std::memory_order_relaxed), simplified, traditional, english);
}

// One text in three wordings kept in a table.
struct Wording {
  const char* simplified = nullptr;
  const char* traditional = nullptr;
  const char* english = nullptr;
  const char* In(uint8_t lang) const { return Pick(lang, simplified, traditional, english); }
  explicit operator bool() const { return simplified != nullptr; }
};
