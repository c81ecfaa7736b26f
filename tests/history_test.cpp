// The pack history ring and the curve lines and CSV taken from it.
#include <gtest/gtest.h>

#include <algorithm>

#include "pack/curve_data.h"
#include "pack/data_log.h"
#include "pack/history.h"

namespace {

PackSample Sample(int64_t timeMs, int cells, uint16_t mv = 3300) {
  PackSample s;
  s.timeMs = timeMs;
  s.cellCount = static_cast<uint8_t>(cells);
  for (int c = 0; c < cells; ++c) s.cellMv[c] = static_cast<uint16_t>(mv + c);
  s.ntcCount = 1;
  s.ntcTemp[0] = 2981;
  s.current = -150;
  s.totalVoltage = 1320;
  s.rsoc = 50;
  return s;
}

std::vector<int64_t> Times(const PackHistory& h) {
  std::vector<int64_t> times;
  for (size_t i = 0; i < h.Size(); ++i) times.push_back(h[i].timeMs);
  return times;
}

}  // namespace

TEST(PackHistory, WrapsAroundKeepingTheNewestInOrder) {
  PackHistory h(4);
  for (int64_t t = 1; t <= 6; ++t) h.Add(Sample(t * 1000, 4));
  EXPECT_EQ(Times(h), (std::vector<int64_t>{3000, 4000, 5000, 6000}));
  EXPECT_EQ(h.IndexAt(4500), 2u);
  EXPECT_EQ(h.IndexAt(0), 0u);
  EXPECT_EQ(h.IndexAt(7000), 4u);
  h.Add(Sample(7000, 4));
  EXPECT_EQ(h.Newest()->timeMs, 7000);
  EXPECT_EQ(h[0].timeMs, 4000);
}

// Before the first poll, after Clear and for an empty log there is no
// newest sample (the lookup once divided by the empty ring's size).
TEST(PackHistory, EmptyHistoryHasNoNewestSample) {
  PackHistory fresh;
  EXPECT_EQ(fresh.Newest(), nullptr);
  PackHistory cleared(4);
  cleared.Add(Sample(1000, 2));
  ASSERT_NE(cleared.Newest(), nullptr);
  cleared.Clear();
  EXPECT_EQ(cleared.Newest(), nullptr);
  EXPECT_EQ(PackHistory::Of({}).Newest(), nullptr);
}

TEST(PackHistory, DropsWhatIsOlderThanItsSpanAndReusesTheSlots) {
  PackHistory h(10, 3000);
  for (int64_t t : {0, 1000, 2000, 3000}) h.Add(Sample(t, 2));
  EXPECT_EQ(h.Size(), 4u);
  h.Add(Sample(5500, 2));  // a slow cycle: 0, 1000 and 2000 are now too old
  EXPECT_EQ(Times(h), (std::vector<int64_t>{3000, 5500}));
  for (int64_t t = 6000; t < 9000; t += 500) h.Add(Sample(t, 2));
  // The ring grew again after the drop and kept its order.
  EXPECT_EQ(Times(h), (std::vector<int64_t>{5500, 6000, 6500, 7000, 7500, 8000, 8500}));
}

// A day of cycles at 32 cells stays within the ring: 86400 slots of 96 bytes.
TEST(PackHistory, MemoryIsBoundedByADayOfCycles) {
  PackHistory day;
  EXPECT_EQ(day.Capacity(), 86400u);
  EXPECT_EQ(day.MemoryBound(), 86400u * 96u);
  for (int64_t i = 0; i < 90000; ++i) day.Add(Sample(i * 1000, 32));
  EXPECT_EQ(day.Size(), 86400u);
  EXPECT_EQ(day[0].timeMs, (90000 - 86400) * 1000);
}

TEST(PackHistory, SampleOfAPollKeepsSignsAndCounts) {
  PackStatus status;
  status.cellCount = 3;
  status.ntcCount = 2;
  status.cellVoltage[2] = 3456;
  status.ntcTemp[1] = 2631;
  status.current = 65536 - 250;
  status.totalVoltage = 1040;
  status.rsoc = 77;
  const PackSample s = SampleOf(status, 42);
  EXPECT_EQ(s.timeMs, 42);
  EXPECT_EQ(s.cellCount, 3);
  EXPECT_EQ(s.cellMv[2], 3456);
  EXPECT_EQ(s.ntcTemp[1], 2631);
  EXPECT_EQ(s.current, -250);
  EXPECT_EQ(s.rsoc, 77);
}

