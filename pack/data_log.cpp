#include "pack/data_log.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>

#include "base/lang.h"
#include "link/bms_units.h"
#include "pack/cell_summary.h"
#include "pack/fixed_point.h"
#include "platform/file_path.h"
#include "platform/gbk.h"
#include "platform/local_time.h"
#include "platform/whole_file.h"

namespace {

using Q = LogQuantity;
using R = LogRepeat;
using F = LogFormat;

const LogColumn kColumns[] = {
    {Q::kDate, R::kOnce, "日期(date)", F::kDate, 0, "", "date", ""},
    {Q::kTime, R::kOnce, "时间(time))", F::kTime, 0, "", "time", ""},
    {Q::kPackVoltage, R::kOnce, "总电压(voltage)", F::kFixed, 2, "V", "voltage", "V"},
    {Q::kCurrent, R::kOnce, "电流(current)", F::kFixed, 2, "A", "current", "A"},
    {Q::kCell, R::kPerCell, "Cell%d", F::kFixed, 3, " V", "cell%d", "V"},
    {Q::kCellAverage, R::kOnce, "平均电压(avg cell))", F::kFixed, 3, " V", "avg_cell", "V"},
    {Q::kCellHighest, R::kOnce, "最高电压(max_cell))", F::kFixed, 3, " V", "max_cell", "V"},
    {Q::kCellLowest, R::kOnce, "最低电压(min_cell)", F::kFixed, 3, " V", "min_cell", "V"},
    {Q::kRsoc, R::kOnce, "RSOC", F::kFixed, 0, "%", "rsoc", "%"},
    {Q::kRemainCap, R::kOnce, "剩余容量(remaincap))", F::kFixed, 0, "mAH", "remain_cap", "mAh"},
    {Q::kNominalCap, R::kOnce, "标容量称(fcc))", F::kFixed, 0, "mAH", "nominal_cap", "mAh"},
    {Q::kCycles, R::kOnce, "循环次数(cycle))", F::kFixed, 0, "", "cycles", ""},
    {Q::kTemperature, R::kPerSensor, "温度(temp)%d", F::kFixed, 1, "", "temp%d", "°C"},
    {Q::kChargeFet, R::kOnce, "充电MOS状态(C_FET))", F::kOnOff, 0, "", "charge_fet", ""},
    {Q::kDischargeFet, R::kOnce, "放电MOS状态(D_FET))", F::kOnOff, 0, "", "discharge_fet", ""},
    {Q::kProtectStatus, R::kOnce, "ProtectStatus", F::kHex, 0, "", "protect_status", ""},
    {Q::kBalanceStatus, R::kOnce, "BalanceStatus", F::kHex, 0, "", "balance_status", ""},
    {Q::kFullChargeCap, R::kOnce, "满充容量", F::kFixed, 0, "mAH", "full_charge_cap", "mAh"},
    {Q::kFullChargeRemainCap, R::kOnce, "满充剩余容量", F::kFixed, 0, "mAH", "full_charge_remain_cap", "mAh"},
};

// Far longer than a row of 32 cells and 8 sensors; a longer line is not a row.
constexpr size_t kMaxLineBytes = 4096;
// A part holds at most 14401 lines of well under 1 KB; a file many times
// that size is no log of this tool.
constexpr uint64_t kMaxLogFileBytes = 64u << 20;

class SystemTime : public LocalTimeSource {
 public:
  LocalDateTime Now() override { return LocalDateTimeOf(std::time(nullptr)); }
};

template <typename... Args>
void Add(std::string& line, const char* format, Args... args) {
  char field[64];
  std::snprintf(field, sizeof field, format, args...);
  line += field;
}

size_t NameStart(const std::string& path) {
  size_t cut = path.size();
  while (cut > 0 && !IsPathSeparator(path[cut - 1])) --cut;
  return cut;
}

int Count(const LogColumn& column, const PackStatus& status) {
  switch (column.repeat) {
    case R::kPerCell: return std::min<int>(status.cellCount, kMaxCells);
    case R::kPerSensor: return std::min<int>(status.ntcCount, kMaxSensors);
    case R::kOnce: break;
  }
  return 1;
}

bool Digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "2022-08-02" or "09:05:07": three two-or-four-digit numbers.
std::optional<int64_t> ParseTriple(std::string_view text, size_t firstWidth, char separator, int limits[3]) {
  const size_t size = firstWidth + 6;
  if (text.size() != size || text[firstWidth] != separator || text[firstWidth + 3] != separator) return std::nullopt;
  const std::string_view parts[] = {text.substr(0, firstWidth), text.substr(firstWidth + 1, 2),
                                    text.substr(firstWidth + 4, 2)};
  int64_t packed = 0;
  for (int i = 0; i < 3; ++i) {
    if (!Digits(parts[i])) return std::nullopt;
    const int value = std::stoi(std::string(parts[i]));
    if (value > limits[i]) return std::nullopt;
    packed = packed * 10000 + value;
  }
  return packed;
}

std::optional<int64_t> ParseHex(std::string_view text) {
  if (text.empty() || text.size() > 8) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    value = value * 16 + digit;
  }
  return value;
}

