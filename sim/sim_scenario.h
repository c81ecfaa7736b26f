#pragma once
// The virtual pack: its register contents and the live values it reports
// at a given moment.  The scenario swings the current between charge and
// discharge; capacity, state of charge, cell voltages (open-circuit voltage
// from the capacity points, the drop across each cell's resistance, a fixed
// spread and a slow drift) and temperatures follow.  Calibration values
// written to the BMS take effect in what it reports.
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "sim/sim_options.h"

constexpr int kSimResistanceCells = 30;  // cells carried by register 0xF6
constexpr int kSimCounters = 12;         // protection counters of register 0xAA

// Registers a factory-mode session edits and commits as a whole.
struct SimRegisters {
  // Word registers by number: the parameters 0x10..0x48 and the
  // calibration registers 0xAD..0xD7 (0 = never calibrated).
  std::array<uint16_t, 256> words{};
  std::array<std::string, 3> texts;  // 0xA0 manufacturer, 0xA1 device, 0xA2 bar code
  std::array<uint16_t, kSimCounters> counters{};
  // The current calibration: reported = (measured + offset) x gain, with
  // the charge gain for positive and the discharge gain for negative values.
  double currentOffset = 0;  // 10 mA
  double chargeGain = 1;
  double dischargeGain = 1;
};

// The parameter set a new pack leaves the factory with, in register units,
// the calibration registers cleared.
SimRegisters DefaultRegisters(const SimOptions& options);
// Cells 1..30, 0.1 milliohm.
std::array<int16_t, kSimResistanceCells> DefaultResistances();

struct LiveValues {
  std::array<uint16_t, 32> cellMv{};
  int cellCount = 0;
  std::array<uint16_t, 8> ntcTemp{};  // 0.1 K
  int ntcCount = 0;
  int totalVoltage = 0;  // 10 mV
  int current = 0;       // 10 mA, negative = discharging
  int remainCap = 0;     // 10 mAh
  int fullChargeCap = 0;
  uint8_t rsoc = 0;
  uint32_t balance = 0;
  uint16_t protect = 0;
  uint8_t fet = 0;
  uint16_t balanceCurrent = 0;  // mA
};

LiveValues ComputeLive(const SimOptions& options, const SimRegisters& regs, std::span<const int16_t> resistances,
                       uint64_t nowMs);

// The current the BMS measures before its calibration is applied, 10 mA.
double MeasuredCurrent(const SimOptions& options, uint64_t nowMs);
