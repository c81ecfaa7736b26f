#include "sim/sim_scenario.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "link/bms_units.h"

namespace {

// Packs a production date as (year - 2000) x 512 + month x 32 + day.
constexpr uint16_t PackDate(int year, int month, int day) {
  return static_cast<uint16_t>((year - 2000) * 512 + month * 32 + day);
}

constexpr uint16_t Celsius(int degrees) { return static_cast<uint16_t>(KelvinTenths(degrees * 10)); }

// The hardware protection choices a new pack has, as list positions, and
// how they pack into registers 0x38 and 0x39 for its AFE family.
struct HardwareChoice {
  int sizes[6];  // list lengths: short-circuit threshold, delay, OC2 threshold, delay, OV delay, UV delay
};
constexpr HardwareChoice kListSizes[6] = {
    {{8, 4, 16, 8, 4, 4}},      {{16, 16, 16, 5, 4, 4}}, {{16, 16, 16, 16, 8, 8}},
    {{16, 16, 16, 16, 16, 16}}, {{4, 4, 4, 4, 8, 8}},    {{16, 4, 16, 8, 0, 0}},
};
constexpr int kInitialPositions[6] = {5, 3, 8, 6, 3, 2};

// A position the list does not hold packs as all ones in its field.
unsigned Field(int position, int listSize, unsigned width) {
  const unsigned mask = (1u << width) - 1;
  return position < listSize ? static_cast<unsigned>(position) & mask : mask;
}

// Registers 0x38 (charge/discharge hardware bytes) and the high byte of 0x39.
void PackHardwareBytes(int afe, uint16_t& reg38, uint8_t& hardTime) {
  const int* size = kListSizes[afe].sizes;
  auto at = [&](int i, unsigned width) { return Field(kInitialPositions[i], size[i], width); };
  unsigned chg, dsg, time;
  if (afe == 0) {
    chg = (at(1, 2) << 3) | at(0, 3);
    dsg = (at(3, 3) << 4) | at(2, 4);
    time = (at(5, 2) << 6) | (at(4, 2) << 4);
  } else {
    chg = ((at(2, 4) << 4) | at(3, 4)) & 0xFF;
    dsg = ((at(0, 4) << 4) | at(1, 4)) & 0xFF;
    time = ((at(4, 4) << 4) | at(5, 4)) & 0xFF;
  }
  reg38 = static_cast<uint16_t>(chg << 8 | dsg);
  hardTime = static_cast<uint8_t>(time);
}

constexpr uint16_t Bytes(int hi, int lo) { return static_cast<uint16_t>(hi << 8 | lo); }

// Scenario time in seconds.
double ScenarioSeconds(const SimOptions& options, uint64_t nowMs) {
  if (options.frozen) return 0;
  return static_cast<double>(nowMs) / 1000.0 * options.scenarioSpeed;
}

// The swing: a slow charge/discharge wave with a small ripple on it.
constexpr double kSwingAmplitude = 450;  // 10 mA
constexpr double kSwingPeriodS = 300;
constexpr double kRippleAmplitude = 25;
constexpr double kRipplePeriodS = 17;
constexpr double kSensorOffset = 2;  // the uncalibrated current reads 20 mA high

double Omega(double periodS) { return 2 * std::numbers::pi / periodS; }

double TrueCurrent(const SimOptions& options, double t) {
  if (options.currentMa) return *options.currentMa / 10.0;
  return kSwingAmplitude * std::sin(Omega(kSwingPeriodS) * t) + kRippleAmplitude * std::sin(Omega(kRipplePeriodS) * t);
}

// Charge moved since time 0, 10 mAh (the integral of the current).
double ChargeMoved(const SimOptions& options, double t) {
  if (options.currentMa) return *options.currentMa / 10.0 * t / 3600.0;
  auto wave = [t](double amplitude, double period) {
    const double w = Omega(period);
    return amplitude / w * (1 - std::cos(w * t));
  };
  return (wave(kSwingAmplitude, kSwingPeriodS) + wave(kRippleAmplitude, kRipplePeriodS)) / 3600.0;
}

// Open-circuit cell voltage for a state of charge 0..1, from the BMS's own
// capacity points (0 % is the cut-off voltage).
double OpenCircuitMv(const SimRegisters& regs, double soc) {
  const uint8_t points[11] = {0x13, 0x46, 0x35, 0x45, 0x34, 0x44, 0x33, 0x43, 0x32, 0x42, 0x47};
  const double x = std::clamp(soc, 0.0, 1.0) * 10;
  const int i = std::min(static_cast<int>(x), 9);
  const double low = regs.words[points[i]], high = regs.words[points[i + 1]];
  return low + (high - low) * (x - i);
}

// A fixed per-cell offset of -30..+30 mV, so that the cells differ.
int CellSpread(int cell) { return (cell * 37 + 11) % 61 - 30; }

uint16_t ClampWord(double value) { return static_cast<uint16_t>(std::clamp(std::lround(value), 0L, 65535L)); }

void FillCells(LiveValues& live, const SimRegisters& regs, std::span<const int16_t> resistances, double t,
               double trueCurrent, double soc) {
  const double ocv = OpenCircuitMv(regs, soc);
  const double amps = trueCurrent / 100.0;
  int total = 0;
  for (int i = 0; i < live.cellCount; ++i) {
    const uint16_t calibrated = regs.words[0xB0 + i];
    if (calibrated) {
      live.cellMv[i] = calibrated;
    } else {
      const double ohmsTenthMilli = i < static_cast<int>(resistances.size()) ? resistances[i] : 50;
      const double drift = 2.5 * std::sin(Omega(23 + i) * t + i);
      live.cellMv[i] = ClampWord(ocv + amps * ohmsTenthMilli / 10.0 + CellSpread(i) + drift);
    }
    total += live.cellMv[i];
  }
  live.totalVoltage = total / 10;
}

void FillTemperatures(LiveValues& live, const SimRegisters& regs, double t, double trueCurrent) {
  for (int j = 0; j < live.ntcCount; ++j) {
    const uint16_t calibrated = regs.words[0xD0 + j];
    const double heat = std::fabs(trueCurrent) / 100.0 * 3;  // 0.3 degrees per ampere
    live.ntcTemp[j] =
        calibrated ? calibrated : ClampWord(Celsius(25) + 6 * j + 15 * std::sin(Omega(900) * t + j) + heat);
  }
}

// Cells above the balancing start voltage and more than the window above
// the lowest cell are balanced while charging.
uint32_t ScenarioBalance(const LiveValues& live, const SimRegisters& regs) {
  if (live.current <= 0 || live.cellCount == 0) return 0;
  const uint16_t lowest = *std::min_element(live.cellMv.begin(), live.cellMv.begin() + live.cellCount);
  uint32_t mask = 0;
  for (int i = 0; i < live.cellCount; ++i) {
    if (live.cellMv[i] >= regs.words[0x2A] && live.cellMv[i] - lowest > regs.words[0x2B]) mask |= 1u << i;
  }
  return mask;
}

// The protections the BMS's own thresholds call for (no delays, no hysteresis).
uint16_t ScenarioProtect(const LiveValues& live, const SimRegisters& regs) {
  const auto& w = regs.words;
  uint16_t bits = 0;
  auto set = [&bits](int bit, bool on) {
    if (on) bits |= static_cast<uint16_t>(1u << bit);
  };
  if (live.cellCount) {
    const auto cells = std::span(live.cellMv).first(live.cellCount);
    set(0, *std::max_element(cells.begin(), cells.end()) >= w[0x24]);
    set(1, *std::min_element(cells.begin(), cells.end()) <= w[0x26]);
  }
  set(2, live.totalVoltage >= w[0x20]);
  set(3, live.totalVoltage <= w[0x22]);
  const bool charging = live.current > 0, discharging = live.current < 0;
  for (int j = 0; j < live.ntcCount; ++j) {
    const uint16_t temp = live.ntcTemp[j];
    set(4, charging && temp >= w[0x18]);
    set(5, charging && temp <= w[0x1A]);
    set(6, discharging && temp >= w[0x1C]);
    set(7, discharging && temp <= w[0x1E]);
  }
  set(8, w[0x28] && live.current >= w[0x28]);
  set(9, w[0x29] && -live.current >= 65536 - w[0x29]);
  return bits;
}

// A charge-side protection opens the charge FET, a discharge-side one the
// discharge FET.
uint8_t ScenarioFets(uint16_t protect) {
  constexpr uint16_t kChargeSide = 0x0001 | 0x0004 | 0x0010 | 0x0020 | 0x0100 | 0x0400;
  constexpr uint16_t kDischargeSide = 0x0002 | 0x0008 | 0x0040 | 0x0080 | 0x0200 | 0x0400;
  return static_cast<uint8_t>(((protect & kChargeSide) ? 0 : 1) | ((protect & kDischargeSide) ? 0 : 2));
}

}  // namespace

