#include "calib/calib_entries.h"

#include <algorithm>
#include <cctype>

#include "base/lang.h"

namespace {

constexpr int64_t kMagnitudeCap = 100000000;  // keeps absurdly long digit runs from overflowing
constexpr uint32_t kMinChargeMa = 100;
constexpr int kMaxLiveCurrentForDischargeMa = 100;

bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// A leading decimal integer as the C library reads one: blanks, an optional
// sign, digits.  Returns the magnitude and whether a '-' came before it;
// anything else leaves the magnitude 0.
struct LeadingInteger {
  int64_t magnitude = 0;
  bool negative = false;
};

LeadingInteger ReadLeadingInteger(std::string_view text) {
  LeadingInteger result;
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) result.negative = text[i++] == '-';
  for (; i < text.size() && IsDigit(text[i]); ++i)
    result.magnitude = std::min(result.magnitude * 10 + (text[i] - '0'), kMagnitudeCap);
  return result;
}

}  // namespace

std::optional<int32_t> ParseTemperatureEntry(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const size_t dot = text.find('.');
  const LeadingInteger whole = ReadLeadingInteger(text.substr(0, dot));
  int64_t digit = 0;
  if (dot != std::string_view::npos && dot + 1 < text.size() && IsDigit(text[dot + 1])) digit = text[dot + 1] - '0';
  const int64_t tenths = whole.magnitude * 10 + digit;
  return static_cast<int32_t>(whole.negative ? -tenths : tenths);
}

int ParseLiveCurrent(std::string_view text) {
  const LeadingInteger value = ReadLeadingInteger(text);
  return static_cast<int>(value.negative ? -value.magnitude : value.magnitude);
}

std::optional<int64_t> ParseEntryNumber(std::string_view text, EntryRange range) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  const bool signed_ = !text.empty() && (text[0] == '-' || text[0] == '+');
  const std::string_view digits = text.substr(signed_ ? 1 : 0);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), IsDigit)) return std::nullopt;
  const LeadingInteger value = ReadLeadingInteger(text);
  const int64_t number = value.negative ? -value.magnitude : value.magnitude;
  if (number < range.min || number > range.max) return std::nullopt;
  return number;
}

bool TemperatureFitsRegister(int32_t tenths) {
  return tenths >= -kKelvinOffsetTenths && tenths <= 0xFFFF - kKelvinOffsetTenths;
}

CurrentRefusal CheckChargeCalibration(uint32_t chargeMa, int liveCurrentMa) {
  if (chargeMa < kMinChargeMa) return CurrentRefusal::kZeroCurrent;
  if (liveCurrentMa < 0) return CurrentRefusal::kDischarging;
  return CurrentRefusal::kNone;
}

CurrentRefusal CheckDischargeCalibration(uint32_t dischargeMa, int liveCurrentMa) {
  if (dischargeMa == 0) return CurrentRefusal::kZeroCurrent;
  if (liveCurrentMa > kMaxLiveCurrentForDischargeMa) return CurrentRefusal::kCharging;
  return CurrentRefusal::kNone;
}

CalibMessage RefusalMessage(CurrentRefusal refusal, uint8_t lang) {
  const char* caption = Pick(lang, "错误", "錯誤", "ERROR");
  switch (refusal) {
    case CurrentRefusal::kZeroCurrent:
      return {caption, Pick(lang, "不能使用0电流校准", "不能使用0電流校準", "0 current calibration must not be used"),
              true};
    case CurrentRefusal::kDischarging:
      return {caption,
              Pick(lang, "正在放电中，不能校准充电电流！", "正在放電中，不能校準充電電流！",
                   "The charging current cannot be calibrated in the discharge!"),
              true};
    case CurrentRefusal::kCharging:
      return {caption,
              Pick(lang, "正在充电中，不能校准放电电流！", "正在充電中，不能校準放電電流！",
                   "The discharge current cannot be calibrated while charging!"),
              true};
    case CurrentRefusal::kNone: break;
  }
  return {caption, "", false};
}
