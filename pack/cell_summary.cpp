#include "pack/cell_summary.h"

#include <algorithm>

namespace {

// Highest and lowest start from cell 1, so a record without cells shows
// the first stored voltage for both.
CellSummary Extremes(const PackStatus& status) {
  CellSummary summary;
  summary.highestMv = summary.lowestMv = status.cellVoltage[0];
  const int cells = std::min<int>(status.cellCount, kMaxCells);
  for (int i = 0; i < cells; ++i) {
    summary.highestMv = std::max<int>(summary.highestMv, status.cellVoltage[i]);
    summary.lowestMv = std::min<int>(summary.lowestMv, status.cellVoltage[i]);
  }
  summary.differenceMv = summary.highestMv - summary.lowestMv;
  return summary;
}

}  // namespace

CellSummary PageCellSummary(const PackStatus& status) {
  CellSummary summary = Extremes(status);
  if (status.cellCount > 0) summary.averageMv = status.totalVoltage * 10 / status.cellCount;
  return summary;
}

CellSummary LogCellSummary(const PackStatus& status) {
  CellSummary summary = Extremes(status);
  const int cells = std::min<int>(status.cellCount, kMaxCells);
  if (cells > 0) {
    int sum = 0;
    for (int i = 0; i < cells; ++i) sum += status.cellVoltage[i];
    summary.averageMv = sum / cells;
  }
  return summary;
}
