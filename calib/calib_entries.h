#pragma once
// The rules for what the technician types on the calibration page: the
// temperature entries and the checks before a current calibration.
#include <cstdint>
#include <optional>
#include <string_view>

#include "calib/calib_line.h"
#include "link/bms_units.h"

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

// What the calibration, current and resistance entries may hold: whole
// numbers whose value reaches the BMS unchanged (the registers are 16 bits;
// the currents travel in 10 mA).
struct EntryRange {
  int64_t min;
  int64_t max;
};
constexpr EntryRange kCellEntryRange{0, 65535};             // mV
constexpr EntryRange kCurrentEntryRange{0, 655359};         // mA
constexpr EntryRange kResistanceEntryRange{-32768, 32767};  // 0.1 mOhm

// A whole number (blanks around it allowed, an optional sign) within
// `range`; nullopt for anything else, the empty text included.
std::optional<int64_t> ParseEntryNumber(std::string_view text, EntryRange range);

// True when a temperature in 0.1 °C fits the BMS's 16-bit 0.1 K register.
bool TemperatureFitsRegister(int32_t tenths);

enum class CurrentRefusal {
  kNone,
  kZeroCurrent,  // the calibration value is too small to calibrate with
  kDischarging,  // charge calibration while the pack discharges
  kCharging,     // discharge calibration while the pack charges
};

// Charge calibration needs at least 100 mA and a live current that is not
// negative.
CurrentRefusal CheckChargeCalibration(uint32_t chargeMa, int liveCurrentMa);
// Discharge calibration needs a value other than 0 and a live current of at
// most 100 mA.
CurrentRefusal CheckDischargeCalibration(uint32_t dischargeMa, int liveCurrentMa);

// The message for a refusal other than kNone.
CalibMessage RefusalMessage(CurrentRefusal refusal, uint8_t lang);
