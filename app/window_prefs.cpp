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
  IniDocument ini;
  ReadIniFile(iniPath, ini);
  const long language = ini.GetInt(kSection, "Language", -1);
  if (language >= kLangSimplified && language <= kLangEnglish) prefs.language = static_cast<int>(language);
  const long afe = ini.GetInt(kSection, "AfeType", 0);
  if (afe >= 0 && afe < kAfeTypeCount) prefs.afe = static_cast<int>(afe);
  const std::string geometry = ini.GetString(kSection, "Geometry", "");
  if (geometry.size() <= kMaxGeometry && IsBase64(geometry)) prefs.geometry = geometry;
  return prefs;
}

bool SaveWindowLanguage(const std::string& iniPath, int language, int afe) {
  IniDocument ini;
  if (ReadIniFile(iniPath, ini) == IniRead::kRefused) return false;
  ini.Set(kSection, "Language", std::to_string(language));
  ini.Set(kSection, "AfeType", std::to_string(afe));
  return WriteIniFile(iniPath, ini);
}

bool SaveWindowGeometry(const std::string& iniPath, const std::string& geometry) {
  return WriteProfileString(iniPath, kSection, "Geometry", geometry);
}
