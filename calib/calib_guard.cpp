#include "calib/calib_guard.h"

#include <cstdio>
#include <cstdlib>

#include "base/lang.h"

namespace {

// Fills the one or two %s of a wording.
std::string Fill(const char* pattern, const std::string& first, const std::string& second = {}) {
  char text[512];
  std::snprintf(text, sizeof text, pattern, first.c_str(), second.c_str());
  return text;
}

}  // namespace

CurrentCheck CheckCurrentCalibration(CalibCommand command, uint32_t valueMa, std::optional<int> liveMa) {
  CurrentCheck check;
  check.liveMa = liveMa;
  // The refusals take a missing reading as 0 mA, as the page always has.
  const int live = liveMa.value_or(0);
  if (command == CalibCommand::kChargeCurrent) check.refusal = CheckChargeCalibration(valueMa, live);
  if (command == CalibCommand::kDischargeCurrent) check.refusal = CheckDischargeCalibration(valueMa, live);
  if (check.refusal != CurrentRefusal::kNone) return check;
  if (!liveMa) {
    check.finding = CurrentCheck::Finding::kNoReading;
    return check;
  }
  switch (command) {
    case CalibCommand::kIdleCurrent:
      if (std::abs(live) > kNoCurrentMaxMa) check.finding = CurrentCheck::Finding::kFlowing;
      break;
    case CalibCommand::kChargeCurrent:
      if (live <= kNoCurrentMaxMa) check.finding = CurrentCheck::Finding::kNoCurrent;
      break;
    case CalibCommand::kDischargeCurrent:
      if (live >= -kNoCurrentMaxMa) check.finding = CurrentCheck::Finding::kNoCurrent;
      break;
    case CalibCommand::kCellsAndTemperatures: break;
  }
  return check;
}

std::string CurrentFindingText(const CurrentCheck& check, CalibCommand command, uint32_t valueMa, uint8_t lang) {
  const bool charge = command == CalibCommand::kChargeCurrent;
  const std::string live = check.liveMa ? FormatAmps(*check.liveMa) : std::string();
  switch (check.finding) {
    case CurrentCheck::Finding::kNone: break;
    case CurrentCheck::Finding::kNoReading:
      if (command == CalibCommand::kIdleCurrent)
        return Pick(lang, "尚未读到BMS的实际电流，无法检查是否没有电流流过",
                    "尚未讀到BMS的實際電流，無法檢查是否沒有電流流過",
                    "No live current has been read from the BMS, so it cannot be checked that no current flows");
      return charge ? Pick(lang, "尚未读到BMS的实际电流，无法检查充电电流是否正在流过",
                           "尚未讀到BMS的實際電流，無法檢查充電電流是否正在流過",
                           "No live current has been read from the BMS, so it cannot be checked that the charge "
                           "current flows")
                    : Pick(lang, "尚未读到BMS的实际电流，无法检查放电电流是否正在流过",
                           "尚未讀到BMS的實際電流，無法檢查放電電流是否正在流過",
                           "No live current has been read from the BMS, so it cannot be checked that the discharge "
                           "current flows");
    case CurrentCheck::Finding::kFlowing:
      return Fill(Pick(lang, "BMS读到%s A的电流；静态电流校准要求没有电流：此时流过的电流会被当作零点",
                       "BMS讀到%s A的電流；靜態電流校準要求沒有電流：此時流過的電流會被當作零點",
                       "The BMS reads %s A; idle calibration expects no current: the current flowing now would "
                       "become the zero point"),
                  live);
    case CurrentCheck::Finding::kNoCurrent:
      return Fill(charge ? Pick(lang, "BMS读到%s A的电流；充电电流校准要求此时有%s A的充电电流流过",
                                "BMS讀到%s A的電流；充電電流校準要求此時有%s A的充電電流流過",
                                "The BMS reads %s A; charge calibration expects the charge current of %s A to "
                                "flow now")
                         : Pick(lang, "BMS读到%s A的电流；放电电流校准要求此时有%s A的放电电流流过",
                                "BMS讀到%s A的電流；放電電流校準要求此時有%s A的放電電流流過",
                                "The BMS reads %s A; discharge calibration expects the discharge current of %s A "
                                "to flow now"),
                  live, FormatAmps(valueMa));
  }
  return {};
}

std::string FormatAmps(int64_t ma) {
  const uint64_t magnitude = ma < 0 ? 0 - static_cast<uint64_t>(ma) : static_cast<uint64_t>(ma);
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, "%03u", static_cast<unsigned>(magnitude % 1000));
  std::string decimals = fraction;
  while (decimals.size() > 1 && decimals.back() == '0') decimals.pop_back();
  return (ma < 0 ? "-" : "") + std::to_string(magnitude / 1000) + "." + decimals;
}
