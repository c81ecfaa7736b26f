// bmsctl log: a saved data log (all its parts) as plain numbers, or its
// figures in short.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/command.h"
#include "cli/pack_view.h"
#include "pack/data_log.h"
#include "pack/fixed_point.h"
#include "pack/log_summary.h"

namespace {

const char kUsage[] =
    "Usage: bmsctl log show FILE [--csv]\n"
    "       bmsctl log summary FILE\n"
    "\n"
    "Reads a data log written by bms-tools or bmsctl monitor --log (GBK text,\n"
    "one tab-separated row per poll, units inside the cells), together with the\n"
    "later parts of the same recording (\"1#-FILE\", \"2#-FILE\", ...).  No BMS needed.\n"
    "\n"
    "  show     prints every row with plain numbers: tab-separated with a line of\n"
    "           column names and one of units; --csv gives comma-separated values\n"
    "           for a spreadsheet, --json one object per row\n"
    "  summary  prints the recording's span and number of rows, each cell's\n"
    "           lowest, highest and mean voltage, and the cell that was furthest\n"
    "           from the mean of its row (the weak or strong cell), and the gaps:\n"
    "           where no reading came for more than three usual intervals (the\n"
    "           link was lost or the recording paused); --json gives the same as\n"
    "           one object\n"
    "\n"
    "Protection and balance bits are printed as decimal numbers, the FETs as 1\n"
    "(on) and 0 (off).  Where the pack's cell or sensor count changed within\n"
    "the log, rows without a cell leave its column empty.\n"
    "\n"
    "Exit status: 0 success, 2 bad usage or a file that is not a data log.\n";

struct Log {
  LogReadReport report;
  std::vector<LogRow> rows;
  int cells = 0, sensors = 0;
};

// Reads the log, or prints why it could not and returns false.
bool Load(CliContext& ctx, const std::string& path, Log& log) {
  log.report = ReadDataLog(path, [&](const LogRow& row) {
    log.rows.push_back(row);
    log.cells = std::max<int>(log.cells, row.status.cellCount);
    log.sensors = std::max<int>(log.sensors, row.status.ntcCount);
  });
  if (!log.report.ok()) {
    UsageError(ctx, log.report.RefusalText(ctx.lang));
    return false;
  }
  if (log.report.skippedLines > 0 || log.report.truncatedEnd)
    std::fprintf(ctx.err,
                 ctx.T("bmsctl: 跳过了 %zu 行非数据行%s\n", "bmsctl: 跳過了 %zu 行非資料行%s\n",
                       "bmsctl: %zu line(s) that are not rows were skipped%s\n"),
                 log.report.skippedLines,
                 log.report.truncatedEnd ? ctx.T("；最后一行不完整，已舍弃", "；最後一行不完整，已捨棄",
                                                 "; the last line was cut off and dropped")
                                         : "");
  return true;
}

int Count(const LogColumn& column, int cells, int sensors) {
  return column.repeat == LogRepeat::kPerCell ? cells : column.repeat == LogRepeat::kPerSensor ? sensors : 1;
}

// A value as a plain number (dates and times as they stand).
std::string PlainValue(const LogColumn& column, const LogRow& row, int index) {
  switch (column.format) {
    case LogFormat::kDate:
    case LogFormat::kTime: return LogFieldText(column, row, index);
    case LogFormat::kFixed: return FixedText(LogValue(column, row, index), column.decimals);
    case LogFormat::kHex:
    case LogFormat::kOnOff: return std::to_string(LogValue(column, row, index));
  }
  return {};
}

bool HasIndex(const LogColumn& column, const LogRow& row, int index) {
  if (column.repeat == LogRepeat::kPerCell) return index < row.status.cellCount;
  if (column.repeat == LogRepeat::kPerSensor) return index < row.status.ntcCount;
  return true;
}

std::string Key(const LogColumn& column, int index) {
  return column.repeat == LogRepeat::kOnce ? column.key : ColumnText(column.key, index);
}

std::string Join(const std::vector<std::string>& fields, char separator) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) line += (i ? std::string(1, separator) : "") + fields[i];
  return line;
}

