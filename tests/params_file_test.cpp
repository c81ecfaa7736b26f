#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "params/param_file.h"
#include "platform/gbk.h"
#include "tests/support/scratch_dir.h"

namespace {

const std::string kFixture = std::string(BMS_TEST_DATA_DIR) + "/params/reference.fig";

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The values stored in the fixture file.
ParamSet Reference() {
  ParamSet p;
  p.DesignCapacity = 1000;
  p.CycleCapacity = 800;
  p.FullChargeVol = 4150;
  p.ChargeEndVol = 3000;
  p.DischargingRate = 1;
  p.ManufactureDate = 22 * 512 + 8 * 32 + 2;
  p.SerialNumber = 1234;
  p.CycleCount = 7;
  p.ChgOverTemp = 3381;
  p.ChgOTRelease = 3281;
  p.ChgLowTemp = 2721;
  p.ChgUTRelease = 2781;
  p.DisOverTemp = 3431;
  p.DsgOTRelease = 3331;
  p.DisLowTemp = 2631;
  p.DsgUTRelease = 2731;
  p.PackOverVoltage = 5800;
  p.PackOVRelease = 5500;
  p.PackUnderVoltage = 4300;
  p.PackUVRelease = 4500;
  p.CellOverVoltage = 4250;
  p.CellOVRelease = 4150;
  p.CellUnderVoltage = 2500;
  p.CellUVRelease = 2800;
  p.OverChargeCurrent = 500;
  p.OverDisCurrent = -4464;  // 700 A typed on the page
  p.BalanceStartVoltage = 3600;
  p.BalanceWindow = 50;
  p.SenseResistor = 25;
  p.BatteryConfig = 2;
  p.NtcConfig = 3;
  p.PackNum = 15;
  p.fet_ctrl_time_set = 30;
  p.led_disp_time_set = 10;
  p.VoltageCap80 = 3950;
  p.VoltageCap60 = 3750;
  p.VoltageCap40 = 3580;
  p.VoltageCap20 = 3400;
  p.HardCellOverVoltage = 4300;
  p.HardCellUnderVoltage = 2500;
  p.HardChgOverCurrent = 157;
  p.HardDsgOverCurrent = 104;
  p.HardTime = 176;
  p.SCReleaseTime = 5;
  p.ChgUTDelay = 5;
  p.ChgOTDelay = 6;
  p.DsgUTDelay = 7;
  p.DsgOTDelay = 4;
  p.PackUVDelay = 8;
  p.PackOVDelay = 9;
  p.CellUVDelay = 10;
  p.CellOVDelay = 11;
  p.ChgOCDelay = 12;
  p.ChgOCRDelay = 15;
  p.DsgOCDelay = 13;
  p.DsgOCRDelay = 255;
  p.ManufacturerName = Utf8ToGbk("VESK电池");
  p.DeviceName = "BMS-16S-001";
  p.BarCode = "";
  p.GPS_VOL = 2300;
  p.GPS_TIME = 10;
  p.VoltageCap90 = 4050;
  p.VoltageCap70 = 3850;
  p.VoltageCap50 = 3680;
  p.VoltageCap30 = 3500;
  p.VoltageCap10 = 3300;
  p.VoltageCap100 = 4100;
  p.BalanceCurrent = 0;
  return p;
}

ParamSet Parse(const std::string& content, ParamFileStatus expected = ParamFileStatus::kOk) {
  ParamSet p;
  EXPECT_EQ(ParseParamFile(content, p), expected);
  return p;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The file's lines without their ends.
std::vector<std::string> Lines(const std::string& content) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < content.size();) {
    size_t end = content.find("\r\r\n", start);
    lines.push_back(content.substr(start, end - start));
    start = end + 3;
  }
  return lines;
}

std::string Join(const std::vector<std::string>& lines, const std::string& end = "\r\r\n") {
  std::string content;
  for (const std::string& line : lines) content += line + end;
  return content;
}

class ParamFileOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ScratchDir("params_file_test");
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::filesystem::path dir_;
};

TEST(ParamFileWriter, MatchesTheReferenceFileByteForByte) {
  const std::string content = FormatParamFile(Reference());
  EXPECT_EQ(content, Slurp(kFixture));
  const std::vector<std::string> lines = Lines(content);
  ASSERT_EQ(lines.size(), 69u);
  EXPECT_EQ(lines[0], "  FileCode               3838");
  EXPECT_EQ(lines[1], "  DesignCapacity        1000");
  EXPECT_EQ(lines[2], "  CycleCapacity        800");
  EXPECT_EQ(lines[26], "  OverDisCurrent        -4464");
  EXPECT_EQ(lines[57], "  ManufacturerName       VESK\xB5\xE7\xB3\xD8");
  EXPECT_EQ(lines[58], "  DeviceName             BMS-16S-001");
  EXPECT_EQ(lines[59], "  BarCode                ");  // an empty text is only the key column
  EXPECT_EQ(lines[68], "  BalanceCurrent       0");
  EXPECT_EQ(content.substr(content.size() - 3), "\r\r\n");
}

