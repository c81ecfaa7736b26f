// What the technician types: temperature entries and the checks before a
// current calibration.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/lang.h"
#include "calib/calib_entries.h"
#include "calib/live_readings.h"

namespace {

TEST(TemperatureEntry, TenthsWithTheSignOfTheIntegerPart) {
  // clang-format off
  const struct {
    const char* text;
    std::optional<int32_t> tenths;
  } cases[] = {
      {"-12.5", -125}, {"-0.5", -5}, {"25.75", 257}, {"30", 300}, {"0", 0},
      {"", std::nullopt},  // empty: the sensor is not written
      {"12.", 120}, {"12.x", 120}, {"-.5", -5}, {" 7.2", 72}, {"+3.1", 31},
      {"abc", 0}, {"x.5", 5},  // no leading number: integer part 0
      {"99999999999999999999", 1000000000},  // capped, not overflowed
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(ParseTemperatureEntry(c.text), c.tenths) << '"' << c.text << '"';
}

TEST(LiveCurrent, DecimalIntegerWithEmptyOrJunkAsZero) {
  EXPECT_EQ(ParseLiveCurrent("-500"), -500);
  EXPECT_EQ(ParseLiveCurrent("100"), 100);
  EXPECT_EQ(ParseLiveCurrent(""), 0);
  EXPECT_EQ(ParseLiveCurrent("abc"), 0);
  EXPECT_EQ(ParseLiveCurrent("-"), 0);
}

// What the page takes from a calibration, current or resistance box: a
// whole number whose value reaches the 16-bit register unchanged, or nothing.
TEST(EntryNumber, WholeNumbersWithinTheirRange) {
  // clang-format off
  const struct {
    const char* text;
    EntryRange range;
    std::optional<int64_t> value;
  } cases[] = {
      {"3300", kCellEntryRange, 3300},       {" 65535 ", kCellEntryRange, 65535},
      {"65536", kCellEntryRange, std::nullopt}, {"", kCellEntryRange, std::nullopt},
      {"-1", kCellEntryRange, std::nullopt}, {"12a", kCellEntryRange, std::nullopt},
      {"655359", kCurrentEntryRange, 655359}, {"655360", kCurrentEntryRange, std::nullopt},
      {"-32768", kResistanceEntryRange, -32768}, {"+7", kResistanceEntryRange, 7},
      {"-", kResistanceEntryRange, std::nullopt}, {"32768", kResistanceEntryRange, std::nullopt},
      {"99999999999999999999", kResistanceEntryRange, std::nullopt},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(ParseEntryNumber(c.text, c.range), c.value) << '"' << c.text << '"';
  EXPECT_TRUE(TemperatureFitsRegister(-2731));
  EXPECT_FALSE(TemperatureFitsRegister(-2732));
  EXPECT_TRUE(TemperatureFitsRegister(65535 - 2731));
  EXPECT_FALSE(TemperatureFitsRegister(65536 - 2731));
}

TEST(CurrentChecks, RefusalsAtTheirBoundaries) {
  using R = CurrentRefusal;
  EXPECT_EQ(CheckChargeCalibration(99, 0), R::kZeroCurrent);
  EXPECT_EQ(CheckChargeCalibration(0, -500), R::kZeroCurrent);  // the value is checked first
  EXPECT_EQ(CheckChargeCalibration(100, -50), R::kDischarging);
  EXPECT_EQ(CheckChargeCalibration(100, ParseLiveCurrent("")), R::kNone);
  EXPECT_EQ(CheckChargeCalibration(100, 0), R::kNone);
  EXPECT_EQ(CheckChargeCalibration(5000, 3000), R::kNone);

  EXPECT_EQ(CheckDischargeCalibration(0, 0), R::kZeroCurrent);
  EXPECT_EQ(CheckDischargeCalibration(5, 0), R::kNone);  // accepted, sent as 0
  EXPECT_EQ(CheckDischargeCalibration(2000, 100), R::kNone);
  EXPECT_EQ(CheckDischargeCalibration(2000, 101), R::kCharging);
  EXPECT_EQ(CheckDischargeCalibration(2000, -3000), R::kNone);
}

TEST(CurrentChecks, RefusalTexts) {
  EXPECT_STREQ(RefusalMessage(CurrentRefusal::kZeroCurrent, kLangEnglish).text,
               "0 current calibration must not be used");
  EXPECT_STREQ(RefusalMessage(CurrentRefusal::kDischarging, kLangEnglish).text,
               "The charging current cannot be calibrated in the discharge!");
  const CalibMessage charging = RefusalMessage(CurrentRefusal::kCharging, kLangSimplified);
  EXPECT_STREQ(charging.text, "正在充电中，不能校准放电电流！");
  EXPECT_STREQ(charging.caption, "错误");
  EXPECT_TRUE(charging.isError);
  EXPECT_STREQ(RefusalMessage(CurrentRefusal::kZeroCurrent, kLangTraditional).caption, "錯誤");
}

}  // namespace

namespace {

TEST(LiveReadings, CountsDecideWhichBoxesAreFilled) {
  PackStatus status;
  status.cellCount = 13;
  status.ntcCount = 2;
  for (int i = 0; i < kMaxCells; ++i) status.cellVoltage[i] = static_cast<uint16_t>(3300 + i);
  status.ntcTemp[0] = 3031;
  status.ntcTemp[1] = 2631;
  status.ntcTemp[2] = 2981;
  status.current = 0x10000 - 50;

  const LiveReadingTexts texts = FormatLiveReadings(status);
  EXPECT_EQ(texts.cells[0], "3300mV");
  EXPECT_EQ(texts.cells[12], "3312mV");
  for (int i = 13; i < kMaxCells; ++i) EXPECT_EQ(texts.cells[i], "") << "cell " << i + 1;
  EXPECT_EQ(texts.sensors[0], "30.0C");
  EXPECT_EQ(texts.sensors[1], "-10.0C");
  for (int i = 2; i < kMaxSensors; ++i) EXPECT_EQ(texts.sensors[i], "") << "sensor " << i + 1;
  EXPECT_EQ(texts.currentMa, "-500");
  // The box text goes back through the live-current rule unchanged.
  EXPECT_EQ(ParseLiveCurrent(texts.currentMa), -500);
}

TEST(LiveReadings, CountsAboveTheBoxesAreCut) {
  PackStatus status;
  status.cellCount = 200;
  status.ntcCount = 200;
  status.current = 100;
  const LiveReadingTexts texts = FormatLiveReadings(status);
  EXPECT_EQ(texts.cells[31], "0mV");
  EXPECT_EQ(texts.sensors[7], "-273.1C");
  EXPECT_EQ(texts.currentMa, "1000");
}

}  // namespace
