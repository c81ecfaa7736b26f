#include <gtest/gtest.h>

#include <vector>

#include "pack/cell_summary.h"
#include "pack/pack_status.h"

namespace {

void Put16(std::vector<uint8_t>& data, int value) {
  data.push_back(static_cast<uint8_t>(value >> 8));
  data.push_back(static_cast<uint8_t>(value & 0xFF));
}

// A register 0x03 payload: fixed fields, `sensors` temperatures of 2981
// (25.0 C) and then `extension`.
std::vector<uint8_t> BasicPayload(int cells, int sensors, std::vector<uint8_t> extension = {}) {
  std::vector<uint8_t> d;
  Put16(d, 5312);                   // 53.12 V
  Put16(d, 65536 - 150);            // -1.50 A
  Put16(d, 5500);                   // remaining 55000 mAh
  Put16(d, 10000);                  // nominal 100000 mAh
  Put16(d, 12);                     // cycles
  Put16(d, 22 * 512 + 4 * 32 + 1);  // 2022-04-01
  Put16(d, 0x0005);                 // balancing cells 1 and 3
  Put16(d, 0x8000);                 // and cell 32
  Put16(d, 0x1001);                 // protections
  d.push_back(0x1A);                // version
  d.push_back(55);                  // rsoc
  d.push_back(0x02);                // discharge FET on
  d.push_back(static_cast<uint8_t>(cells));
  d.push_back(static_cast<uint8_t>(sensors));
  for (int j = 0; j < sensors; ++j) Put16(d, 2981 + j);
  d.insert(d.end(), extension.begin(), extension.end());
  return d;
}

const std::vector<uint8_t> kLongExt6 = {0x23, 0x28, 0x13, 0x88, 0x00, 0x64};  // 29+2c: 9000, 5000, 100 mA
const std::vector<uint8_t> kLongExt9 = {77, 0xEE, 0xEE, 0x23, 0x28, 0x13, 0x88, 0x00, 0x64};  // 32+2c

}  // namespace

TEST(PackStatusDecode, BasicInfoFixedFields) {
  PackStatus s;
  ASSERT_TRUE(DecodeBasicInfo(s, BasicPayload(4, 2)));
  EXPECT_EQ(s.totalVoltage, 5312);
  EXPECT_EQ(s.current, 65536 - 150);
  EXPECT_EQ(s.remainCap, 5500);
  EXPECT_EQ(s.nominalCap, 10000);
  EXPECT_EQ(s.cycleCount, 12);
  EXPECT_EQ(s.balanceStatus, 0x80000005u);
  EXPECT_EQ(s.protectStatus, 0x1001);
  EXPECT_EQ(s.softwareVersion, 0x1A);
  EXPECT_EQ(s.rsoc, 55);
  EXPECT_EQ(s.fetStatus, 0x02);
  EXPECT_EQ(s.cellCount, 4);
  ASSERT_EQ(s.ntcCount, 2);
  EXPECT_EQ(s.ntcTemp[0], 2981);
  EXPECT_EQ(s.ntcTemp[1], 2982);
}

