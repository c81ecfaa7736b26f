#include "calib/live_readings.h"

#include <algorithm>
#include <cstdio>

#include "calib/calib_entries.h"
#include "link/bms_units.h"

LiveReadingTexts FormatLiveReadings(const PackStatus& status) {
  LiveReadingTexts texts;
  char text[32];
  const int cells = std::min<int>(status.cellCount, kMaxCells);
  for (int i = 0; i < cells; ++i) {
    std::snprintf(text, sizeof text, "%dmV", status.cellVoltage[i]);
    texts.cells[i] = text;
  }
  const int sensors = std::min<int>(status.ntcCount, kMaxSensors);
  for (int i = 0; i < sensors; ++i) {
    std::snprintf(text, sizeof text, "%0.1fC", CelsiusTenths(status.ntcTemp[i]) * 0.1);
    texts.sensors[i] = text;
  }
  // The current word is signed, in 10 mA.
  texts.currentMa = std::to_string(static_cast<int16_t>(status.current & 0xFFFF) * 10);
  return texts;
}
