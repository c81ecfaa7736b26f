#pragma once
// The BMS's configurable registers in register units, the table that ties
// each field to its register, and the pure conversions between register
// units, the wire and the units the parameter page shows.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/afe_type.h"
#include "base/lang.h"
#include "link/bms_units.h"

constexpr size_t kParamTextMax = 31;        // characters of an identity text
constexpr size_t kProtectionCounters = 12;  // counters of register 0xAA

// Field names are the keys of the parameter file.  Word fields hold the whole
// register value; the byte fields share registers 0x38..0x3F two by two.
// Texts hold GBK bytes, at most kParamTextMax of them.
struct ParamSet {
  // clang-format off
  int32_t DesignCapacity = 0;    // 0x10, 10 mAh
  int32_t CycleCapacity = 0;     // 0x11, 10 mAh
  int32_t FullChargeVol = 0;     // 0x12, mV
  int32_t ChargeEndVol = 0;      // 0x13, mV
  int32_t DischargingRate = 0;   // 0x14, 0.1 %
  int32_t ManufactureDate = 0;   // 0x15, packed date
  int32_t SerialNumber = 0;      // 0x16
  int32_t CycleCount = 0;        // 0x17
  int32_t ChgOverTemp = 0;       // 0x18, 0.1 K
  int32_t ChgOTRelease = 0;      // 0x19
  int32_t ChgLowTemp = 0;        // 0x1A
  int32_t ChgUTRelease = 0;      // 0x1B
  int32_t DisOverTemp = 0;       // 0x1C
  int32_t DsgOTRelease = 0;      // 0x1D
  int32_t DisLowTemp = 0;        // 0x1E
  int32_t DsgUTRelease = 0;      // 0x1F
  int32_t PackOverVoltage = 0;   // 0x20, 10 mV
  int32_t PackOVRelease = 0;     // 0x21
  int32_t PackUnderVoltage = 0;  // 0x22
  int32_t PackUVRelease = 0;     // 0x23
  int32_t CellOverVoltage = 0;   // 0x24, mV
  int32_t CellOVRelease = 0;     // 0x25
  int32_t CellUnderVoltage = 0;  // 0x26
  int32_t CellUVRelease = 0;     // 0x27
  int32_t OverChargeCurrent = 0;  // 0x28, 10 mA
  int32_t OverDisCurrent = 0;     // 0x29, 65536 - 10 mA
  int32_t BalanceStartVoltage = 0;  // 0x2A, mV
  int32_t BalanceWindow = 0;        // 0x2B, mV
  int32_t HardCellOverVoltage = 0;   // 0x36, mV
  int32_t HardCellUnderVoltage = 0;  // 0x37, mV
  uint16_t HardChgOverCurrent = 0;  // 0x38 hi, hardware protection byte 1
  uint16_t HardDsgOverCurrent = 0;  // 0x38 lo, hardware protection byte 2
  uint16_t HardTime = 0;            // 0x39 hi, hardware delay byte
  uint16_t SCReleaseTime = 0;       // 0x39 lo, s
  uint16_t ChgUTDelay = 0;          // 0x3A hi, s
  uint16_t ChgOTDelay = 0;          // 0x3A lo
  uint16_t DsgUTDelay = 0;          // 0x3B hi
  uint16_t DsgOTDelay = 0;          // 0x3B lo
  uint16_t PackUVDelay = 0;         // 0x3C hi
  uint16_t PackOVDelay = 0;         // 0x3C lo
  uint16_t CellUVDelay = 0;         // 0x3D hi
  uint16_t CellOVDelay = 0;         // 0x3D lo
  uint16_t ChgOCDelay = 0;          // 0x3E hi
  uint16_t ChgOCRDelay = 0;         // 0x3E lo
  uint16_t DsgOCDelay = 0;          // 0x3F hi
  uint16_t DsgOCRDelay = 0;         // 0x3F lo
  int32_t SenseResistor = 0;        // 0x2C, 0.1 mOhm
  int32_t BatteryConfig = 0;        // 0x2D, function bits
  int32_t NtcConfig = 0;            // 0x2E, NTC enable bits
  int32_t PackNum = 0;              // 0x2F, cells in series
  int32_t fet_ctrl_time_set = 0;    // 0x30, s
  int32_t led_disp_time_set = 0;    // 0x31, s
  int32_t VoltageCap80 = 0;         // 0x32, mV
  int32_t VoltageCap60 = 0;         // 0x33
  int32_t VoltageCap40 = 0;         // 0x34
  int32_t VoltageCap20 = 0;         // 0x35
  int32_t VoltageCap100 = 0;        // 0x47
  int32_t VoltageCap90 = 0;         // 0x42
  int32_t VoltageCap70 = 0;         // 0x43
  int32_t VoltageCap50 = 0;         // 0x44
  int32_t VoltageCap30 = 0;         // 0x45
  int32_t VoltageCap10 = 0;         // 0x46
  int32_t BalanceCurrent = 0;       // 0x48, mA
  int32_t GPS_VOL = 0;              // 0x40, mV
  int32_t GPS_TIME = 0;             // 0x41, s
  std::string ManufacturerName;     // 0xA0
  std::string DeviceName;           // 0xA1
  std::string BarCode;              // 0xA2
  std::array<int32_t, kProtectionCounters> ProtectionCounts{};  // 0xAA, read only
  int32_t FactoryFlag = 0;          // exit with 0x2829 instead of 0x2828 after a write
  // clang-format on