SimRegisters DefaultRegisters(const SimOptions& options) {
  SimRegisters regs;
  auto& w = regs.words;
  w[0x10] = 1000;  // design capacity 10000 mAh
  w[0x11] = 800;   // cycle capacity 8000 mAh
  w[0x12] = 4150;  // full-charge voltage
  w[0x13] = 3000;  // cut-off voltage
  w[0x14] = 1;     // self-discharge 0.1 %
  w[0x15] = PackDate(2024, 6, 1);
  w[0x16] = 0;  // serial number
  w[0x17] = 0;  // cycle count
  w[0x18] = Celsius(65);
  w[0x19] = Celsius(55);
  w[0x1A] = Celsius(-1);
  w[0x1B] = Celsius(5);
  w[0x1C] = Celsius(70);
  w[0x1D] = Celsius(60);
  w[0x1E] = Celsius(-10);
  w[0x1F] = Celsius(0);
  // The pack limits of the parameter page's 15 cells (over-voltage 58 V,
  // release 55 V; under-voltage 43 V, release 45 V), scaled to the cell
  // count, so that a pack of any size keeps its pack limits within its
  // cell limits.
  const int cells = std::clamp(options.cellCount, 3, 30);
  const auto packLimit = [cells](int tensFor15) { return static_cast<uint16_t>((tensFor15 * cells + 7) / 15); };
  w[0x20] = packLimit(5800);
  w[0x21] = packLimit(5500);
  w[0x22] = packLimit(4300);
  w[0x23] = packLimit(4500);
  w[0x24] = 4250;  // cell over-voltage, release, under-voltage, release (mV)
  w[0x25] = 4150;
  w[0x26] = 2500;
  w[0x27] = 2800;
  w[0x28] = 500;           // charge over-current 5 A
  w[0x29] = 65536 - 1000;  // discharge over-current 10 A
  w[0x2A] = 3600;          // balancing start voltage
  w[0x2B] = 50;            // balancing window
  w[0x2C] = 25;            // sense resistance 2.5 milliohm
  w[0x2D] = 0x0002;        // LOAD_EN
  w[0x2E] = static_cast<uint16_t>((1u << std::clamp(options.ntcCount, 0, 8)) - 1);
  w[0x2F] = static_cast<uint16_t>(cells);
  w[0x30] = 30;    // FET control time
  w[0x31] = 10;    // LED time
  w[0x32] = 3950;  // cell voltage at 80, 60, 40, 20 %
  w[0x33] = 3750;
  w[0x34] = 3580;
  w[0x35] = 3400;
  w[0x36] = 4300;  // hardware cell over-voltage
  w[0x37] = 2500;  // hardware cell under-voltage
  const int afe = options.afeCode && *options.afeCode <= 5 ? *options.afeCode : 0;
  uint8_t hardTime = 0;
  PackHardwareBytes(afe, w[0x38], hardTime);
  w[0x39] = Bytes(hardTime, 5);  // short-circuit release 5 s
  w[0x3A] = Bytes(5, 5);         // charge under-/over-temperature delays
  w[0x3B] = Bytes(5, 4);         // discharge under-/over-temperature delays
  w[0x3C] = Bytes(5, 5);         // pack under-/over-voltage delays
  w[0x3D] = Bytes(5, 5);         // cell under-/over-voltage delays
  w[0x3E] = Bytes(5, 15);        // charge over-current delay, release
  w[0x3F] = Bytes(5, 32);        // discharge over-current delay, release
  w[0x40] = 2300;                // GPS switch-off voltage
  w[0x41] = 10;                  // GPS switch-off delay
  w[0x42] = 4050;                // cell voltage at 90, 70, 50, 30, 10, 100 %
  w[0x43] = 3850;
  w[0x44] = 3680;
  w[0x45] = 3500;
  w[0x46] = 3300;
  w[0x47] = 4100;
  w[0x48] = 0;  // balancing current
  regs.texts = {"VESK BMS", "VBMS-SIM", "VS24060100001"};
  regs.counters = {1, 0, 2, 3, 1, 0, 0, 0, 0, 1, 0, 4};
  return regs;
}

