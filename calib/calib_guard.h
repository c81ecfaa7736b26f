#pragma once
// Whether the current flowing now suits a current calibration.  The BMS
// takes what it measures at the moment of an idle calibration as its zero,
// and what it measures at a charge or discharge calibration as the value
// typed: a run with the wrong current flowing skews every later reading (an
// idle calibration at 2.1 A shifts the zero by 2.1 A for good).  The window
// and bmsctl ask this one function and only word its answer.
#include <cstdint>
#include <optional>
#include <string>

#include "calib/calib_entries.h"
#include "calib/calibration.h"

// Live currents from -100 to +100 mA count as no current.  It is the margin
// the discharge calibration already allows a pack at rest (more than 100 mA
// counts as charging), ten steps of the BMS's 10 mA current unit: above the
// zero offset that an uncalibrated sense amplifier shows across the usual
// 1 to 5 mOhm resistors, and below any charger or load worth calibrating
// with.  An idle calibration that takes up to 100 mA as zero is off by no
// more than that.
constexpr int kNoCurrentMaxMa = 100;

struct CurrentCheck {
  enum class Finding {
    kNone,       // the live current suits the calibration
    kNoReading,  // no live current is known, so it cannot be checked
    kFlowing,    // idle calibration while current flows
    kNoCurrent,  // charge or discharge calibration with (almost) no current flowing
  };
  // Refused outright: a calibration value below what can be calibrated
  // with, or a current flowing the other way.
  CurrentRefusal refusal = CurrentRefusal::kNone;
  // With no refusal: go ahead only when the technician confirms (or bmsctl
  // is given --force).
  Finding finding = Finding::kNone;
  std::optional<int> liveMa;  // the live current in mA (positive = charging)

  bool Clear() const { return refusal == CurrentRefusal::kNone && finding == Finding::kNone; }
};

// `command` is one of the three current calibrations; `valueMa` is the
// charge or discharge calibration value (not used for the idle current);
// `liveMa` the last good reading of the pack current, nullopt when there
// is none.
CurrentCheck CheckCurrentCalibration(CalibCommand command, uint32_t valueMa, std::optional<int> liveMa);

// The finding as one sentence without a final stop, in `lang` ("The BMS
// reads 2.1 A; idle calibration expects no current: ..."); empty for kNone.
std::string CurrentFindingText(const CurrentCheck& check, CalibCommand command, uint32_t valueMa, uint8_t lang);

// A current in mA as amperes with as many decimals as it needs, at least
// one: 2100 -> "2.1", -9000 -> "-9.0", 50 -> "0.05".
std::string FormatAmps(int64_t ma);
