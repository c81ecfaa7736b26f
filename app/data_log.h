#pragma once
// The live data log: one tab-separated line per completed poll cycle in a
// file the user chose, GBK text with CR LF line ends and a header line at
// the top of each file.  A file is opened and closed for every line; after
// 14400 rows the log goes on in a new part file "<dir><n>#-<name>".
#include <cstdint>
#include <string>

#include "pack/pack_status.h"

struct LocalDateTime {
  int year = 2000, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
};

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

// The header line for a status's cell and sensor counts, GBK, with CR LF.
std::string LogHeaderLine(const PackStatus& status);
// One row for a status at a local time, with CR LF.
std::string LogRowLine(const PackStatus& status, const LocalDateTime& time);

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
  int RowCount() const { return rowCount_; }        // lines in the current file, header included
  uint16_t PartNumber() const { return part_; }     // 0 for the chosen file

 private:
  LocalTimeSource& clock_;
  bool on_ = false;
  std::string directory_;  // with its trailing separator, or empty
  std::string name_;
  int rowCount_ = 0;
  uint16_t part_ = 0;
};
