#pragma once
// The figures of a data log in short: its span, each cell's lowest, highest
// and mean voltage, the cell that strayed furthest from its row's mean, and
// the gaps where readings are missing.
#include <cstdint>
#include <vector>

#include "pack/data_log.h"
#include "pack/reading_gaps.h"

struct CellFigures {
  int lowestMv = 0, highestMv = 0;
  int64_t sumMv = 0, rows = 0;
  double MeanMv() const { return rows ? static_cast<double>(sumMv) / rows : 0.0; }
};

struct LogGap {
  LocalDateTime from, to;  // the readings either side
  int64_t seconds = 0;
};

struct LogSummary {
  std::vector<CellFigures> cells;
  int furthestCell = -1;  // 0-based; -1 without cells
  double furthestDeviationMv = 0;
  LocalDateTime furthestTime;
  int64_t durationSeconds = 0;
  int64_t usualStepSeconds = 0;  // 0 with fewer than two rows
  std::vector<LogGap> gaps;
};

// `cells` is the largest cell count among the rows.
LogSummary SummariseLog(const std::vector<LogRow>& rows, int cells);
