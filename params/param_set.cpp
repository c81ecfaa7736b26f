#include "params/param_set.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace {

constexpr ParamField Word(const char* name, uint8_t reg, int32_t ParamSet::*member) {
  return {name, reg, FieldKind::kWord, member, nullptr, nullptr};
}
constexpr ParamField High(const char* name, uint8_t reg, uint16_t ParamSet::*member) {
  return {name, reg, FieldKind::kHighByte, nullptr, member, nullptr};
}
constexpr ParamField Low(const char* name, uint8_t reg, uint16_t ParamSet::*member) {
  return {name, reg, FieldKind::kLowByte, nullptr, member, nullptr};
}
constexpr ParamField Text(const char* name, uint8_t reg, std::string ParamSet::*member) {
  return {name, reg, FieldKind::kText, nullptr, nullptr, member};
}

#define PARAM_WORD(name, reg) Word(#name, reg, &ParamSet::name)
#define PARAM_HIGH(name, reg) High(#name, reg, &ParamSet::name)
#define PARAM_LOW(name, reg) Low(#name, reg, &ParamSet::name)
#define PARAM_TEXT(name, reg) Text(#name, reg, &ParamSet::name)

// clang-format off
const ParamField kFields[] = {
    PARAM_WORD(DesignCapacity, 0x10),      PARAM_WORD(CycleCapacity, 0x11),
    PARAM_WORD(FullChargeVol, 0x12),       PARAM_WORD(ChargeEndVol, 0x13),
    PARAM_WORD(DischargingRate, 0x14),     PARAM_WORD(ManufactureDate, 0x15),
    PARAM_WORD(SerialNumber, 0x16),        PARAM_WORD(CycleCount, 0x17),
    PARAM_WORD(ChgOverTemp, 0x18),         PARAM_WORD(ChgOTRelease, 0x19),
    PARAM_WORD(ChgLowTemp, 0x1A),          PARAM_WORD(ChgUTRelease, 0x1B),
    PARAM_WORD(DisOverTemp, 0x1C),         PARAM_WORD(DsgOTRelease, 0x1D),
    PARAM_WORD(DisLowTemp, 0x1E),          PARAM_WORD(DsgUTRelease, 0x1F),
    PARAM_WORD(PackOverVoltage, 0x20),     PARAM_WORD(PackOVRelease, 0x21),
    PARAM_WORD(PackUnderVoltage, 0x22),    PARAM_WORD(PackUVRelease, 0x23),
    PARAM_WORD(CellOverVoltage, 0x24),     PARAM_WORD(CellOVRelease, 0x25),
    PARAM_WORD(CellUnderVoltage, 0x26),    PARAM_WORD(CellUVRelease, 0x27),
    PARAM_WORD(OverChargeCurrent, 0x28),   PARAM_WORD(OverDisCurrent, 0x29),
    PARAM_WORD(BalanceStartVoltage, 0x2A), PARAM_WORD(BalanceWindow, 0x2B),
    PARAM_WORD(HardCellOverVoltage, 0x36), PARAM_WORD(HardCellUnderVoltage, 0x37),
    PARAM_HIGH(HardChgOverCurrent, 0x38),  PARAM_LOW(HardDsgOverCurrent, 0x38),
    PARAM_HIGH(HardTime, 0x39),            PARAM_LOW(SCReleaseTime, 0x39),
    PARAM_HIGH(ChgUTDelay, 0x3A),          PARAM_LOW(ChgOTDelay, 0x3A),
    PARAM_HIGH(DsgUTDelay, 0x3B),          PARAM_LOW(DsgOTDelay, 0x3B),
    PARAM_HIGH(PackUVDelay, 0x3C),         PARAM_LOW(PackOVDelay, 0x3C),
    PARAM_HIGH(CellUVDelay, 0x3D),         PARAM_LOW(CellOVDelay, 0x3D),
    PARAM_HIGH(ChgOCDelay, 0x3E),          PARAM_LOW(ChgOCRDelay, 0x3E),
    PARAM_HIGH(DsgOCDelay, 0x3F),          PARAM_LOW(DsgOCRDelay, 0x3F),
    PARAM_WORD(SenseResistor, 0x2C),       PARAM_WORD(BatteryConfig, 0x2D),
    PARAM_WORD(NtcConfig, 0x2E),           PARAM_WORD(PackNum, 0x2F),
    PARAM_WORD(fet_ctrl_time_set, 0x30),   PARAM_WORD(led_disp_time_set, 0x31),
    PARAM_WORD(VoltageCap80, 0x32),        PARAM_WORD(VoltageCap60, 0x33),
    PARAM_WORD(VoltageCap40, 0x34),        PARAM_WORD(VoltageCap20, 0x35),
    PARAM_WORD(VoltageCap100, 0x47),       PARAM_WORD(VoltageCap90, 0x42),
    PARAM_WORD(VoltageCap70, 0x43),        PARAM_WORD(VoltageCap50, 0x44),
    PARAM_WORD(VoltageCap30, 0x45),        PARAM_WORD(VoltageCap10, 0x46),
    PARAM_WORD(BalanceCurrent, 0x48),      PARAM_WORD(GPS_VOL, 0x40),
    PARAM_WORD(GPS_TIME, 0x41),            PARAM_TEXT(ManufacturerName, 0xA0),
    PARAM_TEXT(DeviceName, 0xA1),          PARAM_TEXT(BarCode, 0xA2),
};
// clang-format on