void PrintTable(CliContext& ctx, const Log& log, char separator) {
  std::vector<std::string> names, units;
  for (const LogColumn& column : LogColumns())
    for (int i = 0; i < Count(column, log.cells, log.sensors); ++i) {
      names.push_back(Key(column, i));
      units.push_back(column.unit);
    }
  std::fprintf(ctx.out, "%s\n%s\n", Join(names, separator).c_str(), Join(units, separator).c_str());
  std::vector<std::string> fields;
  for (const LogRow& row : log.rows) {
    fields.clear();
    for (const LogColumn& column : LogColumns())
      for (int i = 0; i < Count(column, log.cells, log.sensors); ++i)
        fields.push_back(HasIndex(column, row, i) ? PlainValue(column, row, i) : "");
    std::fprintf(ctx.out, "%s\n", Join(fields, separator).c_str());
  }
}

void PrintJsonRows(CliContext& ctx, const Log& log) {
  for (const LogRow& row : log.rows) {
    std::string object = "{";
    for (const LogColumn& column : LogColumns())
      for (int i = 0; i < Count(column, row.status.cellCount, row.status.ntcCount); ++i) {
        const std::string value = PlainValue(column, row, i);
        const bool text = column.format == LogFormat::kDate || column.format == LogFormat::kTime;
        object += (object.size() > 1 ? ", " : "") + JsonString(Key(column, i)) + ": " +
                  (text                                 ? JsonString(value)
                   : column.format == LogFormat::kOnOff ? (value == "1" ? "true" : "false")
                                                        : value);
      }
    std::fprintf(ctx.out, "%s}\n", object.c_str());
  }
}

std::string Stamp(const LocalDateTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return text;
}

std::string Duration(int64_t seconds) {
  char text[48];
  const int64_t days = seconds / 86400, rest = seconds % 86400;
  std::snprintf(text, sizeof text, "%s%02lld:%02lld:%02lld", days ? (std::to_string(days) + "d ").c_str() : "",
                static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                static_cast<long long>(rest % 60));
  return text;
}

// At most this many gaps are listed one by one; the count says the rest.
constexpr size_t kGapsListed = 20;

