#include "upgrade/aa55_settings.h"

#include <cstdio>

#include "platform/ini_file.h"

namespace {

const char kSection[] = "Aa55Boot";
const char kWakeCodeKey[] = "WakeCode";
const char kWakeAnswerKey[] = "WakeAnswer";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool ParseInto(std::string_view text, std::span<uint8_t> out) {
  size_t n = 0;
  int high = -1;
  for (char c : text) {
    if (c == ' ' && high < 0) continue;
    int v = HexValue(c);
    if (v < 0) return false;
    if (high < 0) {
      high = v;
    } else {
      if (n == out.size()) return false;
      out[n++] = static_cast<uint8_t>(high * 16 + v);
      high = -1;
    }
  }
  return high < 0 && n == out.size();
}

template <size_t N>
std::optional<std::array<uint8_t, N>> ParseBytes(std::string_view text) {
  std::array<uint8_t, N> bytes{};
  if (!ParseInto(text, bytes)) return std::nullopt;
  return bytes;
}

}  // namespace

std::optional<std::array<uint8_t, 4>> ParseWakeCode(std::string_view text) { return ParseBytes<4>(text); }
std::optional<std::array<uint8_t, 6>> ParseWakeAnswer(std::string_view text) { return ParseBytes<6>(text); }

Aa55Settings LoadAa55Settings(const std::string& iniPath) {
  Aa55Settings s;
  IniDocument ini;
  ReadIniFile(iniPath, ini);
  if (auto code = ParseWakeCode(ini.GetString(kSection, kWakeCodeKey, ""))) s.wakeCode = *code;
  if (auto answer = ParseWakeAnswer(ini.GetString(kSection, kWakeAnswerKey, ""))) s.wakeAnswer = *answer;
  return s;
}

bool SaveAa55Settings(const std::string& iniPath, const Aa55Settings& s) {
  IniDocument ini;
  if (ReadIniFile(iniPath, ini) == IniRead::kRefused) return false;
  ini.Set(kSection, kWakeCodeKey, HexDigits(s.wakeCode));
  ini.Set(kSection, kWakeAnswerKey, HexDigits(s.wakeAnswer));
  return WriteIniFile(iniPath, ini);
}
