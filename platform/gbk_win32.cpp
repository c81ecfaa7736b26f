// GBK through the Windows code page 936 tables, one character at a time, so
// that invalid input gives what platform/gbk.h promises (and what the iconv
// backend gives): one replacement per invalid sequence, nothing swallowed.
// The table alone would drop a byte after a bad lead byte, map 0xFF and the
// user-defined areas into the Private Use Area and turn one character
// outside the Basic Multilingual Plane into two '?'.
#include <windows.h>

#include "platform/gbk.h"

namespace {

constexpr UINT kGbk = 936;
constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

bool IsPrivateUse(char32_t c) { return c >= 0xE000 && c <= 0xF8FF; }

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The character of the two GBK bytes at `pair`, or 0 when they are none.
char32_t DecodePair(const char* pair) {
  wchar_t wide[2] = {};
  if (MultiByteToWideChar(kGbk, MB_ERR_INVALID_CHARS, pair, 2, wide, 2) != 1) return 0;
  return IsPrivateUse(wide[0]) ? 0 : wide[0];
}

// The code point of the UTF-8 sequence at text[i], its length in `length`;
// nothing for an invalid, overlong, truncated or surrogate sequence.
bool DecodeUtf8(std::string_view text, size_t i, char32_t& c, size_t& length) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  char32_t minimum = 0;
  // clang-format off
  if (lead < 0x80) { c = lead; length = 1; return true; }
  if (lead >= 0xC2 && lead <= 0xDF) { c = lead & 0x1F; length = 2; minimum = 0x80; }
  else if (lead >= 0xE0 && lead <= 0xEF) { c = lead & 0x0F; length = 3; minimum = 0x800; }
  else if (lead >= 0xF0 && lead <= 0xF4) { c = lead & 0x07; length = 4; minimum = 0x10000; }
  else return false;
  // clang-format on
  if (i + length > text.size()) return false;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return false;
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  return c >= minimum && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
}

// The GBK bytes of one character, or "?" when GBK has no such character.
std::string EncodeGbk(char32_t c) {
  if (c < 0x80) return std::string(1, static_cast<char>(c));
  if (c > 0xFFFF || IsPrivateUse(c)) return "?";
  const wchar_t wide = static_cast<wchar_t>(c);
  char bytes[4] = {};
  BOOL usedDefault = FALSE;
  const int n = WideCharToMultiByte(kGbk, WC_NO_BEST_FIT_CHARS, &wide, 1, bytes, sizeof bytes, nullptr, &usedDefault);
  return n <= 0 || usedDefault ? "?" : std::string(bytes, static_cast<size_t>(n));
}

}  // namespace

std::string Utf8ToGbk(std::string_view utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    char32_t c = 0;
    size_t length = 0;
    if (DecodeUtf8(utf8, i, c, length)) {
      out += EncodeGbk(c);
      i += length;
    } else {
      // One '?' for the bad byte and the continuation bytes after it.
      out += '?';
      for (++i; i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80;) ++i;
    }
  }
  return out;
}

std::string GbkToUtf8(std::string_view gbk) {
  std::string out;
  for (size_t i = 0; i < gbk.size();) {
    const unsigned char lead = static_cast<unsigned char>(gbk[i]);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
    } else if (lead == 0x80) {
      AppendUtf8(out, U'\u20AC');  // the euro sign, a single byte in code page 936
      ++i;
    } else if (char32_t c = lead != 0xFF && i + 1 < gbk.size() ? DecodePair(gbk.data() + i) : 0) {
      AppendUtf8(out, c);
      i += 2;
    } else {
      // The bad byte alone is replaced; the next one is read afresh.
      out += kReplacement;
      ++i;
    }
  }
  return out;
}
