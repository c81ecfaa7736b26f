// libFuzzer target for the data log reader.  Properties besides not
// crashing:
//  - a refused file hands on no row, and the report counts what was handed on;
//  - every row keeps within the record (32 cells, 8 sensors) and says how
//    many cells it has;
//  - a row that was read, written again by the log writer and read back is
//    the same row (the writer and the reader agree on every column).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "pack/data_log.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool SameTime(const LocalDateTime& a, const LocalDateTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
         a.second == b.second;
}

// The writer puts the nominal capacity where the full-charge one is 0.
PackStatus AsWritten(PackStatus s) {
  if (s.fullChargeCap == 0) s.fullChargeCap = s.nominalCap;
  return s;
}

std::vector<LogRow> Parse(std::string_view text, LogReadReport& report) {
  std::vector<LogRow> rows;
  ParseDataLog(
      text, "fuzz.xls", [&](const LogRow& row) { rows.push_back(row); }, report);
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LogReadReport report;
  const std::vector<LogRow> rows = Parse(std::string_view(reinterpret_cast<const char*>(data), size), report);
  Check(report.rows == rows.size());
  if (!report.ok()) Check(rows.empty());

  for (const LogRow& row : rows) {
    Check(row.status.cellCount <= kMaxCells && row.status.ntcCount <= kMaxSensors);
    Check(row.status.cellVoltageCount == row.status.cellCount);

    const std::string written = LogHeaderLine(row.status) + LogRowLine(row.status, row.time);
    LogReadReport again;
    const std::vector<LogRow> reread = Parse(written, again);
    Check(again.ok() && again.skippedLines == 0 && !again.truncatedEnd && reread.size() == 1);
    Check(SameTime(reread[0].time, row.time));
    Check(reread[0].status == AsWritten(row.status));
  }
  return 0;
}
