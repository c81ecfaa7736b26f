#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "base/lang.h"
#include "pack/data_log.h"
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
    dir_ = fs::temp_directory_path() / ("data_log_" + std::to_string(std::random_device{}()) + "_" +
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

TEST(DataLogFormat, ProposedName) { EXPECT_EQ(ProposedLogName({2022, 8, 2}), "记录数据20220802.xls"); }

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
  EXPECT_EQ(LogRowLine(empty, {}),
            "2000-01-01\t00:00:00\t0.00V\t0.00A\t0.000 V\t3.300 V\t3.300 V\t"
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

// ---- Reading a saved log ------------------------------------------------

namespace {

// Every logged field set, none of the fields the log leaves out.
PackStatus LoggedFields(int cells, int sensors, int seed) {
  PackStatus s;
  s.cellCount = s.cellVoltageCount = static_cast<uint8_t>(cells);
  s.ntcCount = static_cast<uint8_t>(sensors);
  for (int i = 0; i < cells; ++i) s.cellVoltage[i] = static_cast<uint16_t>(3000 + 37 * i + seed);
  for (int j = 0; j < sensors; ++j) s.ntcTemp[j] = static_cast<uint16_t>(2631 + 45 * j + seed);
  s.totalVoltage = 4811 + seed;
  s.current = seed % 2 ? 65536 - 1234 : 1234;
  s.remainCap = 5500 + seed;
  s.nominalCap = 10000;
  s.fullChargeCap = 9800;
  s.fullChargeRemainCap = 5400;
  s.rsoc = static_cast<uint8_t>(55 + seed);
  s.cycleCount = 12 + seed;
  s.fetStatus = static_cast<uint8_t>(seed % 4);
  s.protectStatus = static_cast<uint16_t>(0x1001 + seed);
  s.balanceStatus = 0x80000005u + seed;
  return s;
}

std::vector<LogRow> ReadRows(const std::string& path, LogReadReport* report = nullptr) {
  std::vector<LogRow> rows;
  LogReadReport r = ReadDataLog(path, [&](const LogRow& row) { rows.push_back(row); });
  if (report) *report = r;
  return rows;
}

void WriteBytes(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

}  // namespace

// What the writer wrote comes back field for field, and writes again to the
// same bytes; a row whose cell and sensor counts differ from the header's
// (the pack changed mid-file) is read with its own counts.
TEST_F(DataLogFile, ReadsBackEveryColumnOfTheWriter) {
  const std::string path = PathOf("log.xls");
  ASSERT_TRUE(log_.Create(path));
  const std::vector<PackStatus> written = {LoggedFields(16, 4, 0), LoggedFields(16, 4, 1), LoggedFields(32, 8, 2),
                                           LoggedFields(0, 0, 3), LoggedFields(3, 1, 4)};
  for (const PackStatus& s : written) log_.AppendRow(s);

  LogReadReport report;
  const std::vector<LogRow> rows = ReadRows(path, &report);
  ASSERT_TRUE(report.ok()) << report.RefusalText(kLangEnglish);
  EXPECT_EQ(report.files, std::vector<std::string>{path});
  EXPECT_EQ(report.skippedLines, 0u);
  ASSERT_EQ(rows.size(), written.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].status, written[i]) << "row " << i;
    EXPECT_EQ(LogRowLine(rows[i].status, rows[i].time), LogRowLine(written[i], clock_.Now())) << "row " << i;
  }
  EXPECT_EQ(rows[0].time.year, 2022);
  EXPECT_EQ(rows[0].time.second, 7);
}

// The parts of one recording are read in order from whichever part is
// chosen; a part that an earlier run had begun carries a second header.
TEST_F(DataLogFile, JoinsRotatedPartsInOrder) {
  const auto part = [&](int cycles) {
    PackStatus s = LoggedFields(4, 2, 0);
    s.cycleCount = cycles;
    return LogRowLine(s, clock_.Now());
  };
  const std::string header = LogHeaderLine(LoggedFields(4, 2, 0));
  WriteBytes(PathOf("log.xls"), header + part(1) + part(2));
  WriteBytes(PathOf("1#-log.xls"), header + part(3) + header + part(4));
  WriteBytes(PathOf("2#-log.xls"), header + part(5));
  WriteBytes(PathOf("4#-log.xls"), header + part(99));  // 3#- is missing: not this recording

  for (const char* chosen : {"log.xls", "2#-log.xls"}) {
    LogReadReport report;
    const std::vector<LogRow> rows = ReadRows(PathOf(chosen), &report);
    ASSERT_TRUE(report.ok()) << report.RefusalText(kLangEnglish);
    EXPECT_EQ(report.files, (std::vector<std::string>{PathOf("log.xls"), PathOf("1#-log.xls"), PathOf("2#-log.xls")}));
    std::vector<int> cycles;
    for (const LogRow& row : rows) cycles.push_back(row.status.cycleCount);
    EXPECT_EQ(cycles, (std::vector<int>{1, 2, 3, 4, 5})) << chosen;
  }
}

TEST_F(DataLogFile, RefusesAFileThatIsNotADataLog) {
  const struct {
    const char* name;
    std::string bytes;
  } foreign[] = {
      {"empty.xls", ""},
      {"params.fig", "[BMS]\r\nDesignCapacity=10000\r\n"},
      {"sheet.csv", "date,time,voltage\r\n2022-08-02,09:05:07,6.62\r\n"},
      {"utf8.xls", "日期(date)\t时间(time))\t总电压(voltage)\t电流(current)\t\r\n"},  // not GBK
      {"binary.xls", std::string("\x00\xff\x10\x02\n\n", 6)},
  };
  for (const auto& f : foreign) {
    WriteBytes(PathOf(f.name), f.bytes);
    bool called = false;
    const LogReadReport report = ReadDataLog(PathOf(f.name), [&](const LogRow&) { called = true; });
    EXPECT_FALSE(report.ok()) << f.name;
    EXPECT_EQ(report.refusedFile, PathOf(f.name));
    EXPECT_EQ(report.refusal, f.bytes.empty() ? LogRefusal::kEmpty : LogRefusal::kNotALog) << f.name;
    EXPECT_FALSE(called) << f.name;
  }
  const LogReadReport missing = ReadDataLog(PathOf("missing.xls"), [](const LogRow&) {});
  EXPECT_EQ(missing.RefusalText(kLangEnglish), PathOf("missing.xls") + " cannot be opened");
  EXPECT_EQ(missing.RefusalText(kLangSimplified), PathOf("missing.xls") + " 无法打开");
  // A folder or a pipe is never read as a log (a pipe would block).
  std::vector<std::string> notFiles = {dir_.string()};
#ifndef _WIN32
  ASSERT_EQ(mkfifo(PathOf("fifo.xls").c_str(), 0600), 0);
  notFiles.push_back(PathOf("fifo.xls"));
#endif
  for (const std::string& path : notFiles) {
    const LogReadReport report = ReadDataLog(path, [](const LogRow&) {});
    EXPECT_EQ(report.refusal, LogRefusal::kCannotOpen) << path;
    EXPECT_TRUE(report.files.empty()) << path;
  }
}

// A row cut off by a crash is dropped; a damaged line in the middle is
// counted and skipped, and the rows around it are kept.
TEST_F(DataLogFile, SkipsDamagedLinesAndATruncatedEnd) {
  const PackStatus s = LoggedFields(4, 2, 0);
  const std::string row = LogRowLine(s, clock_.Now());
  std::string damaged = row;
  damaged.replace(damaged.find("3.000 V"), 7, "3.0x0 V");
  WriteBytes(PathOf("log.xls"), LogHeaderLine(s) + row + damaged + "\r\n" + std::string(10000, 'x') + "\r\n" + row +
                                    row.substr(0, row.size() / 2));
  LogReadReport report;
  const std::vector<LogRow> rows = ReadRows(PathOf("log.xls"), &report);
  ASSERT_TRUE(report.ok()) << report.RefusalText(kLangEnglish);
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_EQ(report.skippedLines, 3u);
  EXPECT_TRUE(report.truncatedEnd);
}
