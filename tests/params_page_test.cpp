#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "base/afe_type.h"
#include "base/lang.h"
#include "params/param_file.h"
#include "params/param_page.h"
#include "tests/support/scratch_dir.h"

namespace {

const std::string kFixture = std::string(BMS_TEST_DATA_DIR) + "/params/reference.fig";

size_t IndexOf(const std::string& englishLabel) {
  const auto items = ParamViewItems();
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].Label(kLangEnglish) == englishLabel) return i;
  throw std::runtime_error("no item " + englishLabel);
}

PageEntry& Entry(ParamPageValues& values, const std::string& englishLabel) {
  return values.entries[IndexOf(englishLabel)];
}

ParamSet Initial(uint8_t afe = 0) {
  ParamSet set = InitialParamSet(afe, {2022, 8, 2});
  set.DeviceName = "PACK-1";
  return set;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ParamPage, WhatThePageMadeCollectsBackUnchanged) {
  for (uint8_t afe = 0; afe < kAfeTypeCount; ++afe) {
    ParamSet set = Initial(afe);
    set.ProtectionCounts[3] = 9;
    ParamSet collected;
    ASSERT_EQ(CollectAsImported(set, afe, false, collected), std::nullopt) << int(afe);
    EXPECT_EQ(collected, set) << int(afe);
  }
}

TEST(ParamPage, ShowsPageUnitsAndListPositions) {
  ParamPageValues values = ShowOnPage(Initial(), 0);
  EXPECT_EQ(Entry(values, "CellOvp").text, "4250");
  EXPECT_EQ(Entry(values, "PackOvp").text, "58000");
  EXPECT_EQ(Entry(values, "CHGUTP").text, "-1");
  EXPECT_EQ(Entry(values, "DSGOCP").text, "10000");
  EXPECT_EQ(Entry(values, "Sense resistor").text, "2.5");
  EXPECT_EQ(Entry(values, "DSGOCP2").position, 8);
  EXPECT_EQ(Entry(values, "SCtDelay").position, 3);
  EXPECT_EQ(Entry(values, "Cells in series").position, 12);
  EXPECT_EQ(Entry(values, "SC release delay").position, 5);
  EXPECT_TRUE(Entry(values, "LOAD_EN").checked);
  EXPECT_EQ(values.date[kDateMonth], "8");
  // A packed position beyond its list shows no selection.
  values = ShowOnPage(Initial(4), 4);
  EXPECT_EQ(Entry(values, "DSGOCP2").position, -1);
}

TEST(ParamPage, CollectAppliesThePageRules) {
  ParamSet set = Initial();
  set.ProtectionCounts.fill(7);
  ParamPageValues values = ShowOnPage(set, 0);
  Entry(values, "Sense resistor").text = "0";
  Entry(values, "Device name").text = std::string(40, 'D');
  Entry(values, "DSGOCP2").position = 8;
  Entry(values, "OCP2Delay").position = 6;
  Entry(values, "Short-circuit").position = 5;
  Entry(values, "SCtDelay").position = 3;
  Entry(values, "OVPdelay").position = 3;
  Entry(values, "UVP delay").position = -1;  // no selection: all ones
  Entry(values, "OC2&SC*2").checked = true;
  Entry(values, "NTC8").checked = true;
  Entry(values, "CHGOTP").text = "65";
  values.factory = true;
  ASSERT_EQ(CollectFromPage(values, 0, set), std::nullopt);
  EXPECT_EQ(set.SenseResistor, 1);
  EXPECT_EQ(set.DeviceName, std::string(31, 'D'));
  EXPECT_EQ(HardwareBytesOf(set), (HardwareBytes{0x9D, 0x68, 0xF0}));
  EXPECT_EQ(set.NtcConfig, 0x80);
  EXPECT_EQ(set.ChgOverTemp, 3381);
  EXPECT_EQ(set.FactoryFlag, 1);
  EXPECT_EQ(set.ProtectionCounts[0], 7);  // untouched
}