// The whole number a field stands for, or nullopt when the field is not in
// the column's form.  Dates and times pack their three parts in base 10000.
std::optional<int64_t> ParseField(const LogColumn& column, std::string_view field) {
  switch (column.format) {
    case F::kDate: {
      int limits[] = {9999, 12, 31};
      return ParseTriple(field, 4, '-', limits);
    }
    case F::kTime: {
      int limits[] = {23, 59, 60};
      return ParseTriple(field, 2, ':', limits);
    }
    case F::kOnOff:
      if (field == "ON") return 1;
      if (field == "OFF") return 0;
      return std::nullopt;
    case F::kHex: return ParseHex(field);
    case F::kFixed: {
      const std::string_view suffix = column.suffix;
      if (field.size() < suffix.size() || field.substr(field.size() - suffix.size()) != suffix) return std::nullopt;
      return ParseFixed(field.substr(0, field.size() - suffix.size()), column.decimals);
    }
  }
  return std::nullopt;
}

bool InRange(int64_t value, int64_t low, int64_t high) { return value >= low && value <= high; }

// Stores a parsed value into the row; false when it cannot come from a
// status (and so the line is not a row of this log).
bool SetLogValue(const LogColumn& column, LogRow& row, int index, int64_t value) {
  PackStatus& s = row.status;
  const auto capacity = [&](int& field) {
    if (!InRange(value, 0, 655350)) return false;
    field = static_cast<int>(value / 10);
    return true;
  };
  switch (column.quantity) {
    case Q::kDate:
      row.time.year = static_cast<int>(value / 100000000);
      row.time.month = static_cast<int>(value / 10000 % 10000);
      row.time.day = static_cast<int>(value % 10000);
      return row.time.month >= 1 && row.time.day >= 1;
    case Q::kTime:
      row.time.hour = static_cast<int>(value / 100000000);
      row.time.minute = static_cast<int>(value / 10000 % 10000);
      row.time.second = static_cast<int>(value % 10000);
      return true;
    case Q::kPackVoltage:
      if (!InRange(value, 0, 65535)) return false;
      s.totalVoltage = static_cast<int>(value);
      return true;
    case Q::kCurrent:
      if (!InRange(value, -32768, 32767)) return false;
      s.current = static_cast<int>(value & 0xFFFF);
      return true;
    case Q::kCell:
      if (!InRange(value, 0, 65535)) return false;
      s.cellVoltage[index] = static_cast<uint16_t>(value);
      return true;
    case Q::kCellAverage:
    case Q::kCellHighest:
    case Q::kCellLowest: return InRange(value, 0, 65535);  // derived from the cells
    case Q::kRsoc:
      if (!InRange(value, 0, 255)) return false;
      s.rsoc = static_cast<uint8_t>(value);
      return true;
    case Q::kRemainCap: return capacity(s.remainCap);
    case Q::kNominalCap: return capacity(s.nominalCap);
    case Q::kFullChargeCap: return capacity(s.fullChargeCap);
    case Q::kFullChargeRemainCap: return capacity(s.fullChargeRemainCap);
    case Q::kCycles:
      if (!InRange(value, 0, 65535)) return false;
      s.cycleCount = static_cast<int>(value);
      return true;
    case Q::kTemperature:
      if (!InRange(KelvinTenths(value), 0, 65535)) return false;
      s.ntcTemp[index] = static_cast<uint16_t>(KelvinTenths(value));
      return true;
    case Q::kChargeFet: s.fetStatus |= static_cast<uint8_t>(value); return true;
    case Q::kDischargeFet: s.fetStatus |= static_cast<uint8_t>(value << 1); return true;
    case Q::kProtectStatus:
      if (value > 0xFFFF) return false;
      s.protectStatus = static_cast<uint16_t>(value);
      return true;
    case Q::kBalanceStatus: s.balanceStatus = static_cast<uint32_t>(value); return true;
  }
  return false;
}

