#pragma once
// The live column of the calibration page: the BMS's own readings beside the
// entries, as the texts the boxes show.
#include <array>
#include <string>

#include "pack/pack_status.h"

struct LiveReadingTexts {
  std::array<std::string, kMaxCells> cells;      // "3312mV"; empty above the cell count
  std::array<std::string, kMaxSensors> sensors;  // "30.0C"; empty above the sensor count
  std::string currentMa;                         // "-500": signed, in mA
};

LiveReadingTexts FormatLiveReadings(const PackStatus& status);