TEST(ParamPage, ImportThenCollectNormalisesAFile) {
  ParamSet file = Initial();
  file.ChgOverTemp = 3386;      // 65.5 °C shows as 65
  file.DisLowTemp = 2686;       // -4.5 °C shows as -4
  file.BatteryConfig = 0xF802;  // bits without a check box
  file.NtcConfig = 0x1FF;
  file.PackNum = 2;                // no list position: kept
  file.SCReleaseTime = 230;        // likewise
  file.HardChgOverCurrent = 0x7D;  // AfeType 0 has no bits 6..5
  file.HardTime = 0x0F;            // nor bits 3..0
  file.SenseResistor = 0;
  ParamSet written;
  ASSERT_EQ(CollectAsImported(file, 0, false, written), std::nullopt);
  EXPECT_EQ(written.ChgOverTemp, 3381);
  EXPECT_EQ(written.DisLowTemp, 2691);
  EXPECT_EQ(written.BatteryConfig, 2);
  EXPECT_EQ(written.NtcConfig, 0xFF);
  EXPECT_EQ(written.PackNum, 2);
  EXPECT_EQ(written.SCReleaseTime, 230);
  // A sense resistance of 0 leaves every hardware list empty.
  EXPECT_EQ(HardwareBytesOf(written), (HardwareBytes{0x1F, 0x7F, 0xF0}));
  EXPECT_EQ(written.SenseResistor, 1);
}

TEST(ParamPage, RefusesWhatDoesNotFitItsRegister) {
  struct Case {
    const char* label;
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"CellOvp", "99999", "CellOvp: 99999 mV does not fit; allowed 0 to 65535 mV"},
      {"CellOvp Delay", "256", "CellOvp Delay: 256 s does not fit; allowed 0 to 255 s"},
      {"CellOvp Release", "-5", "CellOvp Release: -5 mV does not fit; allowed 0 to 65535 mV"},
      {"Nominal capacity", "655360", "Nominal capacity: 655360 mAh does not fit; allowed 0 to 655350 mAh"},
      {"DSGOCP", "700000", "DSGOCP: 700000 mA does not fit; allowed 10 to 655360 mA"},
      {"DSGOCP", "5", "DSGOCP: 5 mA does not fit; allowed 10 to 655360 mA"},
      {"CHGOTP", "-1", "CHGOTP: -1 °C does not fit; allowed 0 to 6280 °C"},
      {"DSGUTP", "-274", "DSGUTP: -274 °C does not fit; allowed -273 to 6280 °C"},
      {"Sense resistor", "7000", "Sense resistor: 7000 mΩ does not fit; allowed 0.0 to 6553.5 mΩ"},
      {"Cycles", "12a", "Cycles: \"12a\" is not a number; allowed 0 to 65535"},
      {"Serial number", "", "Serial number: \"\" is not a number; allowed 0 to 65535"},
      {"Voltage at 90%", "4e3", "Voltage at 90%: \"4e3\" is not a number; allowed 0 to 65535 mV"},
  };
  for (const Case& c : cases) {
    const ParamSet before = Initial();
    ParamSet set = before;
    ParamPageValues values = ShowOnPage(set, 0);
    Entry(values, c.label).text = c.text;
    const std::optional<CollectError> error = CollectFromPage(values, 0, set);
    ASSERT_TRUE(error) << c.label;
    EXPECT_EQ(error->Message(kLangEnglish), c.message);
    EXPECT_EQ(set, before) << c.label;
  }
  ParamSet set = Initial();
  ParamPageValues values = ShowOnPage(set, 0);
  values.date[kDateMonth] = "13";
  const std::optional<CollectError> month = CollectFromPage(values, 0, set);
  ASSERT_TRUE(month);
  EXPECT_EQ(month->Message(kLangEnglish), "Production date Month: 13 does not fit; allowed 1 to 12");
  EXPECT_EQ(month->Message(kLangSimplified), "生产日期 月：13 超出范围，允许 1 至 12");
  EXPECT_EQ(month->FieldName(0), "ManufactureDate");
  values.date[kDateMonth] = "8";
  values.date[kDateYear] = "2128";  // seven bits of year
  EXPECT_EQ(CollectFromPage(values, 0, set)->Message(kLangTraditional),
            "生產日期 年：2128 超出範圍，允許 2000 至 2127");
}

TEST(ParamPage, AFileValueThatWouldWrapIsRefused) {
  // The reference file holds a discharge current of 700 A, which 16 bits
  // would turn into 44640 mA.
  ParamSet file;
  ASSERT_EQ(ReadParamFile(kFixture, file), ParamFileStatus::kOk);
  ParamSet written;
  const std::optional<CollectError> error = CollectAsImported(file, 0, false, written);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->FieldName(0), "OverDisCurrent");
  EXPECT_EQ(ParamFileLine(error->FieldName(0)), 27);
}

