#include "app/window_prefs.h"

#include <cctype>

#include "base/afe_type.h"
#include "base/lang.h"
#include "platform/ini_file.h"

namespace {
const char kSection[] = "Window";
constexpr size_t kMaxGeometry = 4096;  // a Qt geometry is about 70 characters in base64

bool IsBase64(const std::string& text) {
  for (char c : text)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && c != '=') return false;
  return true;
}
}  // namespace

WindowPrefs LoadWindowPrefs(const std::string& iniPath) {
  WindowPrefs prefs;
  const long language = GetProfileInt(iniPath, kSection, "Language", -1);
  if (language >= kLangSimplified && language <= kLangEnglish) prefs.language = static_cast<int>(language);
  const long afe = GetProfileInt(iniPath, kSection, "AfeType", 0);
  if (afe >= 0 && afe < kAfeTypeCount) prefs.afe = static_cast<int>(afe);
  const std::string geometry = GetProfileString(iniPath, kSection, "Geometry", "");
  if (geometry.size() <= kMaxGeometry && IsBase64(geometry)) prefs.geometry = geometry;
  return prefs;
}

bool SaveWindowLanguage(const std::string& iniPath, int language, int afe) {
  const bool ok = WriteProfileString(iniPath, kSection, "Language", std::to_string(language));
  return WriteProfileString(iniPath, kSection, "AfeType", std::to_string(afe)) && ok;
}

bool SaveWindowGeometry(const std::string& iniPath, const std::string& geometry) {
  return WriteProfileString(iniPath, kSection, "Geometry", geometry);
}