  bool operator==(const ParamSet&) const = default;
};

// ---------------------------------------------------------------------------
// The field table: every field that lives in a register, in declaration order.

enum class FieldKind : uint8_t {
  kWord,      // the whole 16-bit register
  kHighByte,  // the high byte of a shared register (0x38..0x3F)
  kLowByte,   // the low byte of a shared register
  kText,      // a byte block: length, then the characters
};

struct ParamField {
  const char* name;
  uint8_t reg;
  FieldKind kind;
  int32_t ParamSet::*word = nullptr;      // kWord
  uint16_t ParamSet::*byte = nullptr;     // kHighByte, kLowByte
  std::string ParamSet::*text = nullptr;  // kText

  bool IsText() const { return kind == FieldKind::kText; }
  // The numeric value of a word or byte field.
  int64_t Number(const ParamSet& set) const;
  void SetNumber(ParamSet& set, int64_t value) const;
  // A register that a BMS may lack (kFirstOptionalRegister..kLastOptionalRegister).
  bool Optional() const;
};

std::span<const ParamField> ParamFields();
// nullptr when no field has that name.
const ParamField* FindParamField(std::string_view name);

constexpr uint8_t kFirstMandatoryRegister = 0x10;
constexpr uint8_t kLastMandatoryRegister = 0x3F;
constexpr uint8_t kFirstOptionalRegister = 0x40;
constexpr uint8_t kLastOptionalRegister = 0x48;
constexpr uint8_t kGpsOffVoltageRegister = 0x40;
constexpr uint8_t kGpsOffDelayRegister = 0x41;
// 0x42..0x47: the voltage/capacity table.  A BMS that refuses its first
// register has none of the table nor the balance current after it.
constexpr uint8_t kCapacityTableRegister = 0x42;
constexpr uint8_t kBalanceCurrentRegister = 0x48;
constexpr uint8_t kManufacturerRegister = 0xA0;
constexpr uint8_t kDeviceNameRegister = 0xA1;
constexpr uint8_t kBarCodeRegister = 0xA2;
constexpr uint8_t kProtectionCountRegister = 0xAA;

// The word that a register 0x10..0x48 is written with: the low 16 bits of a
// word field, or (low byte of the hi field) x 256 + low byte of the lo field.
uint16_t RegisterWord(const ParamSet& set, uint8_t reg);
// Stores a word read from register 0x10..0x48 into its field(s).
void StoreRegisterWord(ParamSet& set, uint8_t reg, uint16_t value);

// ---------------------------------------------------------------------------
// Identity texts and protection counters on the wire.

// The block payload of a text: its length n (at most 31), then n bytes.
std::vector<uint8_t> TextPayload(std::string_view text);
// A text from a block payload: the min(n, L - 1, 31) bytes after the length
// byte n, L being the payload length.
std::string TextFromPayload(std::span<const uint8_t> payload);
// A text cut to its first 31 characters.
std::string CutText(std::string_view text);
// Fills counters from 16-bit big-endian counts; only as many as the payload
// holds (an odd last byte and counts beyond twelve are ignored).
void CountersFromPayload(std::span<const uint8_t> payload, std::array<int32_t, kProtectionCounters>& counters);

// ---------------------------------------------------------------------------
// Page units.  Register-to-page conversions widen to 64 bits so that any
// value a file can hold converts without overflow; divisions truncate
// towards zero.

// Tenths in a decimal text with at most one decimal counted ("2.35" -> 23,
// "7" -> 70, ".5" -> 5, "abc" -> 0).
int32_t ParseTenths(std::string_view text);
// Tenths as a text with one decimal ("%0.1f" of r x 0.1): 25 -> "2.5".
std::string FormatTenths(int64_t tenths);
// The sense resistance of a text in 0.1 mOhm; 0 is stored as 1.
int32_t SenseResistorFromText(std::string_view text);

