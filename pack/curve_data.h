#pragma once
// What the three curve charts draw, taken from a history: per cell, the
// current, the state of charge and per sensor a line of points.  A long
// stretch is thinned to the lowest and the highest value of each of
// `buckets` equal time slices, so a day of samples draws as fast as a
// minute and no spike is lost.
#include <cstdint>
#include <string>
#include <vector>

#include "pack/history.h"

struct CurvePoint {
  int64_t timeMs;
  double value;
};
using CurveLine = std::vector<CurvePoint>;

// Readings are missing between these two times: the lines break there.
struct CurveGap {
  int64_t fromMs, toMs;
};

struct CurveSet {
  std::vector<CurveLine> cells;         // V, one line per cell
  CurveLine current;                    // A
  CurveLine soc;                        // %
  std::vector<CurveLine> temperatures;  // degC, one line per sensor
  std::vector<CurveGap> gaps;           // in time order
};

// The stretches of `line` that have no gap inside them.
std::vector<CurveLine> SplitAtGaps(const CurveLine& line, const std::vector<CurveGap>& gaps);

// The lines between `fromMs` and `toMs`, with one sample either side so
// the lines reach the edges.  A cell or sensor that a sample lacks (the
// count changed) has no point there.  `buckets` > 0.
CurveSet BuildCurves(const PackHistory& history, int64_t fromMs, int64_t toMs, int buckets);

// The highest and the lowest cell of a sample (0-based; -1 without cells).
struct CellExtremes {
  int highest = -1;
  int lowest = -1;
};
CellExtremes ExtremeCells(const PackSample& sample);

// The largest cell and sensor counts among the samples.
int MostCells(const PackHistory& history);
int MostSensors(const PackHistory& history);

// The samples between `fromMs` and `toMs` as CSV for a spreadsheet: UTF-8,
// a row of names, a row of units, then one row per sample with plain
// numbers (no units in the cells), local date and time in the first two
// columns.  A cell or sensor that a sample lacks is left empty.
std::string CurvesCsv(const PackHistory& history, int64_t fromMs, int64_t toMs);
