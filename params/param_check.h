#pragma once
// Whether a parameter set hangs together.  Every field may lie within its
// register's range and the set still disable a protection: a cell
// over-voltage of 3000 mV with its release at 4150 mV trips at once on a
// healthy pack.  CheckParamSet finds such sets; the parameter page asks
// before writing one, and bmsctl refuses to write one without --force.
//
// The rules, in register units:
//  - each over-limit releases below its trigger (cell and pack voltage,
//    charge and discharge over-temperature), each under-limit above it
//    (cell and pack voltage, charge and discharge under-temperature);
//  - the under-limit's release lies below the over-limit's release, so a
//    normal range is left between them (cells, pack, charge and discharge
//    temperatures);
//  - the pack limits can act: pack over-voltage at most cell over-voltage x
//    cell count, pack under-voltage at least cell under-voltage x cell count;
//  - the hardware cell limits lie at or beyond the software ones;
//  - the full-charge voltage lies below the cell over-voltage and above the
//    cut-off voltage, and the cut-off voltage at or above the cell
//    under-voltage;
//  - the capacity table falls from 100 % to 10 % and lies between the
//    cut-off and the full-charge voltage (the points a BMS may lack, 100,
//    90, 70, 50, 30 and 10 %, are skipped when 0);
//  - the nominal capacity is not 0 and the cycle capacity not above it;
//  - no protection delay, over-current release time or short-circuit
//    release delay is 0;
//  - the over-current limits are above 0 mA, the sense resistance is not 0
//    and the cell count lies within 3..30.
#include <cstdint>
#include <string>
#include <vector>

#include "params/param_set.h"

struct ParamFinding {
  std::string rule;                 // a fixed name for machine-readable output ("over-release")
  std::vector<std::string> fields;  // the parameter file keys involved, the one to change first
  std::string text[3];              // the finding in Simplified Chinese, Traditional Chinese, English

  const std::string& Message(uint8_t lang) const;
};

// Every finding, rule by rule in the order listed above; empty for a set
// that hangs together.
std::vector<ParamFinding> CheckParamSet(const ParamSet& set);
