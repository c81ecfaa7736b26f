#include "calib/calibration.h"

#include "base/lang.h"
#include "calib/calib_entries.h"
#include "link/bms_units.h"
#include "link/transactions.h"

namespace {

constexpr uint8_t kProbeRegister = 0x2E;  // NTC configuration; read only to see the BMS answer
constexpr uint8_t kIdleCurrentRegister = 0xAD;
constexpr uint8_t kChargeCurrentRegister = 0xAE;
constexpr uint8_t kDischargeCurrentRegister = 0xAF;
constexpr uint8_t kFirstCellRegister = 0xB0;
constexpr uint8_t kFirstSensorRegister = 0xD0;
constexpr uint32_t kSettleAfterEntryMs = 50;
constexpr uint32_t kSettleAfterExitMs = 1000;

struct Tally {
  int code = kCalibOk;
  int writes = 0;
  // Counts one write; a failure sets the code, so the last failure decides.
  void Write(ByteLink& link, uint8_t reg, uint32_t value, int failureCode) {
    ++writes;
    if (!WriteWord(link, reg, static_cast<uint16_t>(value))) code = failureCode;
  }
};

Tally RunCommand(ByteLink& link, const CalibRequest& request) {
  Tally tally;
  switch (request.command) {
    case CalibCommand::kCellsAndTemperatures:
      for (int k = 1; k <= kCalibCells; ++k) {
        if (uint32_t mv = request.cellMv[k - 1])
          tally.Write(link, static_cast<uint8_t>(kFirstCellRegister + k - 1), mv, k);
      }
      for (int i = 1; i <= kCalibSensors; ++i) {
        if (auto tenths = request.ntcTenths[i - 1])
          tally.Write(link, static_cast<uint8_t>(kFirstSensorRegister + i - 1),
                      static_cast<uint32_t>(KelvinTenths(*tenths)), kCalibTemperatureFailed);
      }
      break;
    case CalibCommand::kIdleCurrent:
      tally.Write(link, kIdleCurrentRegister, 0, static_cast<int>(request.command));
      break;
    case CalibCommand::kChargeCurrent:
      tally.Write(link, kChargeCurrentRegister, request.chargeMa / 10, static_cast<int>(request.command));
      break;
    case CalibCommand::kDischargeCurrent:
      // Below 10 mA the division leaves 0, which is what is sent.
      tally.Write(link, kDischargeCurrentRegister, request.dischargeMa / 10, static_cast<int>(request.command));
      break;
  }
  return tally;
}

// Factory mode is open from the entry to the exit; returns the stage and the
// tally of the command.
CalibResult RunInFactoryMode(SerialLine& line, const CalibRequest& request) {
  Clock& clock = line.LinkClock();
  if (!EnterFactoryMode(line)) return {CalibResult::Stage::kNoContact, kCalibOk, 0};
  clock.SleepMs(kSettleAfterEntryMs);
  uint16_t probe = 0;
  if (!ReadWord(line, kProbeRegister, probe)) {
    // The BMS went quiet after the entry: leave factory mode without
    // re-initialising, in case it still listens.
    ExitFactoryMode(line, kExitKeep);
    return {CalibResult::Stage::kNoContact, kCalibOk, 0};
  }
  Tally tally = RunCommand(line, request);
  if (!ExitFactoryMode(line, kExitApply)) tally.code = kCalibExitFailed;
  clock.SleepMs(kSettleAfterExitMs);
  return {CalibResult::Stage::kCompleted, tally.code, tally.writes};
}

}  // namespace

CalibResult RunCalibration(SerialLine& line, const SerialSettings& settings, const CalibRequest& request) {
  if (!OpenCalibLine(line, settings)) {
    CloseCalibLine(line);
    return {CalibResult::Stage::kOpenFailed, kCalibOk, 0};
  }
  CalibResult result = RunInFactoryMode(line, request);
  CloseCalibLine(line);
  return result;
}

bool CalibSucceeded(const CalibResult& result) {
  return result.stage == CalibResult::Stage::kCompleted && result.code == kCalibOk && result.writes > 0;
}

CalibMessage CalibResultMessage(const CalibResult& result, uint8_t lang) {
  auto prompt = [lang](const char* simplified, const char* traditional, const char* english) {
    return CalibMessage{"Prompt", Pick(lang, simplified, traditional, english), false};
  };
  switch (result.stage) {
    case CalibResult::Stage::kOpenFailed: return OpenFailedMessage(lang);
    case CalibResult::Stage::kNoContact:
      return {"Error",
              Pick(lang, "与BMS通讯失败，请重试!", "與BMS通訊失敗，請重試!",
                   "Communication with the BMS failed. Please try again!"),
              true};
    case CalibResult::Stage::kCompleted: break;
  }
  const int code = result.code;
  if (code == kCalibOk && result.writes > 0) return prompt("校准成功!", "校準成功!", "Calibration successful!");
  if (code == kCalibOk)
    return prompt("所有数值都为0，校准无效!", "所有數值都為0，校準無效!", "All values are 0, calibration is invalid!");
  if (code >= 1 && code <= kCalibCells) return prompt("校准电压失败!", "校準電壓失敗!", "Calibration voltage failure!");
  switch (code) {
    case kCalibTemperatureFailed: return prompt("校准温度失败!", "校準溫度失敗!", "Calibration temperature failed!");
    case static_cast<int>(CalibCommand::kIdleCurrent):
      return prompt("校准静态电流失败!", "校準靜態電流失敗!", "Calibration idle current failed");
    case static_cast<int>(CalibCommand::kChargeCurrent):
      return prompt("校准充电电流失败!", "校準充電電流失敗!", "Calibration charging current failed");
    case static_cast<int>(CalibCommand::kDischargeCurrent):
      return prompt("校准放电电流失败!", "校準放電電流失敗!", "Calibration discharging current failed");
    default: return prompt("Unkown error occured!", "Unkown error occured!", "Unkown error occured!");
  }
}
