#include "pack/pack_status.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "link/bms_units.h"
#include "platform/gbk.h"

namespace {

constexpr size_t kFixedBasicBytes = 23;  // up to and including the sensor count

uint16_t Be16(std::span<const uint8_t> data, size_t offset) {
  return static_cast<uint16_t>(data[offset] << 8 | data[offset + 1]);
}

// The long reply forms carry full-charge values at `offset` of the extension.
void DecodeFullCharge(PackStatus& status, std::span<const uint8_t> ext, size_t offset) {
  status.fullChargeCap = Be16(ext, offset);
  status.fullChargeRemainCap = Be16(ext, offset + 2);
  status.balanceCurrent = Be16(ext, offset + 4);
}

// Copies what fits into `bytes`, zeroes the rest and returns the count kept.
template <size_t N>
uint8_t StoreBytes(uint8_t (&bytes)[N], std::span<const uint8_t> data) {
  const size_t count = std::min(data.size(), N);
  std::fill(std::begin(bytes), std::end(bytes), 0);
  std::copy_n(data.begin(), count, bytes);
  return static_cast<uint8_t>(count);
}

template <typename... Args>
std::string Format(const char* format, Args... args) {
  char text[64];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

}  // namespace

bool DecodeBasicInfo(PackStatus& status, std::span<const uint8_t> data) {
  if (data.size() < kFixedBasicBytes) return false;
  const size_t sensors = data[22];
  const size_t extOffset = kFixedBasicBytes + 2 * sensors;
  if (data.size() < extOffset) return false;

  status.totalVoltage = Be16(data, 0);
  status.current = Be16(data, 2);
  status.remainCap = Be16(data, 4);
  status.nominalCap = Be16(data, 6);
  status.cycleCount = Be16(data, 8);
  status.productionDate = Be16(data, 10);
  status.balanceStatus = static_cast<uint32_t>(Be16(data, 12)) | static_cast<uint32_t>(Be16(data, 14)) << 16;
  status.protectStatus = Be16(data, 16);
  status.softwareVersion = data[18];
  status.rsoc = data[19];
  status.fetStatus = data[20];
  status.cellCount = static_cast<uint8_t>(std::min<size_t>(data[21], kMaxCells));
  status.ntcCount = static_cast<uint8_t>(std::min<size_t>(sensors, kMaxSensors));
  for (size_t j = 0; j < status.ntcCount; ++j) status.ntcTemp[j] = Be16(data, kFixedBasicBytes + 2 * j);

  // The extension's meaning follows from the reply length alone.
  const auto ext = data.subspan(extOffset);
  const size_t extra = ext.size();
  if (extra == 1 || extra == 9) status.extraPercent = ext[0];
  if (extra == 6) {
    DecodeFullCharge(status, ext, 0);
  } else if (extra == 9) {
    DecodeFullCharge(status, ext, 3);
  } else {
    status.fullChargeCap = status.nominalCap;
    status.fullChargeRemainCap = status.remainCap;
  }
  return true;
}

void DecodeCellVoltages(PackStatus& status, std::span<const uint8_t> data) {
  const size_t count = std::min<size_t>(data.size() / 2, kMaxCells);
  if (count == 0) return;
  for (size_t i = 0; i < count; ++i) status.cellVoltage[i] = Be16(data, 2 * i);
  status.cellVoltageCount = static_cast<uint8_t>(count);
}

void DecodeHardwareInfo(PackStatus& status, std::span<const uint8_t> data) {
  status.hardwareInfo.length = StoreBytes(status.hardwareInfo.bytes, data);
}

void DecodeClock(PackStatus& status, std::span<const uint8_t> data) {
  status.rtcData.length = StoreBytes(status.rtcData.bytes, data);
}

int SignedCurrent(int rawCurrent) {
  const int raw = rawCurrent & 0xFFFF;
  return (raw & 0x8000) ? raw - 65536 : raw;
}

std::string PackVoltageText(int totalVoltage) { return Format("%0.2f", totalVoltage * 0.01); }
std::string CurrentText(int rawCurrent) { return Format("%0.2f", SignedCurrent(rawCurrent) * 0.01); }
std::string CellVoltageText(int millivolts) { return Format("%0.3f", millivolts * 0.001); }
std::string TemperatureText(uint16_t ntcTemp) { return Format("%0.1f", CelsiusTenths(ntcTemp) * 0.1); }

int FullChargeCapMah(const PackStatus& status) {
  return CapacityMah(status.fullChargeCap != 0 ? status.fullChargeCap : status.nominalCap);
}

std::string ProductionDateText(uint16_t productionDate) {
  return Format("%d-%02d-%02d", (productionDate >> 9) + 2000, (productionDate >> 5) & 0x0F, productionDate & 0x1F);
}

std::string VersionText(uint16_t softwareVersion) { return Format("%02X", softwareVersion); }

std::string HardwareText(const PackStatus& status) {
  const auto& info = status.hardwareInfo;
  const size_t length = std::min<size_t>(info.length, kMaxHardwareText);
  const auto* end = std::find(info.bytes, info.bytes + length, 0);
  return GbkToUtf8(std::string(reinterpret_cast<const char*>(info.bytes), end - info.bytes));
}

// BCD bytes printed in hex show their decimal digits.
std::string ClockDateText(const PackStatus& status) {
  const uint8_t* b = status.rtcData.bytes;
  return Format("20%02x-%02x-%02x", b[5], b[4], b[3]);
}

std::string ClockTimeText(const PackStatus& status) {
  const uint8_t* b = status.rtcData.bytes;
  return Format("%02x:%02x:%02x", b[2] & 0x3F, b[1], b[0]);
}