#undef PARAM_WORD
#undef PARAM_HIGH
#undef PARAM_LOW
#undef PARAM_TEXT

// The word field of a register, or the hi and lo byte fields sharing it.
struct RegisterFields {
  const ParamField* word = nullptr;
  const ParamField* high = nullptr;
  const ParamField* low = nullptr;
};

RegisterFields FieldsOfRegister(uint8_t reg) {
  RegisterFields found;
  for (const ParamField& f : kFields) {
    if (f.reg != reg) continue;
    if (f.kind == FieldKind::kWord) found.word = &f;
    if (f.kind == FieldKind::kHighByte) found.high = &f;
    if (f.kind == FieldKind::kLowByte) found.low = &f;
  }
  return found;
}

int32_t SaturateToInt32(int64_t value) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

std::vector<std::string> NumberTexts(int first, int last) {
  std::vector<std::string> texts;
  for (int i = first; i <= last; ++i) texts.push_back(std::to_string(i));
  return texts;
}

// ----- hardware list tables -------------------------------------------------

struct AfeTables {
  std::vector<int> scThresholdMv, scDelayUs, ocThresholdMv, ocDelayMs;
  std::vector<int> ovDelay, uvDelay;  // hardware over- and under-voltage delays
  bool delaysInTenths = false;        // the voltage delays are tenths of a second
};

std::vector<int> Steps(int first, int step, int count) {
  std::vector<int> values;
  for (int i = 0; i < count; ++i) values.push_back(first + step * i);
  return values;
}

// 62.5 x k truncated (k = 1..16) and 31.25 + 62.5 x k truncated (k = 0..15),
// in exact integer arithmetic.
std::vector<int> Sixteenths(int offsetQuarters, int firstK) {
  std::vector<int> values;
  for (int k = firstK; k < firstK + 16; ++k) values.push_back((offsetQuarters + 250 * k) / 4);
  return values;
}

