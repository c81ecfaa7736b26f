#include "agent/pack_reading.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "link/bms_units.h"

int ShownCells(const PackStatus& status) {
  return std::min<int>({status.cellCount, status.cellVoltageCount, kMaxCells});
}

int ShownSensors(const PackStatus& status) { return std::min<int>(status.ntcCount, kMaxSensors); }

double PackVolts(const PackStatus& status) { return status.totalVoltage * 0.01; }

double PackAmps(const PackStatus& status) { return SignedCurrent(status.current) * 0.01; }

double PackWatts(const PackStatus& status) { return PackVolts(status) * PackAmps(status); }

double CellVolts(const PackStatus& status, int cell) { return status.cellVoltage[cell] * 0.001; }

double SensorCelsius(const PackStatus& status, int sensor) { return CelsiusTenths(status.ntcTemp[sensor]) * 0.1; }

namespace {
// clang-format off
constexpr const char* kProtection[kProtectionBits][2] = {
    {"cell_overvoltage",      "Cell over-voltage protection"},
    {"cell_undervoltage",     "Cell under-voltage protection"},
    {"pack_overvoltage",      "Pack over-voltage protection"},
    {"pack_undervoltage",     "Pack under-voltage protection"},
    {"charge_overtemp",       "Charge over-temperature protection"},
    {"charge_undertemp",      "Charge under-temperature protection"},
    {"discharge_overtemp",    "Discharge over-temperature protection"},
    {"discharge_undertemp",   "Discharge under-temperature protection"},
    {"charge_overcurrent",    "Charge over-current protection"},
    {"discharge_overcurrent", "Discharge over-current protection"},
    {"short_circuit",         "Short-circuit protection"},
    {"afe_error",             "Front-end chip error"},
    {"board_locked",          "Protection board locked"},
    {"charge_mos_damaged",    "Charge MOS damaged"},
    {"discharge_mos_damaged", "Discharge MOS damaged"},
    {"fet_overtemp",          "FET over-temperature"},
};
// clang-format on
}  // namespace

const char* ProtectionKey(int bit) { return kProtection[bit & 15][0]; }
const char* ProtectionTitle(int bit) { return kProtection[bit & 15][1]; }

CellRange CellRangeOf(const PackStatus& status) {
  const int cells = ShownCells(status);
  if (cells == 0) return {};
  const auto [low, high] = std::minmax_element(status.cellVoltage, status.cellVoltage + cells);
  return {*low, *high};
}

std::string JsonNumber(double value, int decimals) {
  if (!std::isfinite(value)) return "null";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  // "-0.000": a small negative value rounded to zero is shown as zero.
  const std::string_view shown(text);
  if (shown.starts_with('-') && shown.find_first_not_of("-0.") == std::string_view::npos) return std::string(text + 1);
  return text;
}
