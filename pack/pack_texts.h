#pragma once
// The labels of the live pack values in the three languages, shared by the
// pack page, `bmsctl status`/`monitor` and the unattended agent so that a
// value carries the same name wherever it is shown.
#include <cstdint>

enum class PackLabel : uint8_t {
  kTotalVoltage,
  kCurrent,
  kAvgCell,
  kMaxCell,
  kMinCell,
  kDiffVoltage,
  kCycleCount,
  kNominalCap,
  kRemainCap,
  kFullChargeCap,
  kSoftwareVersion,
  kProductionDate,
  kHardwareInfo,
  kChargeFet,
  kDischargeFet,
  kProtection,
  kTemperatures,
  kBalanceCurrent,
  kCellNumber,
  kCellVoltage,
  kBalancing,
  kClock,
  kCount
};

// The label followed by its colon where the page shows one ("总电压:").
const char* PackLabelText(PackLabel label, uint8_t lang);
// The name of protection bit 0..15 of the status word, without a colon
// ("单体过压保护", "CELL OVP"); an empty text for any other bit.
const char* ProtectionName(int bit, uint8_t lang);