const AfeTables& TablesFor(uint8_t afe) {
  // clang-format off
  static const AfeTables kTables[kAfeTypeCount] = {
      // 0: AFE_TI_BQ76XX
      {{22, 33, 44, 56, 67, 78, 89, 100},
       {70, 100, 200, 400},
       {8, 11, 14, 17, 19, 22, 25, 28, 31, 33, 36, 39, 42, 44, 47, 50},
       {8, 20, 40, 80, 160, 320, 640, 1280},
       {1, 2, 4, 8},
       {1, 4, 8, 16},
       false},
      // 1
      {Steps(20, 20, 16), Sixteenths(0, 1), Steps(5, 10, 16), {500, 1000, 1500, 2000, 2500},
       {1, 2, 4, 8}, {1, 4, 8, 16}, false},
      // 2
      {Steps(20, 40, 16), Sixteenths(125, 0), Steps(10, 20, 16), Steps(10, 20, 16),
       {2, 4, 6, 8, 15, 30, 45, 60}, {2, 4, 6, 8, 15, 30, 45, 60}, true},
      // 3
      {{50, 80, 110, 140, 170, 200, 230, 260, 290, 320, 350, 400, 500, 600, 800, 1000},
       Steps(0, 64, 16),
       {20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 160, 180, 200},
       {50, 100, 200, 400, 600, 800, 1000, 2000, 4000, 6000, 8000, 10000, 15000, 20000, 30000,
        40000},
       {1, 2, 3, 4, 6, 8, 10, 20, 30, 40, 60, 80, 100, 200, 300, 400},
       {1, 2, 3, 4, 6, 8, 10, 20, 30, 40, 60, 80, 100, 200, 300, 400},
       true},
      // 4
      {{100, 200, 300, 400}, {50, 100, 300, 500}, {20, 30, 40, 50}, {50, 100, 200, 400},
       {1, 2, 4, 8, 16, 32, 64, 128}, {1, 2, 4, 8, 16, 32, 64, 128}, true},
      // 5
      {{19, 30, 41, 53, 64, 75, 87, 98, 110, 120, 132, 143, 155, 166, 177, 190},
       {560, 800, 1600, 3200},
       {4, 10, 16, 21, 28, 33, 38, 44, 50, 55, 61, 67, 73, 78, 84, 90},
       {32, 80, 160, 320, 640, 1280, 2560, 5120},
       {},
       {},
       false},
  };
  // clang-format on
  static const AfeTables kNone{};
  return afe < kAfeTypeCount ? kTables[afe] : kNone;
}

std::vector<std::string> Amperes(const std::vector<int>& millivolts, int32_t senseResistor) {
  // The division is unsigned, as the lists have always been built.
  const uint32_t r = static_cast<uint32_t>(senseResistor);
  std::vector<std::string> texts;
  for (int mv : millivolts) texts.push_back(std::to_string(static_cast<uint32_t>(mv * 10) / r));
  return texts;
}

std::vector<std::string> Plain(const std::vector<int>& values) {
  std::vector<std::string> texts;
  for (int v : values) texts.push_back(std::to_string(v));
  return texts;
}

std::vector<std::string> Tenths(const std::vector<int>& values) {
  std::vector<std::string> texts;
  for (int v : values) texts.push_back(FormatTenths(v));
  return texts;
}

}  // namespace

// ----- field table ------------------------------------------------------------

int64_t ParamField::Number(const ParamSet& set) const {
  if (word) return set.*word;
  if (byte) return set.*byte;
  return 0;
}

void ParamField::SetNumber(ParamSet& set, int64_t value) const {
  if (word) set.*word = static_cast<int32_t>(value);
  if (byte) set.*byte = static_cast<uint16_t>(value);
}

std::span<const ParamField> ParamFields() { return kFields; }

const ParamField* FindParamField(std::string_view name) {
  for (const ParamField& f : kFields)
    if (name == f.name) return &f;
  return nullptr;
}

uint16_t RegisterWord(const ParamSet& set, uint8_t reg) {
  RegisterFields fields = FieldsOfRegister(reg);
  if (fields.word) return static_cast<uint16_t>(fields.word->Number(set));
  uint16_t value = 0;
  if (fields.high) value |= static_cast<uint16_t>((fields.high->Number(set) & 0xFF) << 8);
  if (fields.low) value |= static_cast<uint16_t>(fields.low->Number(set) & 0xFF);
  return value;
}

