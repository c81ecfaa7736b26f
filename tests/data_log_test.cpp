#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "app/data_log.h"
#include "platform/gbk.h"

namespace fs = std::filesystem;

namespace {

class FixedClock : public LocalTimeSource {
 public:
  LocalDateTime Now() override { return {2022, 8, 2, 9, 5, 7}; }
};

PackStatus TwoCellPack() {
  PackStatus s;
  s.cellCount = 2;
  s.ntcCount = 1;
  s.cellVoltage[0] = 3301;
  s.cellVoltage[1] = 3310;
  s.ntcTemp[0] = 2981;
  s.totalVoltage = 662;
  s.current = 65536 - 200;
  s.rsoc = 55;
  s.remainCap = 5500;
  s.nominalCap = 10000;
  s.fullChargeRemainCap = 5400;
  s.cycleCount = 12;
  s.fetStatus = 0x01;
  s.protectStatus = 0x1001;
  s.balanceStatus = 0x80000005;
  return s;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

size_t Lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

class DataLogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("data_log_" + std::to_string(std::random_device{}()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
  FixedClock clock_;
  DataLog log_{clock_};
};

}  // namespace

TEST(DataLogFormat, ProposedName) {
  EXPECT_EQ(ProposedLogName({2022, 8, 2}), "记录数据20220802.xls");
}

TEST(DataLogFormat, HeaderBytes) {
  const std::string header = LogHeaderLine(TwoCellPack());
  // "日期" in GBK, then the English part; the rest as converted text.
  EXPECT_EQ(header.substr(0, 11), "\xC8\xD5\xC6\xDA(date)\t");
  EXPECT_EQ(header, Utf8ToGbk("日期(date)\t时间(time))\t总电压(voltage)\t电流(current)\tCell1\tCell2\t"
                              "平均电压(avg cell))\t最高电压(max_cell))\t最低电压(min_cell)\t"
                              "RSOC\t剩余容量(remaincap))\t标容量称(fcc))\t循环次数(cycle))\t温度(temp)1\t"
                              "充电MOS状态(C_FET))\t放电MOS状态(D_FET))\tProtectStatus\tBalanceStatus\t"
                              "满充容量\t满充剩余容量\t") +
                        "\r\n");
}

TEST(DataLogFormat, RowText) {
  EXPECT_EQ(LogRowLine(TwoCellPack(), {2022, 8, 2, 9, 5, 7}),
            "2022-08-02\t09:05:07\t6.62V\t-2.00A\t3.301 V\t3.310 V\t3.305 V\t3.310 V\t3.301 V\t"
            "55%\t55000mAH\t100000mAH\t12\t25.0\tON\tOFF\t1001\t80000005\t100000mAH\t54000mAH\t\r\n");
}

TEST(DataLogFormat, FieldEdgeCases) {
  PackStatus s = TwoCellPack();
  s.current = 200;
  s.fullChargeCap = 9000;
  s.fetStatus = 0x02;
  s.protectStatus = 0;
  std::string row = LogRowLine(s, {});
  EXPECT_NE(row.find("\t2.00A\t"), std::string::npos);
  EXPECT_NE(row.find("\tOFF\tON\t0\t80000005\t90000mAH\t"), std::string::npos);

  PackStatus empty;  // 0x04 answered but 0x03 never did
  empty.cellVoltage[0] = 3300;
  EXPECT_EQ(LogRowLine(empty, {}), "2000-01-01\t00:00:00\t0.00V\t0.00A\t0.000 V\t3.300 V\t3.300 V\t"
                                   "0%\t0mAH\t0mAH\t0\tOFF\tOFF\t0\t0\t0mAH\t0mAH\t\r\n");
}

TEST_F(DataLogFile, FirstRowWritesHeaderAndRow) {
  const std::string path = PathOf("log.xls");
  { std::ofstream(path) << "old content\n"; }
  ASSERT_TRUE(log_.Create(path));
  EXPECT_EQ(ReadFile(path), "");  // an existing file is emptied
  ASSERT_TRUE(log_.AppendRow(TwoCellPack()));
  const PackStatus s = TwoCellPack();
  EXPECT_EQ(ReadFile(path), LogHeaderLine(s) + LogRowLine(s, clock_.Now()));
  EXPECT_EQ(log_.RowCount(), 2);

  // Ticking again with the same name starts over with a new header.
  log_.Stop();
  EXPECT_FALSE(log_.AppendRow(s));
  ASSERT_TRUE(log_.Create(path));
  log_.AppendRow(s);
  EXPECT_EQ(Lines(ReadFile(path)), 2u);
}

TEST_F(DataLogFile, FileThatCannotBeCreated) {
  EXPECT_FALSE(log_.Create(PathOf("missing-dir/log.xls")));
  EXPECT_FALSE(log_.On());
  EXPECT_FALSE(log_.AppendRow(TwoCellPack()));
}

TEST_F(DataLogFile, RowLostSilentlyWhenFileCannotBeOpened) {
  const std::string sub = PathOf("sub");
  fs::create_directories(sub);
  ASSERT_TRUE(log_.Create(sub + "/log.xls"));
  fs::remove_all(sub);
  EXPECT_FALSE(log_.AppendRow(TwoCellPack()));
  EXPECT_EQ(log_.RowCount(), 0);
  EXPECT_TRUE(log_.On());
  fs::create_directories(sub);
  EXPECT_TRUE(log_.AppendRow(TwoCellPack()));
  EXPECT_EQ(Lines(ReadFile(sub + "/log.xls")), 2u);  // later rows go on, header first
}

// After the header and 14400 rows the log goes on in "1#-<name>"; a part file
// left from an earlier run keeps its content.
TEST_F(DataLogFile, RotatesToPartFile) {
  const std::string path = PathOf("log.xls");
  const std::string part = PathOf("1#-log.xls");
  { std::ofstream(part, std::ios::binary) << "earlier run\r\n"; }
  ASSERT_TRUE(log_.Create(path));
  const PackStatus s = TwoCellPack();
  for (int i = 0; i < DataLog::kRowsPerFile; ++i) log_.AppendRow(s);
  EXPECT_EQ(log_.PartNumber(), 0);
  EXPECT_EQ(log_.RowCount(), DataLog::kRowsPerFile + 1);

  ASSERT_TRUE(log_.AppendRow(s));
  EXPECT_EQ(log_.PartNumber(), 1);
  EXPECT_EQ(log_.CurrentPath(), part);
  EXPECT_EQ(Lines(ReadFile(path)), size_t{DataLog::kRowsPerFile + 1});
  EXPECT_EQ(ReadFile(part), "earlier run\r\n" + LogHeaderLine(s) + LogRowLine(s, clock_.Now()));
}
