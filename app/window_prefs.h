#pragma once
// What the window remembers between runs beside the serial settings, in the
// same Comfig.ini, section "Window": the language, the AFE family and the
// window's geometry.  Nothing is stored until the user changes something, so
// the first start follows the user's locale.
#include <optional>
#include <string>

struct WindowPrefs {
  std::optional<int> language;  // kLang*; none = follow the locale
  int afe = 0;                  // AfeType 0..5
  std::string geometry;         // the window system's own encoding (base64 text); empty = none
};

// Missing or out-of-range values read as not stored.
WindowPrefs LoadWindowPrefs(const std::string& iniPath);
bool SaveWindowLanguage(const std::string& iniPath, int language, int afe);
bool SaveWindowGeometry(const std::string& iniPath, const std::string& geometry);
