// Whether the live current suits a current calibration: one decision for
// the calibration page and bmsctl.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/lang.h"
#include "calib/calib_guard.h"

namespace {
using Finding = CurrentCheck::Finding;
constexpr CalibCommand kIdle = CalibCommand::kIdleCurrent;
constexpr CalibCommand kCharge = CalibCommand::kChargeCurrent;
constexpr CalibCommand kDischarge = CalibCommand::kDischargeCurrent;
}  // namespace

TEST(CurrentGuard, DecidesByCommandAndLiveCurrent) {
  // clang-format off
  const struct {
    CalibCommand command;
    uint32_t valueMa;
    std::optional<int> liveMa;
    CurrentRefusal refusal;
    Finding finding;
  } cases[] = {
      {kIdle,      0,    0,            CurrentRefusal::kNone,        Finding::kNone},
      {kIdle,      0,    100,          CurrentRefusal::kNone,        Finding::kNone},     // the edge counts as none
      {kIdle,      0,    -100,         CurrentRefusal::kNone,        Finding::kNone},
      {kIdle,      0,    110,          CurrentRefusal::kNone,        Finding::kFlowing},
      {kIdle,      0,    -2100,        CurrentRefusal::kNone,        Finding::kFlowing},
      {kIdle,      0,    std::nullopt, CurrentRefusal::kNone,        Finding::kNoReading},
      {kCharge,    2000, 2010,         CurrentRefusal::kNone,        Finding::kNone},
      {kCharge,    2000, 110,          CurrentRefusal::kNone,        Finding::kNone},
      {kCharge,    2000, 100,          CurrentRefusal::kNone,        Finding::kNoCurrent},
      {kCharge,    2000, 0,            CurrentRefusal::kNone,        Finding::kNoCurrent},
      {kCharge,    2000, -10,          CurrentRefusal::kDischarging, Finding::kNone},  // refused as it always was
      {kCharge,    99,   2000,         CurrentRefusal::kZeroCurrent, Finding::kNone},
      {kCharge,    2000, std::nullopt, CurrentRefusal::kNone,        Finding::kNoReading},
      {kDischarge, 2000, -2000,        CurrentRefusal::kNone,        Finding::kNone},
      {kDischarge, 2000, -100,         CurrentRefusal::kNone,        Finding::kNoCurrent},
      {kDischarge, 2000, 100,          CurrentRefusal::kNone,        Finding::kNoCurrent},
      {kDischarge, 2000, 101,          CurrentRefusal::kCharging,    Finding::kNone},
      {kDischarge, 0,    -2000,        CurrentRefusal::kZeroCurrent, Finding::kNone},
      {kDischarge, 2000, std::nullopt, CurrentRefusal::kNone,        Finding::kNoReading},
  };
  // clang-format on
  for (const auto& c : cases) {
    const CurrentCheck check = CheckCurrentCalibration(c.command, c.valueMa, c.liveMa);
    const std::string where = "command " + std::to_string(static_cast<int>(c.command)) + ", value " +
                              std::to_string(c.valueMa) + ", live " +
                              (c.liveMa ? std::to_string(*c.liveMa) : std::string("none"));
    EXPECT_EQ(check.refusal, c.refusal) << where;
    EXPECT_EQ(check.finding, c.finding) << where;
    EXPECT_EQ(check.Clear(), c.refusal == CurrentRefusal::kNone && c.finding == Finding::kNone) << where;
  }
}

TEST(CurrentGuard, FindingNamesTheCurrentInEachLanguage) {
  const CurrentCheck flowing = CheckCurrentCalibration(kIdle, 0, 2100);
  EXPECT_EQ(CurrentFindingText(flowing, kIdle, 0, kLangEnglish),
            "The BMS reads 2.1 A; idle calibration expects no current: the current flowing now would become the "
            "zero point");
  EXPECT_EQ(CurrentFindingText(flowing, kIdle, 0, kLangSimplified),
            "BMS读到2.1 A的电流；静态电流校准要求没有电流：此时流过的电流会被当作零点");
  EXPECT_EQ(CurrentFindingText(flowing, kIdle, 0, kLangTraditional),
            "BMS讀到2.1 A的電流；靜態電流校準要求沒有電流：此時流過的電流會被當作零點");

  const CurrentCheck still = CheckCurrentCalibration(kDischarge, 5000, -20);
  EXPECT_EQ(CurrentFindingText(still, kDischarge, 5000, kLangEnglish),
            "The BMS reads -0.02 A; discharge calibration expects the discharge current of 5.0 A to flow now");
  const CurrentCheck unknown = CheckCurrentCalibration(kCharge, 5000, std::nullopt);
  EXPECT_EQ(CurrentFindingText(unknown, kCharge, 5000, kLangEnglish),
            "No live current has been read from the BMS, so it cannot be checked that the charge current flows");
  EXPECT_EQ(CurrentFindingText(CheckCurrentCalibration(kIdle, 0, 0), kIdle, 0, kLangEnglish), "");
}

TEST(CurrentGuard, AmperesWithTheDecimalsTheyNeed) {
  EXPECT_EQ(FormatAmps(2100), "2.1");
  EXPECT_EQ(FormatAmps(-9000), "-9.0");
  EXPECT_EQ(FormatAmps(50), "0.05");
  EXPECT_EQ(FormatAmps(-20), "-0.02");
  EXPECT_EQ(FormatAmps(0), "0.0");
  EXPECT_EQ(FormatAmps(327670), "327.67");
}
