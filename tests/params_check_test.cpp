// The consistency check of a parameter set: what it finds, and that the
// sets the tool and the simulator make pass it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/afe_type.h"
#include "base/lang.h"
#include "params/param_check.h"
#include "params/param_file.h"
#include "sim/sim_scenario.h"

namespace {

ParamSet PageDefaults() { return InitialParamSet(0, {2024, 5, 6}); }

// What a parameter read of the simulator fills in.
ParamSet SimDefaults(const SimOptions& options) {
  const SimRegisters regs = DefaultRegisters(options);
  ParamSet set;
  for (int reg = 0x10; reg <= 0x48; ++reg) StoreRegisterWord(set, static_cast<uint8_t>(reg), regs.words[reg]);
  set.ManufacturerName = regs.texts[0];
  set.DeviceName = regs.texts[1];
  set.BarCode = regs.texts[2];
  return set;
}

// "rule:first field" of each finding.
std::vector<std::string> Summary(const std::vector<ParamFinding>& findings) {
  std::vector<std::string> lines;
  for (const ParamFinding& f : findings) lines.push_back(f.rule + ":" + f.fields.front());
  return lines;
}

}  // namespace

TEST(ParamCheck, SetsTheToolAndTheSimulatorMakePass) {
  EXPECT_EQ(Summary(CheckParamSet(PageDefaults())), std::vector<std::string>{});
  for (int cells = 1; cells <= 32; ++cells) {
    SimOptions options;
    options.cellCount = cells;
    EXPECT_EQ(Summary(CheckParamSet(SimDefaults(options))), std::vector<std::string>{}) << cells << " cells";
  }
  for (uint16_t afe = 0; afe < kAfeTypeCount; ++afe) {
    SimOptions options;
    options.afeCode = afe;
    EXPECT_EQ(Summary(CheckParamSet(SimDefaults(options))), std::vector<std::string>{}) << "AfeType " << afe;
  }
  ParamSet file;
  ASSERT_EQ(ReadParamFile(std::string(BMS_TEST_DATA_DIR) + "/params/reference.fig", file), ParamFileStatus::kOk);
  EXPECT_EQ(Summary(CheckParamSet(file)), std::vector<std::string>{});

  // A BMS without registers 0x40..0x48 reads 0 for the optional capacity
  // points: they are left out of the table, not taken as out of order.
  ParamSet older = PageDefaults();
  older.VoltageCap100 = older.VoltageCap90 = older.VoltageCap70 = older.VoltageCap50 = older.VoltageCap30 =
      older.VoltageCap10 = 0;
  EXPECT_EQ(Summary(CheckParamSet(older)), std::vector<std::string>{});
}