TEST(ParamFileWriter, LeavesOutCountersAndFactoryFlagAndWritesBytesUnsigned) {
  ParamSet p = Reference();
  p.ProtectionCounts.fill(9);
  p.FactoryFlag = 1;
  EXPECT_EQ(FormatParamFile(p), Slurp(kFixture));
  p.DsgOCRDelay = 65535;
  EXPECT_EQ(Lines(FormatParamFile(p))[56], "  DsgOCRDelay        65535");
}

TEST(ParamFileWriter, KeepsEveryLineInPlaceWhateverATextHolds) {
  ParamSet p = Reference();
  p.DeviceName = "A\r\nB";
  p.BarCode = std::string(40, 'Z');
  const std::vector<std::string> lines = Lines(FormatParamFile(p));
  ASSERT_EQ(lines.size(), 69u);
  EXPECT_EQ(lines[58], "  DeviceName             A  B");
  EXPECT_EQ(lines[59], "  BarCode                " + std::string(31, 'Z'));
}

TEST(ParamFileReader, ReadsTheReferenceFile) {
  ParamSet p;
  ASSERT_EQ(ReadParamFile(kFixture, p), ParamFileStatus::kOk);
  EXPECT_EQ(p, Reference());
}

TEST(ParamFileReader, AcceptsOtherLineEnds) {
  const std::string content = Slurp(kFixture);
  EXPECT_EQ(Parse(ReplaceAll(content, "\r\r\n", "\r\n")), Reference());
  EXPECT_EQ(Parse(ReplaceAll(content, "\r\r\n", "\n")), Reference());
  // The last line may lack its end.
  EXPECT_EQ(Parse(content.substr(0, content.size() - 3)), Reference());
}

TEST(ParamFileReader, TakesLinesByPositionNotByKey) {
  std::vector<std::string> lines = Lines(Slurp(kFixture));
  std::vector<std::string> misspelt = lines;
  misspelt[1] = ReplaceAll(misspelt[1], "DesignCapacity", "DesingCapacity");
  misspelt[30] = ReplaceAll(misspelt[30], "BatteryConfig", "X");
  EXPECT_EQ(Parse(Join(misspelt)), Reference());

  std::swap(lines[1], lines[2]);
  ParamSet swapped = Parse(Join(lines));
  EXPECT_EQ(swapped.DesignCapacity, 800);
  EXPECT_EQ(swapped.CycleCapacity, 1000);
}

TEST(ParamFileReader, MissingLinesAreZero) {
  std::vector<std::string> lines = Lines(Slurp(kFixture));
  lines.resize(30);
  const ParamSet p = Parse(Join(lines));
  EXPECT_EQ(p.DesignCapacity, 1000);
  EXPECT_EQ(p.SenseResistor, 25);  // line 30
  EXPECT_EQ(p.BatteryConfig, 0);   // line 31
  EXPECT_EQ(p.PackNum, 0);
  EXPECT_EQ(p.HardTime, 0);
  EXPECT_TRUE(p.ManufacturerName.empty());
  EXPECT_TRUE(p.DeviceName.empty());
  EXPECT_EQ(p.BalanceCurrent, 0);
}

TEST(ParamFileReader, NumberLines) {
  std::vector<std::string> lines = Lines(Slurp(kFixture));
  lines[1] = "  DesignCapacity        ";            // no number
  lines[2] = "  CycleCapacity   +12xyz";            // digits up to the first other character
  lines[3] = "4150";                                // the number is taken for the key
  lines[41] = "  HardChgOverCurrent        70000";  // 16-bit fields keep the low 16 bits
  lines[42] = "  HardDsgOverCurrent        -1";
  lines[43] = "\tHardTime\t 17";
  const ParamSet p = Parse(Join(lines));
  EXPECT_EQ(p.DesignCapacity, 0);
  EXPECT_EQ(p.CycleCapacity, 12);
  EXPECT_EQ(p.FullChargeVol, 0);
  EXPECT_EQ(p.HardChgOverCurrent, 70000 - 65536);
  EXPECT_EQ(p.HardDsgOverCurrent, 65535);
  EXPECT_EQ(p.HardTime, 17);
}

