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

struct PackStatus {
  uint16_t cellVoltage[kMaxCells] = {};  // mV, cell 1 first
  uint16_t ntcTemp[kMaxSensors] = {};    // 0.1 K
  uint8_t cellCount = 0;
  uint8_t ntcCount = 0;
  int totalVoltage = 0;         // 10 mV
  int current = 0;              // raw 16-bit, 10 mA; bit 15 set = negative (discharging)
  int remainCap = 0;            // 10 mAh
  int nominalCap = 0;           // 10 mAh
  int fullChargeRemainCap = 0;  // 10 mAh
  int fullChargeCap = 0;        // 10 mAh
  uint8_t rsoc = 0;             // %
  int cycleCount = 0;
  uint16_t softwareVersion = 0;
  uint16_t productionDate = 0;  // (year-2000) << 9 | month << 5 | day
  uint16_t protectStatus = 0;
  uint16_t extraPercent = 0;
  uint16_t balanceCurrent = 0;  // mA
  uint32_t balanceStatus = 0;   // bit i = cell i+1 balancing
  uint8_t fetStatus = 0;        // bit 0 charge FET on, bit 1 discharge FET on
  struct {
    uint8_t length = 0;
    uint8_t bytes[31] = {};
  } hardwareInfo;
  struct {
    uint8_t length = 0;
    uint8_t bytes[16] = {};
  } rtcData;
};

// Decoders, one per live register; `data` is the reply's data bytes (what
// ReadBlock stores after its count byte).  DecodeBasicInfo refuses (false,
// record unchanged) a reply too short for its fixed fields and sensors.
bool DecodeBasicInfo(PackStatus& status, std::span<const uint8_t> data);
void DecodeCellVoltages(PackStatus& status, std::span<const uint8_t> data);
void DecodeHardwareInfo(PackStatus& status, std::span<const uint8_t> data);
void DecodeClock(PackStatus& status, std::span<const uint8_t> data);
