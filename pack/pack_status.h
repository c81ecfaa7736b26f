#pragma once
// The live state of the pack in raw BMS units, decoded from the live
// registers 0x03 (basic information), 0x04 (cell voltages), 0x05 (hardware
// text) and 0x06 (BMS clock).  A field that a reply does not carry keeps
// the value of the last reply that carried it.
#include <cstdint>
#include <span>
#include <string>

constexpr int kMaxCells = 32;
constexpr int kMaxSensors = 8;
constexpr int kMaxHardwareText = 31;
constexpr int kMaxClockBytes = 16;

struct PackStatus {
  uint16_t cellVoltage[kMaxCells] = {};  // mV, cell 1 first
  uint16_t ntcTemp[kMaxSensors] = {};    // 0.1 K
  uint8_t cellCount = 0;                 // at most kMaxCells
  uint8_t ntcCount = 0;                  // at most kMaxSensors
  int totalVoltage = 0;                  // 10 mV
  int current = 0;                       // raw 16-bit, 10 mA; bit 15 set = negative (discharging)
  int remainCap = 0;                     // 10 mAh
  int nominalCap = 0;                    // 10 mAh
  int fullChargeRemainCap = 0;           // 10 mAh
  int fullChargeCap = 0;                 // 10 mAh
  uint8_t rsoc = 0;                      // %
  int cycleCount = 0;
  uint16_t softwareVersion = 0;
  uint16_t productionDate = 0;  // (year-2000) << 9 | month << 5 | day
  uint16_t protectStatus = 0;
  uint16_t extraPercent = 0;
  uint16_t balanceCurrent = 0;  // mA
  uint32_t balanceStatus = 0;   // bit i = cell i+1 balancing
  uint8_t fetStatus = 0;        // bit 0 charge FET on, bit 1 discharge FET on
  struct HardwareInfo {
    uint8_t length = 0;
    uint8_t bytes[kMaxHardwareText] = {};
    bool operator==(const HardwareInfo&) const = default;
  } hardwareInfo;
  struct RtcData {
    uint8_t length = 0;
    uint8_t bytes[kMaxClockBytes] = {};
    bool operator==(const RtcData&) const = default;
  } rtcData;
  // How many entries of cellVoltage the last 0x04 reply filled (it may
  // differ from cellCount).
  uint8_t cellVoltageCount = 0;

  bool operator==(const PackStatus&) const = default;
};

// Decoders, one per live register; `data` is the reply's data bytes (what
// ReadBlock stores after its count byte).  What does not fit the record
// (cells past 32, sensors past 8, text past 31 bytes, clock past 16 bytes)
// is dropped.  DecodeBasicInfo refuses (false, record unchanged) a reply too
// short for its fixed fields and sensors.
bool DecodeBasicInfo(PackStatus& status, std::span<const uint8_t> data);
void DecodeCellVoltages(PackStatus& status, std::span<const uint8_t> data);
void DecodeHardwareInfo(PackStatus& status, std::span<const uint8_t> data);
void DecodeClock(PackStatus& status, std::span<const uint8_t> data);

// Conversions for display and logging; the record keeps raw units.

// The raw current as a signed number of 10 mA (negative = discharging).
int SignedCurrent(int rawCurrent);
// "%0.2f" volts of a pack voltage in 10 mV.
std::string PackVoltageText(int totalVoltage);
// "%0.2f" amperes of a raw current.
std::string CurrentText(int rawCurrent);
// "%0.3f" volts of a cell voltage in mV.
std::string CellVoltageText(int millivolts);
// "%0.1f" degrees Celsius of a temperature in 0.1 K.
std::string TemperatureText(uint16_t ntcTemp);
// A capacity field (10 mAh) in mAh.
inline int CapacityMah(int field) { return field * 10; }
// The full-charge capacity in mAh, or the nominal one when the BMS reports 0.
int FullChargeCapMah(const PackStatus& status);
// "%d-%02d-%02d" of the packed production date.
std::string ProductionDateText(uint16_t productionDate);
// "%02X" of the software version byte.
std::string VersionText(uint16_t softwareVersion);
// The hardware text in UTF-8 (the BMS sends GBK); it ends at a NUL byte.
std::string HardwareText(const PackStatus& status);
// The BMS clock: "20YY-MM-DD" and "hh:mm:ss" from its BCD bytes.
std::string ClockDateText(const PackStatus& status);
std::string ClockTimeText(const PackStatus& status);
