#include "app/data_log.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "pack/cell_summary.h"
#include "platform/file_path.h"
#include "platform/gbk.h"

namespace {

class SystemTime : public LocalTimeSource {
 public:
  LocalDateTime Now() override {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &now);
#else
    localtime_r(&now, &tm);
#endif
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
  }
};

template <typename... Args>
void Add(std::string& line, const char* format, Args... args) {
  char field[64];
  std::snprintf(field, sizeof field, format, args...);
  line += field;
}

bool IsSeparator(char c) {
#ifdef _WIN32
  return c == '\\' || c == '/';
#else
  return c == '/';
#endif
}

std::string VoltsField(int mv) { return CellVoltageText(mv) + " V\t"; }

}  // namespace

LocalTimeSource& SystemLocalTime() {
  static SystemTime clock;
  return clock;
}

std::string ProposedLogName(const LocalDateTime& today) {
  std::string name = "记录数据";
  Add(name, "%04d%02d%02d.xls", today.year, today.month, today.day);
  return name;
}

std::string LogHeaderLine(const PackStatus& status) {
  std::string line = "日期(date)\t时间(time))\t总电压(voltage)\t电流(current)\t";
  for (int i = 1; i <= status.cellCount; ++i) Add(line, "Cell%d\t", i);
  line += "平均电压(avg cell))\t最高电压(max_cell))\t最低电压(min_cell)\t";
  line += "RSOC\t剩余容量(remaincap))\t标容量称(fcc))\t循环次数(cycle))\t";
  for (int j = 1; j <= status.ntcCount; ++j) Add(line, "温度(temp)%d\t", j);
  line += "充电MOS状态(C_FET))\t放电MOS状态(D_FET))\tProtectStatus\tBalanceStatus\t满充容量\t满充剩余容量\t";
  return Utf8ToGbk(line) + "\r\n";
}

std::string LogRowLine(const PackStatus& status, const LocalDateTime& t) {
  std::string line;
  Add(line, "%04d-%02d-%02d\t%02d:%02d:%02d\t", t.year, t.month, t.day, t.hour, t.minute, t.second);
  line += PackVoltageText(status.totalVoltage) + "V\t";
  line += CurrentText(status.current) + "A\t";
  for (int i = 0; i < status.cellCount; ++i) line += VoltsField(status.cellVoltage[i]);
  const CellSummary cells = LogCellSummary(status);
  line += VoltsField(cells.averageMv) + VoltsField(cells.highestMv) + VoltsField(cells.lowestMv);
  Add(line, "%d%%\t%dmAH\t%dmAH\t%d\t", status.rsoc, CapacityMah(status.remainCap),
      CapacityMah(status.nominalCap), status.cycleCount);
  for (int j = 0; j < status.ntcCount; ++j) line += TemperatureText(status.ntcTemp[j]) + "\t";
  line += (status.fetStatus & 1) ? "ON\t" : "OFF\t";
  line += (status.fetStatus & 2) ? "ON\t" : "OFF\t";
  Add(line, "%x\t%lx\t%dmAH\t%dmAH\t", static_cast<unsigned>(status.protectStatus),
      static_cast<unsigned long>(status.balanceStatus), FullChargeCapMah(status),
      CapacityMah(status.fullChargeRemainCap));
  return line + "\r\n";
}

DataLog::DataLog(LocalTimeSource& clock) : clock_(clock) {}

bool DataLog::Create(const std::string& path) {
  size_t cut = path.size();
  while (cut > 0 && !IsSeparator(path[cut - 1])) --cut;
  directory_ = path.substr(0, cut);
  name_ = path.substr(cut);
  std::ofstream file(PathFromUtf8(path), std::ios::binary | std::ios::trunc);
  on_ = !name_.empty() && file.is_open();
  if (on_) {
    rowCount_ = 0;
    part_ = 0;
  }
  return on_;
}

std::string DataLog::CurrentPath() const {
  if (part_ == 0) return directory_ + name_;
  return directory_ + std::to_string(part_) + "#-" + name_;
}

bool DataLog::AppendRow(const PackStatus& status) {
  if (!on_) return false;
  if (rowCount_ > kRowsPerFile) {
    rowCount_ = 0;
    ++part_;
  }
  std::ofstream file(PathFromUtf8(CurrentPath()), std::ios::binary | std::ios::app);
  if (!file.is_open()) return false;
  if (rowCount_ == 0) {
    file << LogHeaderLine(status);
    ++rowCount_;
  }
  file << LogRowLine(status, clock_.Now());
  ++rowCount_;
  return true;
}