std::vector<std::string> Lines(const std::string& content) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < content.size();) {
    const size_t end = content.find("\r\r\n", start);
    lines.push_back(content.substr(start, end - start));
    start = end + 3;
  }
  return lines;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string content;
  for (const std::string& line : lines) content += line + "\r\r\n";
  return content;
}

TEST(ParamFileLayout, NamesEachLineThatDoesNotMatch) {
  const std::vector<std::string> good = Lines(Slurp(kFixture));
  EXPECT_TRUE(CheckParamFileLayout(Join(good)).empty());
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::vector<std::string> messages;
  };
  std::vector<std::string> swapped = good, missing = good, text = good, tail = good, renamed = good;
  std::swap(swapped[1], swapped[2]);
  missing.resize(67);
  text[21] = "  CellOverVoltage        42x0";
  tail[28] = "  BalanceWindow        ";
  renamed[58] = "  Device_Name            BMS";
  const Case cases[] = {
      {"swapped",
       swapped,
       {"line 2: key CycleCapacity where the layout expects DesignCapacity",
        "line 3: key DesignCapacity where the layout expects CycleCapacity"}},
      {"missing",
       missing,
       {"line 68 is missing; expected VoltageCap100", "line 69 is missing; expected BalanceCurrent"}},
      {"text in a number", text, {"line 22 (CellOverVoltage): \"42x0\" is not a whole number"}},
      {"no number", tail, {"line 29 (BalanceWindow): \"\" is not a whole number"}},
      {"renamed text key", renamed, {"line 59: key Device_Name where the layout expects DeviceName"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> messages;
    for (const ParamFileProblem& p : CheckParamFileLayout(Join(c.lines))) messages.push_back(p.Message(kLangEnglish));
    EXPECT_EQ(messages, c.messages) << c.what;
  }
  EXPECT_EQ(CheckParamFileLayout(Join(text)).front().Message(kLangSimplified),
            "第 22 行 (CellOverVoltage)：“42x0”不是整数");
}

class ParamFileReplace : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ScratchDir("params_page_test");
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      names.push_back(entry.path().filename().string());
    return names;
  }
  std::filesystem::path dir_;
};

TEST_F(ParamFileReplace, WritesWholeFilesOrNothing) {
  const std::string path = (dir_ / "set.fig").string();
  ASSERT_EQ(WriteParamFile(path, Initial()), ParamFileStatus::kOk);
  ParamSet other = Initial();
  other.CellOverVoltage = 4200;
  ASSERT_EQ(WriteParamFile(path, other), ParamFileStatus::kOk);
  EXPECT_EQ(Slurp(path), FormatParamFile(other));
  EXPECT_EQ(Names(), std::vector<std::string>{"set.fig"});  // no temporary file left

  // A target that cannot be replaced keeps what it was.
  std::filesystem::create_directory(dir_ / "folder.fig");
  EXPECT_EQ(WriteParamFile((dir_ / "folder.fig").string(), other), ParamFileStatus::kOpenFailed);
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "folder.fig"));
  EXPECT_EQ(WriteParamFile((dir_ / "no-folder" / "set.fig").string(), other), ParamFileStatus::kOpenFailed);
  EXPECT_EQ(Names().size(), 2u);
}

}  // namespace

namespace {

TEST(ParamPage, SerialSuffixCountsUpItsLastThreeDigits) {
  const std::pair<std::string, std::string> cases[] = {
      {"ABC0999", "ABC0000"},
      {"ABC123", "ABC124"},
      {"AB12", "AB12"},
      {"123", "123"},
      {"1234", "1235"},
      {"SN-12a", "SN-12a"},
      // Only the first 31 characters count, and the rest is dropped.
      {std::string(28, 'S') + "041" + "TAIL", std::string(28, 'S') + "042"},
      {std::string(31, 'S') + "001", std::string(31, 'S') + "001"},
  };
  for (const auto& [text, advanced] : cases) EXPECT_EQ(AdvanceSerialSuffix(text), advanced) << text;
}

}  // namespace