// When the cell count changes, the new cell's line starts where it appears
// and the extremes follow the newest sample.
TEST(CurveData, CellCountChangeAddsALineFromWhereItAppears) {
  PackHistory h;
  for (int64_t t = 0; t < 3; ++t) h.Add(Sample(t * 1000, 4));
  for (int64_t t = 3; t < 5; ++t) h.Add(Sample(t * 1000, 5, 3200));
  EXPECT_EQ(MostCells(h), 5);
  const CurveSet set = BuildCurves(h, 0, 4000, 100);
  ASSERT_EQ(set.cells.size(), 5u);
  EXPECT_EQ(set.cells[0].size(), 5u);
  ASSERT_EQ(set.cells[4].size(), 2u);
  EXPECT_EQ(set.cells[4][0].timeMs, 3000);
  EXPECT_FLOAT_EQ(set.cells[4][0].value, 3.204f);
  EXPECT_FLOAT_EQ(set.current[0].value, -1.5f);
  EXPECT_FLOAT_EQ(set.temperatures[0][0].value, 25.0f);
  const CellExtremes e = ExtremeCells(*h.Newest());
  EXPECT_EQ(e.highest, 4);
  EXPECT_EQ(e.lowest, 0);
}

// A lost link (a 214 s stretch without readings) breaks every line there,
// thinned or not; steady readings and short hiccups do not.
TEST(CurveData, LinesBreakWhereReadingsAreMissing) {
  PackHistory h;
  for (int64_t t : {0, 1000, 2000, 3100, 4000}) h.Add(Sample(t, 2));
  for (int64_t t = 218000; t <= 222000; t += 1000) h.Add(Sample(t, 2));
  const CurveSet set = BuildCurves(h, 0, 222000, 100);
  ASSERT_EQ(set.gaps.size(), 1u);
  EXPECT_EQ(set.gaps[0].fromMs, 4000);
  EXPECT_EQ(set.gaps[0].toMs, 218000);
  for (const CurveLine* line : {&set.cells[1], &set.current, &set.soc, &set.temperatures[0]}) {
    const std::vector<CurveLine> parts = SplitAtGaps(*line, set.gaps);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].back().timeMs, 4000);
    EXPECT_EQ(parts[1].front().timeMs, 218000);
  }

  PackHistory day;
  for (int64_t i = 0; i < 20000; ++i)
    if (i < 9000 || i > 9600) day.Add(Sample(i * 1000, 1));
  const CurveSet thinned = BuildCurves(day, 0, day.Newest()->timeMs, 50);
  ASSERT_EQ(thinned.gaps.size(), 1u);
  EXPECT_EQ(SplitAtGaps(thinned.cells[0], thinned.gaps).size(), 2u);

  EXPECT_EQ(SplitAtGaps({}, thinned.gaps).size(), 1u);  // an empty line stays one empty stretch
}

// A day thinned to 200 slices keeps at most two points a slice, and a
// single-sample spike survives.
TEST(CurveData, ThinningKeepsSpikesAndBoundsThePoints) {
  PackHistory h;
  for (int64_t i = 0; i < 86400; ++i) h.Add(Sample(i * 1000, 2, i == 40000 ? 4200 : 3300));
  const CurveSet set = BuildCurves(h, 0, h.Newest()->timeMs, 200);
  EXPECT_LE(set.cells[0].size(), 2u * 200 + 4);
  const auto highest = std::max_element(set.cells[0].begin(), set.cells[0].end(),
                                        [](const CurvePoint& a, const CurvePoint& b) { return a.value < b.value; });
  EXPECT_EQ(highest->timeMs, 40000 * 1000);
  EXPECT_TRUE(std::is_sorted(set.cells[0].begin(), set.cells[0].end(),
                             [](const CurvePoint& a, const CurvePoint& b) { return a.timeMs < b.timeMs; }));

  // A zoomed range reaches one sample beyond each edge.
  const CurveSet zoom = BuildCurves(h, 10000 * 1000, 10010 * 1000, 200);
  EXPECT_EQ(zoom.cells[0].size(), 13u);
  EXPECT_EQ(zoom.cells[0].front().timeMs, 9999 * 1000);
}

TEST(CurveData, CsvHasNamesUnitsAndPlainNumbers) {
  const int64_t start = EpochSecondsOf({2024, 6, 1, 12, 0, 0}) * 1000;
  PackHistory h;
  h.Add(Sample(start, 2));
  PackSample three = Sample(start + 1000, 3);
  three.ntcTemp[0] = 2726;  // -0.5 degC
  h.Add(three);
  h.Add(Sample(start + 2000, 2));
  EXPECT_EQ(CurvesCsv(h, start, start + 1000),
            "date,time,cell1,cell2,cell3,voltage,current,soc,temp1\r\n"
            ",,V,V,V,V,A,%,°C\r\n"
            "2024-06-01,12:00:00,3.300,3.301,,13.20,-1.50,50,25.0\r\n"
            "2024-06-01,12:00:01,3.300,3.301,3.302,13.20,-1.50,50,-0.5\r\n");
}
