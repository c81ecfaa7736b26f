#pragma once
// Display language and AFE family, chosen on the main window (or on the
// command line) and read by every feature.  Both start at 0 on every run.
#include <atomic>
#include <cstdint>

enum : uint8_t { kLangSimplified = 0, kLangTraditional = 1, kLangEnglish = 2 };

extern std::atomic<uint8_t> UiLanguage;
extern std::atomic<uint8_t> AfeType;

// One text in three wordings, picked by the language at the moment it is shown.
inline const char* Pick(uint8_t lang, const char* simplified, const char* traditional, const char* english) {
  return lang == kLangTraditional ? traditional : lang == kLangEnglish ? english : simplified;
}
inline const char* Tr(const char* simplified, const char* traditional, const char* english) {
  return Pick(UiLanguage.load(std::memory_order_relaxed), simplified, traditional, english);
}