std::array<int16_t, kSimResistanceCells> DefaultResistances() {
  std::array<int16_t, kSimResistanceCells> r{};
  for (int i = 0; i < kSimResistanceCells; ++i) r[i] = static_cast<int16_t>(50 + (i * 13) % 21);
  return r;
}

double MeasuredCurrent(const SimOptions& options, uint64_t nowMs) {
  return TrueCurrent(options, ScenarioSeconds(options, nowMs)) + kSensorOffset;
}

LiveValues ComputeLive(const SimOptions& options, const SimRegisters& regs, std::span<const int16_t> resistances,
                       uint64_t nowMs) {
  LiveValues live;
  const double t = ScenarioSeconds(options, nowMs);
  const double trueCurrent = TrueCurrent(options, t);
  live.cellCount = std::clamp(options.cellCount, 0, 32);
  live.ntcCount = std::clamp(options.ntcCount, 0, 8);

  const double measured = trueCurrent + kSensorOffset + regs.currentOffset;
  const double reported = measured * (measured >= 0 ? regs.chargeGain : regs.dischargeGain);
  live.current = static_cast<int>(std::clamp(std::lround(reported), -32768L, 32767L));

  live.fullChargeCap = regs.words[0x11] ? regs.words[0x11] : std::max<int>(regs.words[0x10], 1);
  const double remain =
      std::clamp(0.6 * live.fullChargeCap + ChargeMoved(options, t), 0.0, static_cast<double>(live.fullChargeCap));
  live.remainCap = static_cast<int>(std::lround(remain));
  live.rsoc = static_cast<uint8_t>(std::lround(remain * 100 / live.fullChargeCap));

  FillCells(live, regs, resistances, t, trueCurrent, remain / live.fullChargeCap);
  FillTemperatures(live, regs, t, trueCurrent);

  live.balance = options.balanceMask ? *options.balanceMask : ScenarioBalance(live, regs);
  live.protect = options.protectMask ? *options.protectMask : ScenarioProtect(live, regs);
  live.fet = options.fetBits ? *options.fetBits : ScenarioFets(live.protect);
  if (live.balance) live.balanceCurrent = regs.words[0x48] ? regs.words[0x48] : 60;
  return live;
}
