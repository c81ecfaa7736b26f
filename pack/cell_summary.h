#pragma once
// The derived cell values that the pack page and the data log show.  Both
// take the highest and lowest cell the same way; they differ in the average:
// the page divides the pack voltage by the cell count, the log takes the
// mean of the cell voltages.
#include "pack/pack_status.h"

struct CellSummary {
  int highestMv = 0;
  int lowestMv = 0;
  int differenceMv = 0;  // highest - lowest
  int averageMv = 0;     // 0 when the record has no cells
};

// The pack page: average = pack voltage x 10 / cell count (integer mV).
CellSummary PageCellSummary(const PackStatus& status);
// The data log: average = sum of the cell voltages / cell count (integer mV).
CellSummary LogCellSummary(const PackStatus& status);
