#pragma once
// Energy counters: kWh into and out of a pack, integrated from the pack
// power of successive good cycles, and the file that keeps them across
// restarts (written whole to a temporary file, then renamed over the old
// one, so a crash leaves the old or the new file, never a torn one).
#include <cstdint>
#include <map>
#include <string>

class EnergyIntegrator {
 public:
  // Readings further apart than `maxGapMs` are not joined: what happened
  // in between is unknown.
  explicit EnergyIntegrator(uint64_t maxGapMs) : maxGapMs_(maxGapMs) {}
  // A good cycle's pack power (positive = charging) at `nowMs`.
  void Add(double watts, uint64_t nowMs);
  // A failed cycle: the next reading starts a new stretch.
  void Break() { havePrevious_ = false; }

  double chargedKwh = 0;
  double dischargedKwh = 0;

 private:
  uint64_t maxGapMs_;
  bool havePrevious_ = false;
  double previousWatts_ = 0;
  uint64_t previousMs_ = 0;
};

struct EnergyTotals {
  double chargedKwh = 0;
  double dischargedKwh = 0;
};
using EnergyFile = std::map<std::string, EnergyTotals>;

// The counters file's text (TOML: one table per pack) and its reading.
// Parse refuses negative, infinite or non-numeric counters and other keys.
std::string EnergyFileText(const EnergyFile& totals);
bool ParseEnergyFile(std::string_view text, EnergyFile& totals, std::string& error);

// A missing file gives no totals and true.
bool LoadEnergyFile(const std::string& path, EnergyFile& totals, std::string& error);
// Writes `path`.tmp, flushes it to the disk and renames it over `path`.
bool SaveEnergyFile(const std::string& path, const EnergyFile& totals, std::string& error);
