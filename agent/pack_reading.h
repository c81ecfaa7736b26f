#pragma once
// What the agent knows of one pack after a cycle: the record, whether the
// cycle read the pack, and the energy counters.  The state message, the
// discovery payloads and the metrics are all made from this.
#include <cstdint>
#include <string>

#include "base/text_out.h"
#include "pack/pack_status.h"

struct PackReading {
  std::string pack;         // the configured name
  bool online = false;      // the last cycle read register 0x03 or 0x04
  bool everRead = false;    // some cycle has read the pack since the start
  uint64_t lastGoodMs = 0;  // agent clock of the last good cycle
  PackStatus status;
  double chargedKwh = 0;
  double dischargedKwh = 0;
};

// The cells the record holds values for: the reported count, or fewer when
// the cell-voltage reply carried fewer.
int ShownCells(const PackStatus& status);
int ShownSensors(const PackStatus& status);
double PackVolts(const PackStatus& status);
double PackAmps(const PackStatus& status);  // negative = discharging
double PackWatts(const PackStatus& status);
double CellVolts(const PackStatus& status, int cell);
double SensorCelsius(const PackStatus& status, int sensor);

// The sixteen protection bits by their short names ("cell_overvoltage"),
// used as JSON keys, entity ids and metric labels.
constexpr int kProtectionBits = 16;
const char* ProtectionKey(int bit);
const char* ProtectionTitle(int bit);  // "Cell over-voltage protection"

// Cell summary over the shown cells: lowest, highest (mV) and their difference.
struct CellRange {
  int lowestMv = 0, highestMv = 0;
  int DifferenceMv() const { return highestMv - lowestMv; }
};
CellRange CellRangeOf(const PackStatus& status);

// JSON text helpers.
std::string JsonNumber(double value, int decimals);  // "null" for a value that is not finite