bool SameForm(const LogColumn& a, const LogColumn& b) {
  return a.format == b.format && a.decimals == b.decimals && std::string_view(a.suffix) == b.suffix;
}

// Takes one line apart into a row.  A repeated column takes the run of
// fields in its form, less the single columns of the same form right after
// it (the cells are followed by three more " V" columns).
bool ParseRow(std::string_view line, LogRow& row) {
  std::vector<std::string_view> fields;
  while (!line.empty()) {
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return false;  // every field ends with a tab
    fields.push_back(line.substr(0, tab));
    line.remove_prefix(tab + 1);
  }
  const std::span<const LogColumn> columns = LogColumns();
  size_t pos = 0;
  row = LogRow{};
  for (size_t c = 0; c < columns.size(); ++c) {
    const LogColumn& column = columns[c];
    if (column.repeat == R::kOnce) {
      const std::optional<int64_t> value = pos < fields.size() ? ParseField(column, fields[pos]) : std::nullopt;
      if (!value || !SetLogValue(column, row, 0, *value)) return false;
      ++pos;
      continue;
    }
    size_t run = 0;
    while (pos + run < fields.size() && ParseField(column, fields[pos + run])) ++run;
    size_t alike = 0;
    while (c + 1 + alike < columns.size() && columns[c + 1 + alike].repeat == R::kOnce &&
           SameForm(column, columns[c + 1 + alike]))
      ++alike;
    const int limit = column.repeat == R::kPerCell ? kMaxCells : kMaxSensors;
    if (run < alike || run - alike > static_cast<size_t>(limit)) return false;
    const int count = static_cast<int>(run - alike);
    for (int i = 0; i < count; ++i)
      if (!SetLogValue(column, row, i, *ParseField(column, fields[pos + i]))) return false;
    if (column.repeat == R::kPerCell) {
      row.status.cellCount = row.status.cellVoltageCount = static_cast<uint8_t>(count);
    } else {
      row.status.ntcCount = static_cast<uint8_t>(count);
    }
    pos += count;
  }
  return pos == fields.size();
}

// The header's opening columns, up to the first repeated one, in GBK: what
// marks a header line.
const std::string& HeaderMark() {
  static const std::string mark = [] {
    std::string text;
    for (const LogColumn& column : LogColumns()) {
      if (column.repeat != R::kOnce) break;
      text += column.header;
      text += '\t';
    }
    return Utf8ToGbk(text);
  }();
  return mark;
}

// Takes a line off the front of `rest`.  Returns false when nothing is
// left; `ended` tells whether a line end closed the line.  Bytes past
// kMaxLineBytes are dropped and make the line `overlong`.
bool TakeLine(std::string_view& rest, std::string_view& line, bool& ended, bool& overlong) {
  if (rest.empty()) return false;
  const size_t end = rest.find('\n');
  ended = end != std::string_view::npos;
  line = rest.substr(0, ended ? end : rest.size());
  rest.remove_prefix(ended ? end + 1 : rest.size());
  overlong = line.size() > kMaxLineBytes;
  if (overlong) line = line.substr(0, kMaxLineBytes);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return true;
}

}  // namespace

