#pragma once
// The live data log: one tab-separated line per completed poll cycle in a
// file the user chose, GBK text with CR LF line ends and a header line at
// the top of each file.  A file is opened and closed for every line; after
// 14400 rows the log goes on in a new part file "<dir><n>#-<name>".
//
// One table of columns describes the file: the writer builds the header
// and the rows from it, the reader takes rows apart with it.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pack/pack_status.h"

struct LocalDateTime {
  int year = 2000, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
};

// Seconds since 1970 of a local date and time, and back (the time zone of
// the machine, as the log's rows carry it).
int64_t EpochSecondsOf(const LocalDateTime& local);
LocalDateTime LocalDateTimeOf(int64_t epochSeconds);

// Where the log takes the local date and time from.
class LocalTimeSource {
 public:
  virtual ~LocalTimeSource() = default;
  virtual LocalDateTime Now() = 0;
};
// The operating system's local time.
LocalTimeSource& SystemLocalTime();

// The proposed file name for a new log: "记录数据YYYYMMDD.xls" (UTF-8).
std::string ProposedLogName(const LocalDateTime& today);

// What one column of the log holds.
enum class LogQuantity : uint8_t {
  kDate,
  kTime,
  kPackVoltage,
  kCurrent,
  kCell,
  kCellAverage,
  kCellHighest,
  kCellLowest,
  kRsoc,
  kRemainCap,
  kNominalCap,
  kCycles,
  kTemperature,
  kChargeFet,
  kDischargeFet,
  kProtectStatus,
  kBalanceStatus,
  kFullChargeCap,
  kFullChargeRemainCap,
};
// A column once per row, once per cell, or once per temperature sensor.
enum class LogRepeat : uint8_t { kOnce, kPerCell, kPerSensor };
// How a value is written: date or time text, a decimal number, lower-case
// hex, or ON/OFF.
enum class LogFormat : uint8_t { kDate, kTime, kFixed, kHex, kOnOff };

struct LogColumn {
  LogQuantity quantity;
  LogRepeat repeat;
  const char* header;  // UTF-8; a repeated column's header holds "%d" (1-based)
  LogFormat format;
  int decimals;        // kFixed: digits after the point
  const char* suffix;  // what follows the value in a row ("V", " V", "mAH", ...)
  const char* key;     // plain name for CSV and JSON; "%d" as in header
  const char* unit;    // plain unit for CSV and JSON ("V", "A", "mAh", ...)
};
// The columns of a log, in file order.
std::span<const LogColumn> LogColumns();
// A repeated column's header or key for its index (0-based).
std::string ColumnText(const char* pattern, int index);

// One row of a log: when it was written and the status it was written from.
// Read back, the status holds every logged field (the derived average,
// highest and lowest cell are not stored; they follow from the cells).
struct LogRow {
  LocalDateTime time;
  PackStatus status;
};
// A column's value in a row as a whole number: kFixed scaled by its
// decimals (mV, 10 mA, 0.1 degC above 0, mAh ...), kHex the bits, kOnOff
// 1 or 0.  `index` picks the cell or sensor of a repeated column.
int64_t LogValue(const LogColumn& column, const LogRow& row, int index);
// A column's field as it stands in the file, without the tab.
std::string LogFieldText(const LogColumn& column, const LogRow& row, int index);

// The header line for a status's cell and sensor counts, GBK, with CR LF.
std::string LogHeaderLine(const PackStatus& status);
// One row for a status at a local time, with CR LF.
std::string LogRowLine(const PackStatus& status, const LocalDateTime& time);

// Why a log was not read.
enum class LogRefusal : uint8_t {
  kNone,
  kCannotOpen,  // the file does not open, or is a device, pipe or folder
  kUnreadable,  // reading fails, or the file is far larger than a log
  kNotALog,     // its first line is not the log header
  kEmpty,       // not even a header line
};

// Reading a saved log.  Every byte of the file is untrusted: a line that is
// not a row is counted and skipped, and a file whose first line is not the
// log header is refused.
struct LogReadReport {
  LogRefusal refusal = LogRefusal::kNone;
  std::string refusedFile;         // the file the refusal is about
  std::vector<std::string> files;  // the files read, in order
  size_t rows = 0;                 // rows handed on
  size_t skippedLines = 0;         // lines that were neither a header nor a row
  bool truncatedEnd = false;       // the last line had no line end (cut off) and was dropped

  bool ok() const { return refusal == LogRefusal::kNone; }
  // The refusal in words, naming the file: "log.xls cannot be opened".
  std::string RefusalText(uint8_t lang) const;
};
using LogRowSink = std::function<void(const LogRow&)>;

// Parses one log file's bytes in memory; `name` words the refusal.  Header lines
// further down (a part file that got a second header) are skipped.  Each
// row is taken apart by its own fields, so rows whose cell or sensor count
// differs from the header's are read as they are.
void ParseDataLog(std::string_view content, const std::string& name, const LogRowSink& sink, LogReadReport& report);
// One recording: the chosen file's first part, then "1#-<name>", "2#-<name>"
// ... while they exist.  Choosing a part file ("3#-<name>") reads the
// recording from its start too.
std::vector<std::string> LogPartPaths(const std::string& path);
// Reads every part of the recording `path` belongs to, in order.
LogReadReport ReadDataLog(const std::string& path, const LogRowSink& sink);

class DataLog {
 public:
  static constexpr int kRowsPerFile = 14400;

  explicit DataLog(LocalTimeSource& clock = SystemLocalTime());

  // Starts a log in `path` (UTF-8): the file is created anew (an existing
  // one is emptied), rows and parts start from 0 and logging is on.
  // Returns false when the file cannot be created; logging is then off and
  // the caller shows "Open file error!".
  bool Create(const std::string& path);
  // Logging off; the counts stay.
  void Stop() { on_ = false; }
  bool On() const { return on_; }

  // Appends one row for `status` (and the header first when the file is
  // new).  Does nothing while logging is off.  A file that cannot be opened
  // loses the row silently; returns false then.
  bool AppendRow(const PackStatus& status);

  // The file the next row goes to.
  std::string CurrentPath() const;
  int RowCount() const { return rowCount_; }     // lines in the current file, header included
  uint16_t PartNumber() const { return part_; }  // 0 for the chosen file

 private:
  LocalTimeSource& clock_;
  bool on_ = false;
  std::string directory_;  // with its trailing separator, or empty
  std::string name_;
  int rowCount_ = 0;
  uint16_t part_ = 0;
};
