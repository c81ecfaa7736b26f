#include "calib/calib_line.h"

#include "base/configured_line.h"
#include "base/lang.h"

bool OpenCalibLine(SerialLine& line, const SerialSettings& settings) {
  if (!HasPort(settings)) return false;
  return OpenConfiguredLine(line, settings, LineUse::kCalibration);
}

void CloseCalibLine(SerialLine& line) {
  if (line.IsOpen()) line.Close();
}

CalibMessage OpenFailedMessage(uint8_t lang) {
  return {"Error",
          Pick(lang, "打开串口失败, 请重试!", "打開串口失敗，請重試!", "Failed to open serial port. Please try again!"),
          true};
}

CalibMessage PortOccupiedMessage(uint8_t lang) {
  return {"Error",
          Pick(lang, "串口已经被占用, 请重试!", "串口已經被佔用，請重試!",
               "The serial port is already occupied. Please try again!"),
          true};
}