TEST(ParamCheck, FindsWhatContradicts) {
  // clang-format off
  const struct {
    const char* what;
    std::function<void(ParamSet&)> change;
    std::vector<std::string> found;
  } cases[] = {
      // Cell over-voltage 3000 mV with its release at 4150 mV: trips at once on a 3.7 V pack.
      {"over-voltage below the cells", [](ParamSet& p) { p.CellOverVoltage = 3000; },
       {"over-release:CellOVRelease", "pack-over-voltage:PackOverVoltage", "full-charge:FullChargeVol"}},
      {"release equal to trigger", [](ParamSet& p) { p.PackOVRelease = p.PackOverVoltage; },
       {"over-release:PackOVRelease"}},
      {"under-voltage release below trigger", [](ParamSet& p) { p.CellUVRelease = 2400; },
       {"under-release:CellUVRelease"}},
      {"charge over-temperature release above", [](ParamSet& p) { p.ChgOTRelease = CelsiusToKelvinTenths(66); },
       {"over-release:ChgOTRelease"}},
      {"discharge under-temperature release below", [](ParamSet& p) { p.DsgUTRelease = CelsiusToKelvinTenths(-11); },
       {"under-release:DsgUTRelease"}},
      {"temperature limits crossed", [](ParamSet& p) { p.ChgUTRelease = CelsiusToKelvinTenths(56); },
       {"no-normal-range:ChgUTRelease"}},
      {"pack limits for 13 cells", [](ParamSet& p) { p.PackNum = 13; },
       {"pack-over-voltage:PackOverVoltage"}},
      {"pack under-voltage below the cells'", [](ParamSet& p) { p.PackUnderVoltage = 3740; p.PackUVRelease = 3800; },
       {"pack-under-voltage:PackUnderVoltage"}},
      {"cell count outside the list", [](ParamSet& p) { p.PackNum = 2; }, {"cell-count:PackNum"}},
      {"hardware inside software", [](ParamSet& p) { p.HardCellOverVoltage = 4200; p.HardCellUnderVoltage = 2600; },
       {"hardware-over-voltage:HardCellOverVoltage", "hardware-under-voltage:HardCellUnderVoltage"}},
      {"zero delay and release time", [](ParamSet& p) { p.CellUVDelay = 0; p.SCReleaseTime = 0; },
       {"delay-zero:CellUVDelay", "release-time-zero:SCReleaseTime"}},
      {"zero over-currents", [](ParamSet& p) { p.OverChargeCurrent = 0; p.OverDisCurrent = 65536; },
       {"over-current:OverChargeCurrent", "over-current:OverDisCurrent"}},
      {"zero sense resistance", [](ParamSet& p) { p.SenseResistor = 0; }, {"sense-resistor:SenseResistor"}},
      {"capacities", [](ParamSet& p) { p.DesignCapacity = 0; },
       {"capacity-zero:DesignCapacity", "cycle-capacity:CycleCapacity"}},
      {"cut-off below under-voltage", [](ParamSet& p) { p.ChargeEndVol = 2400; }, {"cut-off:ChargeEndVol"}},
      {"full charge at or below cut-off", [](ParamSet& p) { p.ChargeEndVol = 4150; },
       {"full-charge:FullChargeVol", "capacity-table:VoltageCap10"}},
      {"table out of order", [](ParamSet& p) { p.VoltageCap60 = 3900; }, {"capacity-table:VoltageCap60"}},
      {"mandatory point missing", [](ParamSet& p) { p.VoltageCap40 = 0; }, {"capacity-table:VoltageCap30"}},
      {"table above full charge", [](ParamSet& p) { p.VoltageCap100 = 4200; },
       {"capacity-table:VoltageCap100"}},
  };
  // clang-format on
  for (const auto& c : cases) {
    ParamSet set = PageDefaults();
    c.change(set);
    std::vector<std::string> found = Summary(CheckParamSet(set));
    std::vector<std::string> expected = c.found;
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected) << c.what;
  }
}

TEST(ParamCheck, FindingsNameTheFieldsAndValuesInEachLanguage) {
  ParamSet set = PageDefaults();
  set.CellOverVoltage = 3000;
  set.ChgOTRelease = CelsiusToKelvinTenths(65) + 5;  // 65.5 °C against 65 °C
  const std::vector<ParamFinding> findings = CheckParamSet(set);
  ASSERT_GE(findings.size(), 2u);
  EXPECT_EQ(findings[0].fields, (std::vector<std::string>{"CellOVRelease", "CellOverVoltage"}));
  EXPECT_EQ(findings[0].Message(kLangEnglish),
            "CellOvp Release (4150 mV) is not below CellOvp (3000 mV): an over-limit protection must release below "
            "its trigger");
  EXPECT_EQ(findings[0].Message(kLangSimplified),
            "单体过压 释放电压（4150 mV）不低于单体过压（3000 mV）：过限保护须在低于触发值时释放");
  EXPECT_EQ(findings[0].Message(kLangTraditional),
            "單體過壓 釋放電壓（4150 mV）不低於單體過壓（3000 mV）：過限保護須在低於觸發值時釋放");
  EXPECT_EQ(findings[1].Message(kLangEnglish),
            "CHGOTP Release (65.5 °C) is not below CHGOTP (65 °C): an over-limit protection must release below its "
            "trigger");
  bool packFound = false;
  for (const ParamFinding& f : findings) {
    if (f.rule != "pack-over-voltage") continue;
    packFound = true;
    EXPECT_EQ(f.Message(kLangEnglish),
              "PackOvp (58000 mV) lies above 15 × CellOvp (3000 mV) = 45000 mV: the cell limit always trips first, "
              "so the pack limit never acts; check Cells in series");
  }
  EXPECT_TRUE(packFound);
}
