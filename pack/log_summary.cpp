#include "pack/log_summary.h"

#include <algorithm>
#include <cmath>

LogSummary SummariseLog(const std::vector<LogRow>& rows, int cells) {
  LogSummary summary;
  summary.cells.resize(static_cast<size_t>(std::max(0, cells)));
  for (const LogRow& row : rows) {
    const PackStatus& s = row.status;
    const int count = std::min<int>(s.cellCount, cells);
    int64_t rowSum = 0;
    for (int c = 0; c < count; ++c) {
      CellFigures& f = summary.cells[c];
      const int mv = s.cellVoltage[c];
      f.lowestMv = f.rows ? std::min(f.lowestMv, mv) : mv;
      f.highestMv = f.rows ? std::max(f.highestMv, mv) : mv;
      f.sumMv += mv;
      ++f.rows;
      rowSum += mv;
    }
    if (count == 0) continue;
    const double mean = static_cast<double>(rowSum) / count;
    for (int c = 0; c < count; ++c) {
      const double deviation = s.cellVoltage[c] - mean;
      if (summary.furthestCell < 0 || std::fabs(deviation) > std::fabs(summary.furthestDeviationMv)) {
        summary.furthestCell = c;
        summary.furthestDeviationMv = deviation;
        summary.furthestTime = row.time;
      }
    }
  }
  if (rows.size() < 2) return summary;

  std::vector<int64_t> times;
  times.reserve(rows.size());
  for (const LogRow& row : rows) times.push_back(EpochSecondsOf(row.time));
  summary.durationSeconds = times.back() - times.front();
  summary.usualStepSeconds = UsualStep(times);
  for (size_t i = 1; i < rows.size(); ++i)
    if (IsGap(times[i - 1], times[i], summary.usualStepSeconds))
      summary.gaps.push_back({rows[i - 1].time, rows[i].time, times[i] - times[i - 1]});
  return summary;
}
