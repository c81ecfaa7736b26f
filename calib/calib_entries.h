#pragma once
// The rules for what the technician types on the calibration page: the
// temperature entries and the checks before a current calibration.
#include <cstdint>
#include <optional>
#include <string_view>

#include "calib/calib_line.h"

// A temperature entry in tenths of a degree: the integer part before the
// first '.', one decimal digit after it (a missing or non-numeric digit
// counts as 0, further decimals are ignored), the sign of the integer part
// applied to the whole value: "-12.5" -> -125, "-0.5" -> -5, "25.75" -> 257,
// "30" -> 300.  Text that does not start with a number has the integer part
// 0.  An empty entry gives nullopt: that sensor is not written.
std::optional<int32_t> ParseTemperatureEntry(std::string_view text);

// The live current box read as a decimal integer in mA; empty or
// non-numeric text counts as 0.
int ParseLiveCurrent(std::string_view text);

enum class CurrentRefusal {
  kNone,
  kZeroCurrent,   // the calibration value is too small to calibrate with
  kDischarging,   // charge calibration while the pack discharges
  kCharging,      // discharge calibration while the pack charges
};

// Charge calibration needs at least 100 mA and a live current that is not
// negative.
CurrentRefusal CheckChargeCalibration(uint32_t chargeMa, int liveCurrentMa);
// Discharge calibration needs a value other than 0 and a live current of at
// most 100 mA.
CurrentRefusal CheckDischargeCalibration(uint32_t dischargeMa, int liveCurrentMa);

// The message for a refusal other than kNone.
CalibMessage RefusalMessage(CurrentRefusal refusal, uint8_t lang);