void StoreRegisterWord(ParamSet& set, uint8_t reg, uint16_t value) {
  RegisterFields fields = FieldsOfRegister(reg);
  if (fields.word) fields.word->SetNumber(set, value);
  if (fields.high) fields.high->SetNumber(set, (value >> 8) & 0xFF);
  if (fields.low) fields.low->SetNumber(set, value & 0xFF);
}

// ----- texts and counters -------------------------------------------------------

std::string CutText(std::string_view text) { return std::string(text.substr(0, std::min(text.size(), kParamTextMax))); }

std::vector<uint8_t> TextPayload(std::string_view text) {
  const std::string cut = CutText(text);
  std::vector<uint8_t> payload;
  payload.reserve(cut.size() + 1);
  payload.push_back(static_cast<uint8_t>(cut.size()));
  payload.insert(payload.end(), cut.begin(), cut.end());
  return payload;
}

std::string TextFromPayload(std::span<const uint8_t> payload) {
  if (payload.empty()) return {};
  const size_t n = std::min({static_cast<size_t>(payload[0]), payload.size() - 1, kParamTextMax});
  return std::string(payload.begin() + 1, payload.begin() + 1 + static_cast<std::ptrdiff_t>(n));
}

void CountersFromPayload(std::span<const uint8_t> payload, std::array<int32_t, kProtectionCounters>& counters) {
  const size_t count = std::min(payload.size() / 2, kProtectionCounters);
  for (size_t i = 0; i < count; ++i) counters[i] = payload[2 * i] * 256 + payload[2 * i + 1];
}

// ----- page units -------------------------------------------------------------------

int32_t ParseTenths(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t tenths = 0;
  bool digits = false;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    digits = true;
    tenths = std::min<int64_t>(tenths * 10 + (text[i] - '0'), int64_t{1} << 40);
  }
  tenths *= 10;
  // One digit after the point counts; further digits are dropped.
  if (i < text.size() && text[i] == '.' && i + 1 < text.size() &&
      std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
    digits = true;
    tenths += text[i + 1] - '0';
  }
  if (!digits) return 0;
  return SaturateToInt32(negative ? -tenths : tenths);
}

std::string FormatTenths(int64_t tenths) {
  const uint64_t magnitude = tenths < 0 ? 0 - static_cast<uint64_t>(tenths) : tenths;
  return (tenths < 0 ? "-" : "") + std::to_string(magnitude / 10) + "." + std::to_string(magnitude % 10);
}

int32_t SenseResistorFromText(std::string_view text) {
  const int32_t r = ParseTenths(text);
  return r == 0 ? 1 : r;
}

int32_t PackManufactureDate(const DateParts& date) { return (date.year - 2000) * 512 + date.month * 32 + date.day; }

DateParts UnpackManufactureDate(int64_t r) {
  return {static_cast<int>(((r >> 9) & 0x7F) + 2000), static_cast<int>((r >> 5) & 0x0F), static_cast<int>(r & 0x1F)};
}

int PackNumPosition(int64_t packNum) {
  return packNum >= kPackNumFirst && packNum <= kPackNumLast ? static_cast<int>(packNum - kPackNumFirst) : -1;
}

std::vector<std::string> PackNumList() { return NumberTexts(kPackNumFirst, kPackNumLast); }
std::vector<std::string> ScReleaseList() { return NumberTexts(0, 199); }

// ----- hardware protection ----------------------------------------------------------