std::span<const LogColumn> LogColumns() { return kColumns; }

std::string ColumnText(const char* pattern, int index) {
  std::string text;
  Add(text, pattern, index + 1);
  return text;
}

int64_t EpochSecondsOf(const LocalDateTime& local) {
  std::tm tm{};
  tm.tm_year = local.year - 1900;
  tm.tm_mon = local.month - 1;
  tm.tm_mday = local.day;
  tm.tm_hour = local.hour;
  tm.tm_min = local.minute;
  tm.tm_sec = local.second;
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

LocalDateTime LocalDateTimeOf(int64_t epochSeconds) {
  const std::tm tm = LocalCalendarTime(static_cast<std::time_t>(epochSeconds));
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

LocalTimeSource& SystemLocalTime() {
  static SystemTime clock;
  return clock;
}

std::string ProposedLogName(const LocalDateTime& today) {
  std::string name = "记录数据";
  Add(name, "%04d%02d%02d.xls", today.year, today.month, today.day);
  return name;
}

int64_t LogValue(const LogColumn& column, const LogRow& row, int index) {
  const PackStatus& s = row.status;
  const LocalDateTime& t = row.time;
  switch (column.quantity) {
    case Q::kDate: return (int64_t{t.year} * 10000 + t.month) * 10000 + t.day;
    case Q::kTime: return (int64_t{t.hour} * 10000 + t.minute) * 10000 + t.second;
    case Q::kPackVoltage: return s.totalVoltage;
    case Q::kCurrent: return SignedCurrent(s.current);
    case Q::kCell: return s.cellVoltage[index];
    case Q::kCellAverage: return LogCellSummary(s).averageMv;
    case Q::kCellHighest: return LogCellSummary(s).highestMv;
    case Q::kCellLowest: return LogCellSummary(s).lowestMv;
    case Q::kRsoc: return s.rsoc;
    case Q::kRemainCap: return CapacityMah(s.remainCap);
    case Q::kNominalCap: return CapacityMah(s.nominalCap);
    case Q::kCycles: return s.cycleCount;
    case Q::kTemperature: return CelsiusTenths(s.ntcTemp[index]);
    case Q::kChargeFet: return s.fetStatus & 1;
    case Q::kDischargeFet: return (s.fetStatus >> 1) & 1;
    case Q::kProtectStatus: return s.protectStatus;
    case Q::kBalanceStatus: return s.balanceStatus;
    case Q::kFullChargeCap: return FullChargeCapMah(s);
    case Q::kFullChargeRemainCap: return CapacityMah(s.fullChargeRemainCap);
  }
  return 0;
}

std::string LogFieldText(const LogColumn& column, const LogRow& row, int index) {
  const int64_t value = LogValue(column, row, index);
  std::string text;
  switch (column.format) {
    case F::kDate: Add(text, "%04d-%02d-%02d", row.time.year, row.time.month, row.time.day); break;
    case F::kTime: Add(text, "%02d:%02d:%02d", row.time.hour, row.time.minute, row.time.second); break;
    case F::kOnOff: text = value ? "ON" : "OFF"; break;
    case F::kHex: Add(text, "%llx", static_cast<unsigned long long>(value)); break;
    case F::kFixed: text = FixedText(value, column.decimals) + column.suffix; break;
  }
  return text;
}

std::string LogHeaderLine(const PackStatus& status) {
  std::string line;
  for (const LogColumn& column : LogColumns())
    for (int i = 0, n = Count(column, status); i < n; ++i)
      line += (column.repeat == R::kOnce ? std::string(column.header) : ColumnText(column.header, i)) + "\t";
  return Utf8ToGbk(line) + "\r\n";
}

std::string LogRowLine(const PackStatus& status, const LocalDateTime& time) {
  const LogRow row{time, status};
  std::string line;
  for (const LogColumn& column : LogColumns())
    for (int i = 0, n = Count(column, status); i < n; ++i) line += LogFieldText(column, row, i) + "\t";
  return line + "\r\n";
}

std::string LogReadReport::RefusalText(uint8_t lang) const {
  switch (refusal) {
    case LogRefusal::kCannotOpen: return refusedFile + Pick(lang, " 无法打开", " 無法打開", " cannot be opened");
    case LogRefusal::kUnreadable: return refusedFile + Pick(lang, " 无法读取", " 無法讀取", " cannot be read");
    case LogRefusal::kNotALog:
      return refusedFile + Pick(lang, " 不是本工具的数据记录：第一行不是记录的表头",
                                " 不是本工具的資料記錄：第一行不是記錄的表頭",
                                " is not a data log of this tool: its first line is not the log header");
    case LogRefusal::kEmpty:
      return refusedFile + Pick(lang, " 是空的：数据记录以表头行开始", " 是空的：資料記錄以表頭行開始",
                                " is empty: a data log starts with its header line");
    case LogRefusal::kNone: break;
  }
  return "";
}

void ParseDataLog(std::string_view content, const std::string& name, const LogRowSink& sink, LogReadReport& report) {
  std::string_view line;
  bool ended = false, overlong = false, first = true;
  LogRow row;
  while (TakeLine(content, line, ended, overlong)) {
    const bool header = !overlong && line.starts_with(HeaderMark());
    if (first) {
      first = false;
      if (!header) {
        report.refusal = LogRefusal::kNotALog;
        report.refusedFile = name;
        return;
      }
      continue;
    }
    if (!ended) {
      report.truncatedEnd = true;  // cut off while it was written
      break;
    }
    if (header) continue;
    if (!overlong && ParseRow(line, row)) {
      ++report.rows;
      sink(row);
    } else {
      ++report.skippedLines;
    }
  }
  if (first) {
    report.refusal = LogRefusal::kEmpty;
    report.refusedFile = name;
  }
}

std::vector<std::string> LogPartPaths(const std::string& path) {
  const size_t cut = NameStart(path);
  const std::string directory = path.substr(0, cut);
  std::string name = path.substr(cut);
  std::error_code ignored;
  // "3#-log.xls" belongs to the recording "log.xls" when that file is there.
  const size_t mark = name.find("#-");
  if (mark != std::string::npos && mark > 0 && Digits(std::string_view(name).substr(0, mark)) &&
      std::filesystem::exists(PathFromUtf8(directory + name.substr(mark + 2)), ignored))
    name = name.substr(mark + 2);
  std::vector<std::string> parts{directory + name};
  for (unsigned part = 1; part <= 0xFFFF; ++part) {
    const std::string next = directory + std::to_string(part) + "#-" + name;
    if (!std::filesystem::exists(PathFromUtf8(next), ignored)) break;
    parts.push_back(next);
  }
  return parts;
}

LogReadReport ReadDataLog(const std::string& path, const LogRowSink& sink) {
  LogReadReport report;
  for (const std::string& part : LogPartPaths(path)) {
    std::string content;
    switch (ReadWholeFile(part, kMaxLogFileBytes, content)) {
      case FileRead::kOk: break;
      case FileRead::kMissing:
      case FileRead::kNotAFile:
        report.refusal = LogRefusal::kCannotOpen;
        report.refusedFile = part;
        return report;
      case FileRead::kTooLarge:
      case FileRead::kReadError:
        report.refusal = LogRefusal::kUnreadable;
        report.refusedFile = part;
        return report;
    }
    report.files.push_back(part);
    ParseDataLog(content, part, sink, report);
    if (!report.ok()) return report;
  }
  return report;
}

DataLog::DataLog(LocalTimeSource& clock) : clock_(clock) {}

bool DataLog::Create(const std::string& path) {
  const size_t cut = NameStart(path);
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
