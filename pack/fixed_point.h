#pragma once
// Whole numbers that stand for decimals (mV as volts with three decimals,
// 10 mA as amperes with two): exact text in both directions, no floating
// point, so that a value written and read back is the same value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// "-1.50" for (-150, 2); "3" for (3, 0).
std::string FixedText(int64_t scaled, int decimals);
// The inverse: an optional '-', up to 12 digits, and when `decimals` > 0 a
// point followed by exactly that many digits.  Anything else is nullopt.
std::optional<int64_t> ParseFixed(std::string_view text, int decimals);