HardwareBytes PackHardwareBytes(uint8_t afe, const HardwarePositions& p) {
  HardwareBytes b;
  if (afe == 0) {
    // The bq769x0 PROTECT1..3 layout; bit 7 of PROTECT1 is RSNS.
    b.chgOverCurrent = static_cast<uint16_t>((p.doubled ? 0x80 : 0) | (p.scDelay & 0x3) << 3 | (p.scThreshold & 0x7));
    b.dsgOverCurrent = static_cast<uint16_t>((p.ocDelay & 0x7) << 4 | (p.ocThreshold & 0xF));
    b.time = static_cast<uint16_t>((p.uvDelay & 0x3) << 6 | (p.ovDelay & 0x3) << 4);
    return b;
  }
  auto nibbles = [](int upper, int lower) { return static_cast<uint16_t>((upper & 0xF) << 4 | (lower & 0xF)); };
  b.chgOverCurrent = nibbles(p.ocThreshold, p.ocDelay);
  b.dsgOverCurrent = nibbles(p.scThreshold, p.scDelay);
  b.time = nibbles(p.ovDelay, p.uvDelay);
  return b;
}

HardwarePositions UnpackHardwareBytes(uint8_t afe, const HardwareBytes& bytes) {
  const int chg = bytes.chgOverCurrent & 0xFF;
  const int dsg = bytes.dsgOverCurrent & 0xFF;
  const int time = bytes.time & 0xFF;
  HardwarePositions p;
  if (afe == 0) {
    p.doubled = (chg & 0x80) != 0;
    p.scDelay = (chg >> 3) & 0x3;
    p.scThreshold = chg & 0x7;
    p.ocDelay = (dsg >> 4) & 0x7;
    p.ocThreshold = dsg & 0xF;
    p.uvDelay = (time >> 6) & 0x3;
    p.ovDelay = (time >> 4) & 0x3;
    return p;
  }
  p.ocThreshold = chg >> 4;
  p.ocDelay = chg & 0xF;
  p.scThreshold = dsg >> 4;
  p.scDelay = dsg & 0xF;
  p.ovDelay = time >> 4;
  p.uvDelay = time & 0xF;
  return p;
}

HardwareBytes HardwareBytesOf(const ParamSet& set) {
  return {set.HardChgOverCurrent, set.HardDsgOverCurrent, set.HardTime};
}

void StoreHardwareBytes(ParamSet& set, const HardwareBytes& bytes) {
  set.HardChgOverCurrent = bytes.chgOverCurrent;
  set.HardDsgOverCurrent = bytes.dsgOverCurrent;
  set.HardTime = bytes.time;
}

HardwareLists BuildHardwareLists(uint8_t afe, int32_t senseResistor) {
  if (senseResistor == 0) return {};
  const AfeTables& t = TablesFor(afe);
  HardwareLists lists;
  lists.ocThreshold = Amperes(t.ocThresholdMv, senseResistor);
  lists.ocDelay = Plain(t.ocDelayMs);
  lists.scThreshold = Amperes(t.scThresholdMv, senseResistor);
  lists.scDelay = Plain(t.scDelayUs);
  lists.ovDelay = t.delaysInTenths ? Tenths(t.ovDelay) : Plain(t.ovDelay);
  lists.uvDelay = t.delaysInTenths ? Tenths(t.uvDelay) : Plain(t.uvDelay);
  return lists;
}

const char* AfeName(uint8_t afe) {
  static const char* const kNames[kAfeTypeCount] = {"AFE_TI_BQ76XX", "AFE_O2_3717", "AFE_NUVOTON",
                                                    "AFE_SH309",     "AFE_SH303",   "AFE_DC10XX"};
  return afe < kAfeTypeCount ? kNames[afe] : "?";
}

// ----- the page's starting values ------------------------------------------------------

