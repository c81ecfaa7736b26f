#include "pack/fixed_point.h"

#include <cstdlib>

namespace {
constexpr int kMaxDigits = 12;  // far beyond any BMS value, far below int64 overflow

bool AllDigits(std::string_view text) {
  if (text.empty() || text.size() > kMaxDigits) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}
}  // namespace

std::string FixedText(int64_t scaled, int decimals) {
  const bool negative = scaled < 0;
  // Beyond any real value, but keeps the negation below defined.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
  std::string digits = std::to_string(magnitude);
  if (decimals > 0) {
    if (digits.size() <= static_cast<size_t>(decimals)) digits.insert(0, decimals + 1 - digits.size(), '0');
    digits.insert(digits.size() - decimals, 1, '.');
  }
  return negative ? "-" + digits : digits;
}

std::optional<int64_t> ParseFixed(std::string_view text, int decimals) {
  bool negative = false;
  if (!text.empty() && text[0] == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  std::string_view whole = text, fraction;
  if (decimals > 0) {
    const size_t point = text.find('.');
    if (point == std::string_view::npos) return std::nullopt;
    whole = text.substr(0, point);
    fraction = text.substr(point + 1);
    if (fraction.size() != static_cast<size_t>(decimals) || !AllDigits(fraction)) return std::nullopt;
  }
  if (!AllDigits(whole) || whole.size() + fraction.size() > kMaxDigits) return std::nullopt;
  int64_t value = 0;
  for (char c : whole) value = value * 10 + (c - '0');
  for (char c : fraction) value = value * 10 + (c - '0');
  return negative ? -value : value;
}