// The extension's meaning by reply length; c = 4 sensors here.
TEST(PackStatusDecode, ExtensionFormsByLength) {
  struct Case {
    const char* form;
    std::vector<uint8_t> extension;
    int extraPercent, fullChargeCap, fullChargeRemainCap, balanceCurrent;
  } cases[] = {
      {"23+2c: none", {}, 0, 10000, 5500, 0},
      {"24+2c: percent", {88}, 88, 10000, 5500, 0},
      {"29+2c: full-charge values", kLongExt6, 0, 9000, 5000, 100},
      {"32+2c: percent and full-charge values", kLongExt9, 77, 9000, 5000, 100},
      {"25+2c: unused", {1, 2}, 0, 10000, 5500, 0},
      {"30+2c: unused", {1, 2, 3, 4, 5, 6, 7}, 0, 10000, 5500, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    PackStatus s;
    ASSERT_TRUE(DecodeBasicInfo(s, BasicPayload(4, 4, c.extension)));
    EXPECT_EQ(s.extraPercent, c.extraPercent);
    EXPECT_EQ(s.fullChargeCap, c.fullChargeCap);
    EXPECT_EQ(s.fullChargeRemainCap, c.fullChargeRemainCap);
    EXPECT_EQ(s.balanceCurrent, c.balanceCurrent);
  }
}

TEST(PackStatusDecode, ShortFormCopiesNominalAfterLongForm) {
  PackStatus s;
  ASSERT_TRUE(DecodeBasicInfo(s, BasicPayload(4, 1, {0x30, 0x00, 0x20, 0x00, 0, 0})));
  EXPECT_EQ(s.fullChargeCap, 0x3000);
  ASSERT_TRUE(DecodeBasicInfo(s, BasicPayload(4, 1, {50})));
  EXPECT_EQ(s.fullChargeCap, 10000);
  EXPECT_EQ(s.fullChargeRemainCap, 5500);
}

TEST(PackStatusDecode, TooShortBasicReplyIsRefusedAndChangesNothing) {
  PackStatus before;
  before.totalVoltage = 4000;
  before.ntcCount = 1;
  before.ntcTemp[0] = 2900;
  for (size_t length : {size_t{0}, size_t{22}, size_t{23 + 2 * 3 - 1}}) {
    SCOPED_TRACE(length);
    auto data = BasicPayload(4, 3);
    data.resize(length);
    PackStatus s = before;
    EXPECT_FALSE(DecodeBasicInfo(s, data));
    EXPECT_EQ(s, before);
  }
}

TEST(PackStatusDecode, CountsAboveTheRecordAreCut) {
  PackStatus s;
  // 10 sensors: 8 are kept, and the extension still starts after all 10.
  ASSERT_TRUE(DecodeBasicInfo(s, BasicPayload(40, 10, kLongExt6)));
  EXPECT_EQ(s.cellCount, kMaxCells);
  EXPECT_EQ(s.ntcCount, kMaxSensors);
  EXPECT_EQ(s.ntcTemp[7], 2981 + 7);
  EXPECT_EQ(s.fullChargeRemainCap, 5000);
  EXPECT_EQ(s.balanceCurrent, 100);
}

TEST(PackStatusDecode, CellVoltagesCountFromReplyLength) {
  struct Case {
    size_t bytes;
    int stored;
  } cases[] = {{32, 16}, {33, 16}, {1, 0}, {0, 0}, {100, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    PackStatus s;
    s.cellCount = 15;
    s.cellVoltage[0] = 1111;
    std::vector<uint8_t> data;
    for (size_t i = 0; i < c.bytes; ++i) data.push_back(static_cast<uint8_t>(i % 2 ? i : 0x0C));
    DecodeCellVoltages(s, data);
    EXPECT_EQ(s.cellVoltageCount, c.stored);
    if (c.stored) {
      EXPECT_EQ(s.cellVoltage[0], 0x0C01);
      EXPECT_EQ(s.cellVoltage[c.stored - 1], 0x0C00 + 2 * c.stored - 1);
    } else {
      EXPECT_EQ(s.cellVoltage[0], 1111);
    }
    EXPECT_EQ(s.cellCount, 15);
  }
}

TEST(PackStatusDecode, TextAndClockAreCutToTheirFields) {
  PackStatus s;
  std::vector<uint8_t> text(40, 'A');
  DecodeHardwareInfo(s, text);
  EXPECT_EQ(s.hardwareInfo.length, 31);
  EXPECT_EQ(HardwareText(s), std::string(31, 'A'));
  DecodeHardwareInfo(s, std::vector<uint8_t>{'B', 'M', 'S', 0, 'x'});
  EXPECT_EQ(s.hardwareInfo.length, 5);
  EXPECT_EQ(HardwareText(s), "BMS");
  DecodeHardwareInfo(s, std::vector<uint8_t>{0xB1, 0xA3, 0xBB, 0xA4});  // GBK "保护"
  EXPECT_EQ(HardwareText(s), "保护");

  std::vector<uint8_t> clock = {0x56, 0x34, 0x12 | 0x40, 0x02, 0x08, 0x22};
  clock.resize(20, 0x99);
  DecodeClock(s, clock);
  EXPECT_EQ(s.rtcData.length, 16);
  EXPECT_EQ(ClockDateText(s), "2022-08-02");
  EXPECT_EQ(ClockTimeText(s), "12:34:56");
}

TEST(PackStatusFormat, Conversions) {
  EXPECT_EQ(CurrentText(65536 - 100), "-1.00");
  EXPECT_EQ(CurrentText(100), "1.00");
  EXPECT_EQ(SignedCurrent(0x8000), -32768);
  EXPECT_EQ(TemperatureText(2981), "25.0");
  EXPECT_EQ(TemperatureText(2631), "-10.0");
  EXPECT_EQ(TemperatureText(2731), "0.0");
  EXPECT_EQ(ProductionDateText(22 * 512 + 4 * 32 + 1), "2022-04-01");
  EXPECT_EQ(VersionText(0x0A), "0A");
  EXPECT_EQ(PackVoltageText(5312), "53.12");
  EXPECT_EQ(CellVoltageText(3301), "3.301");
  PackStatus s;
  s.nominalCap = 10000;
  EXPECT_EQ(FullChargeCapMah(s), 100000);
  s.fullChargeCap = 9000;
  EXPECT_EQ(FullChargeCapMah(s), 90000);
}

TEST(CellSummary, PageAndLogAverageDiffer) {
  PackStatus s;
  s.cellCount = 4;
  s.totalVoltage = 1330;  // 13.30 V
  const uint16_t cells[] = {3300, 3340, 3290, 3310};
  std::copy(std::begin(cells), std::end(cells), s.cellVoltage);
  s.cellVoltage[4] = 4200;  // past the cell count: ignored
  CellSummary page = PageCellSummary(s);
  CellSummary log = LogCellSummary(s);
  EXPECT_EQ(page.averageMv, 3325);
  EXPECT_EQ(log.averageMv, 3310);
  for (const CellSummary& c : {page, log}) {
    EXPECT_EQ(c.highestMv, 3340);
    EXPECT_EQ(c.lowestMv, 3290);
    EXPECT_EQ(c.differenceMv, 50);
  }
}

TEST(CellSummary, NoCellsGivesAverageZero) {
  PackStatus s;
  s.totalVoltage = 5000;
  s.cellVoltage[0] = 3200;
  EXPECT_EQ(PageCellSummary(s).averageMv, 0);
  EXPECT_EQ(LogCellSummary(s).averageMv, 0);
  EXPECT_EQ(PageCellSummary(s).highestMv, 3200);
}