ParamSet InitialParamSet(uint8_t afe, const DateParts& today) {
  ParamSet p;
  p.CellOverVoltage = 4250;
  p.CellOVRelease = 4150;
  p.CellOVDelay = 5;
  p.CellUnderVoltage = 2500;
  p.CellUVRelease = 2800;
  p.CellUVDelay = 5;
  p.PackOverVoltage = PageToTens(58000);
  p.PackOVRelease = PageToTens(55000);
  p.PackOVDelay = 5;
  p.PackUnderVoltage = PageToTens(43000);
  p.PackUVRelease = PageToTens(45000);
  p.PackUVDelay = 5;
  p.ChgOverTemp = CelsiusToKelvinTenths(65);
  p.ChgOTRelease = CelsiusToKelvinTenths(55);
  p.ChgOTDelay = 5;
  p.ChgLowTemp = CelsiusToKelvinTenths(-1);
  p.ChgUTRelease = CelsiusToKelvinTenths(5);
  p.ChgUTDelay = 5;
  p.DisOverTemp = CelsiusToKelvinTenths(70);
  p.DsgOTRelease = CelsiusToKelvinTenths(60);
  p.DsgOTDelay = 4;
  p.DisLowTemp = CelsiusToKelvinTenths(-10);
  p.DsgUTRelease = CelsiusToKelvinTenths(0);
  p.DsgUTDelay = 5;
  p.OverChargeCurrent = PageToTens(5000);
  p.ChgOCRDelay = 15;
  p.ChgOCDelay = 5;
  p.OverDisCurrent = MaToDischargeCurrent(10000);
  p.DsgOCRDelay = 32;
  p.DsgOCDelay = 5;
  HardwarePositions hw;
  hw.ocThreshold = 8;
  hw.ocDelay = 6;
  hw.scThreshold = 5;
  hw.scDelay = 3;
  hw.ovDelay = 3;
  hw.uvDelay = 2;
  const HardwareLists lists = BuildHardwareLists(afe, 25);
  hw.ocThreshold = ListSelection(hw.ocThreshold, lists.ocThreshold.size());
  hw.ocDelay = ListSelection(hw.ocDelay, lists.ocDelay.size());
  hw.scThreshold = ListSelection(hw.scThreshold, lists.scThreshold.size());
  hw.scDelay = ListSelection(hw.scDelay, lists.scDelay.size());
  hw.ovDelay = ListSelection(hw.ovDelay, lists.ovDelay.size());
  hw.uvDelay = ListSelection(hw.uvDelay, lists.uvDelay.size());
  StoreHardwareBytes(p, PackHardwareBytes(afe, hw));
  p.HardCellOverVoltage = 4300;
  p.HardCellUnderVoltage = 2500;
  p.SCReleaseTime = 5;
  p.BatteryConfig = 1 << 1;  // LOAD_EN
  p.NtcConfig = 0;
  p.BalanceStartVoltage = 3600;
  p.BalanceWindow = 50;
  p.BalanceCurrent = 0;
  p.GPS_VOL = 2300;
  p.GPS_TIME = 10;
  p.SenseResistor = 25;
  p.PackNum = PackNumFromPosition(12);
  p.CycleCount = 0;
  p.SerialNumber = 0;
  p.ManufacturerName = "VESK BMS";
  p.ManufactureDate = PackManufactureDate(today);
  p.DesignCapacity = PageToTens(10000);
  p.CycleCapacity = PageToTens(8000);
  p.FullChargeVol = 4150;
  p.ChargeEndVol = 3000;
  p.DischargingRate = ParseTenths("0.1");
  p.VoltageCap100 = 4100;
  p.VoltageCap90 = 4050;
  p.VoltageCap80 = 3950;
  p.VoltageCap70 = 3850;
  p.VoltageCap60 = 3750;
  p.VoltageCap50 = 3680;
  p.VoltageCap40 = 3580;
  p.VoltageCap30 = 3500;
  p.VoltageCap20 = 3400;
  p.VoltageCap10 = 3300;
  p.fet_ctrl_time_set = 30;
  p.led_disp_time_set = 10;
  return p;
}

bool ParamField::Optional() const { return reg >= kFirstOptionalRegister && reg <= kLastOptionalRegister; }