// Capacities (10 mAh), pack voltages (10 mV) and the charge current (10 mA).
inline int64_t TensToPage(int64_t r) { return r * 10; }
inline int32_t PageToTens(int64_t value) { return static_cast<int32_t>(value / 10); }
// The discharge over-current: 65536 - mA / 10 in the register.
inline int64_t DischargeCurrentToMa(int64_t r) { return (65536 - r) * 10; }
inline int32_t MaToDischargeCurrent(int64_t ma) { return static_cast<int32_t>(65536 - ma / 10); }
inline int64_t KelvinTenthsToCelsius(int64_t r) { return CelsiusTenths(r) / 10; }
inline int32_t CelsiusToKelvinTenths(int64_t celsius) { return static_cast<int32_t>(KelvinTenths(celsius * 10)); }

struct DateParts {
  int year = 2000;
  int month = 1;
  int day = 1;
  bool operator==(const DateParts&) const = default;
};
// (year - 2000) x 512 + month x 32 + day.
int32_t PackManufactureDate(const DateParts& date);
DateParts UnpackManufactureDate(int64_t r);

// The cell-count list holds "3".."30": PackNum = position + 3.
constexpr int kPackNumFirst = 3;
constexpr int kPackNumLast = 30;
inline int32_t PackNumFromPosition(int position) { return position + kPackNumFirst; }
// The list position of a cell count, or -1 (no selection) outside 3..30.
int PackNumPosition(int64_t packNum);
std::vector<std::string> PackNumList();
// The short-circuit release list, "0".."199"; its position is SCReleaseTime.
std::vector<std::string> ScReleaseList();
// The position in a list of `size` items, or -1 when it lies beyond the list.
inline int ListSelection(int position, size_t size) {
  return position >= 0 && static_cast<size_t>(position) < size ? position : -1;
}

// Bits of BatteryConfig (captions of the page's check boxes, bit order).
constexpr std::array<const char*, 11> kBatteryConfigBits = {
    "SW_EN", "LOAD_EN", "BAL_EN", "CHG_BAL", "LED_EN", "LED_NUM", "RTC", "EDV_EN", "CHGLimit", "GPS_EN", "Buzzer_EN"};
constexpr int kNtcCount = 8;  // NtcConfig bit i enables sensor NTC(i + 1)
// Only the bits that have a check box survive the page.
inline int32_t BatteryConfigMask() { return (1 << kBatteryConfigBits.size()) - 1; }
inline int32_t NtcConfigMask() { return (1 << kNtcCount) - 1; }

// ---------------------------------------------------------------------------
// Hardware protection settings, packed by AfeType.

// Positions in the six hardware lists; -1 is no selection.
struct HardwarePositions {
  int ocThreshold = -1;  // over-current-2 threshold
  int ocDelay = -1;      // over-current-2 delay
  int scThreshold = -1;  // short-circuit threshold
  int scDelay = -1;      // short-circuit delay
  int ovDelay = -1;      // hardware over-voltage delay
  int uvDelay = -1;      // hardware under-voltage delay
  bool doubled = false;  // "OC2&&SC*2", AfeType 0 only
  bool operator==(const HardwarePositions&) const = default;
};

struct HardwareBytes {
  uint16_t chgOverCurrent = 0;  // HardChgOverCurrent
  uint16_t dsgOverCurrent = 0;  // HardDsgOverCurrent
  uint16_t time = 0;            // HardTime
  bool operator==(const HardwareBytes&) const = default;
};

// Each position is cut to the width of its field; -1 packs as all ones.
HardwareBytes PackHardwareBytes(uint8_t afe, const HardwarePositions& positions);
// Fields taken from the low byte of each; `doubled` only for AfeType 0.
HardwarePositions UnpackHardwareBytes(uint8_t afe, const HardwareBytes& bytes);
HardwareBytes HardwareBytesOf(const ParamSet& set);
void StoreHardwareBytes(ParamSet& set, const HardwareBytes& bytes);

// The texts of the six lists for an AFE family and a sense resistance R in
// 0.1 mOhm.  Thresholds (mV across the resistor) are listed as amperes,
// (t x 10) / R truncated; delays as they are.  All empty when R is 0.
struct HardwareLists {
  std::vector<std::string> ocThreshold;  // A
  std::vector<std::string> ocDelay;      // ms
  std::vector<std::string> scThreshold;  // A
  std::vector<std::string> scDelay;      // us
  std::vector<std::string> ovDelay;      // s
  std::vector<std::string> uvDelay;      // s
  bool operator==(const HardwareLists&) const = default;
};
HardwareLists BuildHardwareLists(uint8_t afe, int32_t senseResistor);

// "AFE_TI_BQ76XX" .. "AFE_DC10XX"; "?" beyond 5.
const char* AfeName(uint8_t afe);

// ---------------------------------------------------------------------------

// What the parameter page shows before any read or import, in register units.
ParamSet InitialParamSet(uint8_t afe, const DateParts& today);