int Summary(CliContext& ctx, const Log& log) {
  const LogSummary summary = SummariseLog(log.rows, log.cells);
  const std::vector<CellFigures>& cells = summary.cells;
  const int64_t seconds = summary.durationSeconds;
  const auto volts = [](double mv) { return FixedText(std::llround(mv), 3); };

  if (ctx.json) {
    std::string files;
    for (const std::string& f : log.report.files) files += (files.empty() ? "" : ", ") + JsonString(f);
    std::string text = "{\"files\": [" + files + "], \"rows\": " + std::to_string(log.rows.size()) +
                       ", \"skipped_lines\": " + std::to_string(log.report.skippedLines);
    if (!log.rows.empty())
      text += ", \"first\": " + JsonString(Stamp(log.rows.front().time)) +
              ", \"last\": " + JsonString(Stamp(log.rows.back().time));
    text += ", \"duration_s\": " + std::to_string(seconds) + ", \"cells\": [";
    for (int c = 0; c < log.cells; ++c)
      text += std::string(c ? ", " : "") + "{\"cell\": " + std::to_string(c + 1) +
              ", \"rows\": " + std::to_string(cells[c].rows) + ", \"min\": " + volts(cells[c].lowestMv) +
              ", \"max\": " + volts(cells[c].highestMv) + ", \"mean\": " + volts(cells[c].MeanMv()) + "}";
    text += "]";
    if (summary.furthestCell >= 0)
      text += ", \"furthest\": {\"cell\": " + std::to_string(summary.furthestCell + 1) +
              ", \"deviation\": " + volts(summary.furthestDeviationMv) +
              ", \"time\": " + JsonString(Stamp(summary.furthestTime)) + "}";
    text += ", \"interval_s\": " + std::to_string(summary.usualStepSeconds) + ", \"gaps\": [";
    for (size_t g = 0; g < summary.gaps.size(); ++g)
      text += std::string(g ? ", " : "") + "{\"from\": " + JsonString(Stamp(summary.gaps[g].from)) +
              ", \"to\": " + JsonString(Stamp(summary.gaps[g].to)) +
              ", \"seconds\": " + std::to_string(summary.gaps[g].seconds) + "}";
    text += "]";
    std::fprintf(ctx.out, "%s}\n", text.c_str());
    return kExitOk;
  }

  std::fprintf(ctx.out, "files:     %s", log.report.files.front().c_str());
  for (size_t i = 1; i < log.report.files.size(); ++i) std::fprintf(ctx.out, ", %s", log.report.files[i].c_str());
  std::fprintf(ctx.out, "\nrows:      %zu\n", log.rows.size());
  if (log.rows.empty()) return kExitOk;
  std::fprintf(ctx.out, "from:      %s\nto:        %s\nduration:  %s\n\n", Stamp(log.rows.front().time).c_str(),
               Stamp(log.rows.back().time).c_str(), Duration(seconds).c_str());
  std::fprintf(ctx.out, "cell  min (V)  max (V)  mean (V)\n");
  for (int c = 0; c < log.cells; ++c)
    std::fprintf(
        ctx.out, "%-4d  %-7s  %-7s  %s%s\n", c + 1, volts(cells[c].lowestMv).c_str(), volts(cells[c].highestMv).c_str(),
        volts(cells[c].MeanMv()).c_str(),
        cells[c].rows == static_cast<int64_t>(log.rows.size())
            ? ""
            : ("  (" + std::to_string(cells[c].rows) + " of " + std::to_string(log.rows.size()) + " rows)").c_str());
  if (summary.furthestCell >= 0)
    std::fprintf(ctx.out, "\nfurthest from the mean: cell %d, %s%s V at %s\n", summary.furthestCell + 1,
                 summary.furthestDeviationMv > 0 ? "+" : "", volts(summary.furthestDeviationMv).c_str(),
                 Stamp(summary.furthestTime).c_str());
  if (!summary.gaps.empty()) {
    std::fprintf(ctx.out, "\ngaps (no reading for more than %d x %lld s): %zu\n", kGapSteps,
                 static_cast<long long>(summary.usualStepSeconds), summary.gaps.size());
    for (size_t g = 0; g < summary.gaps.size() && g < kGapsListed; ++g)
      std::fprintf(ctx.out, "  %s .. %s  %s\n", Stamp(summary.gaps[g].from).c_str(), Stamp(summary.gaps[g].to).c_str(),
                   Duration(summary.gaps[g].seconds).c_str());
    if (summary.gaps.size() > kGapsListed)
      std::fprintf(ctx.out, "  ... and %zu more\n", summary.gaps.size() - kGapsListed);
  }
  return kExitOk;
}

int RunLog(CliContext& ctx) {
  ArgReader args(ctx.args, {});
  const std::vector<std::string>& words = args.Positional();
  if (!words.empty() && words[0] != "show" && words[0] != "summary")
    return UsageError(ctx, UnknownSubcommand(ctx, words[0], {"show", "summary"}));
  if (words.size() != 2)
    return UsageError(ctx, UsageLine(ctx, "log show FILE [--csv|--json] | bmsctl log summary FILE"));
  const std::set<std::string> known = words[0] == "show" ? std::set<std::string>{"--csv"} : std::set<std::string>{};
  const std::vector<std::string> unknown = args.Unknown(known);
  if (!unknown.empty()) return UnknownOption(ctx, unknown.front(), {known.begin(), known.end()});
  if (args.Flag("--csv") && ctx.json)
    return UsageError(ctx, ctx.T("log show: --csv 和 --json 不能同时使用", "log show: --csv 和 --json 不能同時使用",
                                 "log show: --csv and --json exclude each other"));
  Log log;
  if (!Load(ctx, words[1], log)) return kExitUsage;
  if (words[0] == "summary") return Summary(ctx, log);
  if (ctx.json) PrintJsonRows(ctx, log);
  else PrintTable(ctx, log, args.Flag("--csv") ? ',' : '\t');
  return kExitOk;
}

const bool registered =
    RegisterCommand({"log", "a saved data log as plain numbers (log show|summary FILE)", kUsage, RunLog});

}  // namespace