TEST(ParamFileReader, TextLinesStartAfterTheKeyColumn) {
  std::vector<std::string> lines = Lines(Slurp(kFixture));
  lines[57] = "  ManufacturerName       " + std::string(40, 'M');
  lines[58] = "  DeviceName";                          // 25 characters or fewer: empty
  lines[59] = "  BarCode:               AB 12\rjunk";  // up to the first CR
  const ParamSet p = Parse(Join(lines, "\n"));
  EXPECT_EQ(p.ManufacturerName, std::string(31, 'M'));
  EXPECT_EQ(p.DeviceName, "");
  EXPECT_EQ(p.BarCode, "AB 12");
}

TEST(ParamFileReader, RefusesFilesWithoutTheFileCode) {
  const std::string content = Slurp(kFixture);
  Parse(ReplaceAll(content, "3838\r", "3839\r"), ParamFileStatus::kWrongType);
  Parse("", ParamFileStatus::kWrongType);
  Parse("  FileCode\r\r\n", ParamFileStatus::kWrongType);
  Parse("3838\r\r\n", ParamFileStatus::kWrongType);  // the code taken for the key
  Parse(ReplaceAll(content, "3838\r", "0x3838\r"), ParamFileStatus::kWrongType);
  // The code is read as up to four hexadecimal digits after any key.
  EXPECT_EQ(Parse("Code 3838\n  DesignCapacity 5\n").DesignCapacity, 5);
}

TEST_F(ParamFileOnDisk, GbkTextsSurviveWriteAndRead) {
  ParamSet p = Reference();
  p.ManufacturerName = Utf8ToGbk("深圳电池有限公司");
  p.BarCode = Utf8ToGbk("条码ABC");
  ASSERT_EQ(WriteParamFile(Path("gbk.fig"), p), ParamFileStatus::kOk);
  ParamSet back;
  ASSERT_EQ(ReadParamFile(Path("gbk.fig"), back), ParamFileStatus::kOk);
  EXPECT_EQ(back, p);
  EXPECT_EQ(GbkToUtf8(back.ManufacturerName), "深圳电池有限公司");
}

TEST_F(ParamFileOnDisk, OpenFailuresLeaveTheSetUntouched) {
  ParamSet p = Reference();
  EXPECT_EQ(ReadParamFile(Path("missing.fig"), p), ParamFileStatus::kOpenFailed);
  EXPECT_EQ(ReadParamFile(Path(""), p), ParamFileStatus::kOpenFailed);     // a folder
  EXPECT_EQ(ReadParamFile("/dev/zero", p), ParamFileStatus::kOpenFailed);  // a device would never end
  std::ofstream(Path("wrong.fig")) << "  FileCode 3839\n";
  EXPECT_EQ(ReadParamFile(Path("wrong.fig"), p), ParamFileStatus::kWrongType);
  EXPECT_EQ(p, Reference());
  EXPECT_EQ(WriteParamFile(Path("no/such/folder.fig"), p), ParamFileStatus::kOpenFailed);
  EXPECT_FALSE(std::filesystem::exists(Path("no")));
}

TEST_F(ParamFileOnDisk, RefusesWhatCannotBeAParameterFile) {
  const std::string good = Slurp(kFixture);
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"a good file padded past 16 KB", good + std::string(17 * 1024, '\n')},
      {"a line over 4 KB", ReplaceAll(good, "3838\r", "3838" + std::string(5000, ' ') + "\r")},
      {"one endless line", std::string(20 * 1024, '7')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ParamSet p = Reference();
    std::ofstream(Path("big.fig"), std::ios::binary) << c.content;
    EXPECT_EQ(ReadParamFile(Path("big.fig"), p), ParamFileStatus::kWrongType);
    EXPECT_EQ(ParseParamFile(c.content, p), ParamFileStatus::kWrongType);
    std::vector<ParamFileProblem> problems;
    EXPECT_EQ(CheckParamFile(Path("big.fig"), problems), ParamFileStatus::kWrongType);
    EXPECT_EQ(p, Reference());
  }
}

TEST_F(ParamFileOnDisk, WriteReplacesAnExistingFile) {
  std::ofstream(Path("old.fig")) << std::string(5000, 'x');
  ASSERT_EQ(WriteParamFile(Path("old.fig"), Reference()), ParamFileStatus::kOk);
  EXPECT_EQ(Slurp(Path("old.fig")), Slurp(kFixture));
}

TEST(ParamFileName, DefaultExportName) {
  EXPECT_EQ(DefaultParamFileName(2022, 8, 2), "Tbo-20220802.fig");
  EXPECT_EQ(DefaultParamFileName(2031, 12, 31), "Tbo-20311231.fig");
}

}  // namespace
